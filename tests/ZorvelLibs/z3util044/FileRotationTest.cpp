#include "FileRotation.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using ZorvelUtilities::FileRotation;

constexpr std::uint64_t kKiB = 1024;

struct RotationCase {
    const wchar_t* m_MaxBytes;  // the size variable; nullptr: unset
    const wchar_t* m_Keep;      // the keep variable; nullptr: unset
    std::uint64_t m_Bound;      // the bound read
    unsigned m_Kept;            // the keep count read
};

TEST(FileRotationTest, VariablesGiveABoundAndAKeepCountWithinSaneLimits) {
    const RotationCase cases[] = {
        {nullptr, nullptr, 4096 * kKiB, 4},
        {L"65536", L"2", 64 * kKiB, 2},
        {L" 65536\t", L" 7 ", 64 * kKiB, 7},
        {L"", L"", 4096 * kKiB, 4},
        {L"0", L"0", 4096 * kKiB, 0},  // no size is no bound; no file kept is a choice
        {L"1", L"20", 16 * kKiB, 20},
        {L"1073741825", L"21", 1024 * 1024 * kKiB, 20},
        {L"99999999999999999999999", L"99999999999999999999999", 1024 * 1024 * kKiB, 20},
        {L"-65536", L"-1", 4096 * kKiB, 4},
        {L"64KiB", L"two", 4096 * kKiB, 4},
        {L"6.5e4", L"2.0", 4096 * kKiB, 4},
        {L"0x10000", L"+2", 4096 * kKiB, 4},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::map<std::wstring, std::wstring> variables;
        if (c.m_MaxBytes != nullptr) {
            variables[L"X_MAX_BYTES"] = c.m_MaxBytes;
        }
        if (c.m_Keep != nullptr) {
            variables[L"X_KEEP"] = c.m_Keep;
        }
        const FileRotation rotation = ZorvelUtilities::ReadFileRotation(
            [&variables](const wchar_t* name) -> std::optional<std::wstring> {
                const auto found = variables.find(name);
                return found != variables.end() ? std::optional<std::wstring>(found->second) : std::nullopt;
            },
            L"X_MAX_BYTES", L"X_KEEP");
        EXPECT_EQ(rotation.m_MaxBytes, c.m_Bound);
        EXPECT_EQ(rotation.m_Keep, c.m_Kept);
    }
}

}  // namespace
