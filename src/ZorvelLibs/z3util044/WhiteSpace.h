// The white-space set of the library: Unicode White_Space, fixed here so that the answer never
// depends on the process locale (the program sets none).
#pragma once

namespace ZorvelUtilities {

bool IsUnicodeWhiteSpace(char32_t value) noexcept;

}  // namespace ZorvelUtilities
