// POSIX only: the Windows error code that stands for a failed system call's errno, so that the
// library's failures carry one kind of code on both targets and read the same through
// FormatLastErrorDisplayString.
#pragma once

namespace ZorvelUtilities {

// Every code it gives has a text in SystemErrorTextPosix.cpp; an errno it does not know gives
// ERROR_GEN_FAILURE (31).
unsigned long SystemErrorFromErrno(int err) noexcept;

}  // namespace ZorvelUtilities
