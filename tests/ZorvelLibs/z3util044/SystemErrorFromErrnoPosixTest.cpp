#include "SystemErrorFromErrno.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "ZorvelUtilities.h"

namespace {

// A failure logged on Linux must read as it would on Windows, never as "Unknown error.".
TEST(SystemErrorFromErrnoTest, EveryCodeItGivesHasAText) {
    for (int err = 0; err < 256; ++err) {
        const unsigned long code = ZorvelUtilities::SystemErrorFromErrno(err);
        EXPECT_NE(ZorvelUtilities::FormatLastErrorDisplayString(code, false).Str(), L"Unknown error.")
            << "errno " << err << " gives " << code;
        EXPECT_EQ(code == 0, err == 0) << "errno " << err;
    }
    EXPECT_EQ(
        ZorvelUtilities::FormatLastErrorDisplayString(ZorvelUtilities::SystemErrorFromErrno(ENOSPC), true)
            .Str(),
        L"There is not enough space on the disk. (error 112)");
}

}  // namespace
