/*
 * Answers from a fixed table of code points, with the one contiguous run, 0x2000 to 0x200A, tested
 * as a range in the default branch.
 */
#include "WhiteSpace.h"

namespace ZorvelUtilities {

bool IsUnicodeWhiteSpace(char32_t value) noexcept {
    switch (value) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return value >= 0x2000 && value <= 0x200A;
    }
}

}  // namespace ZorvelUtilities
