/*
 * Checks how environment variables become the debug log's configuration, without touching the real
 * environment. ReadDebugLogConfig takes a lookup function, and the tests hand it one that reads a
 * map, so cases cannot influence each other or depend on the machine. Whether a debugger channel
 * exists is a plain argument too, which lets every platform run the Windows cases. The tests cover
 * the destination, the gates that are on by default, the category mask and the bound of the log
 * file.
 */
#include "DebugLogConfig.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using ZorvelUtilities::DebugLogConfig;
using ZorvelUtilities::ParseCategoryMask;
using ZorvelUtilities::ReadDebugLogConfig;

using Variables = std::map<std::wstring, std::wstring>;

// Reads the configuration as if the map were the whole environment. A name not in the map gives no
// value, which differs from a variable set to an empty text; the cases below use both.
DebugLogConfig Read(const Variables& variables, bool debugOutputAvailable) {
    return ReadDebugLogConfig(
        [&](const wchar_t* name) -> std::optional<std::wstring> {
            const auto found = variables.find(name);
            return found != variables.end() ? std::optional<std::wstring>(found->second) : std::nullopt;
        },
        debugOutputAvailable);
}

// Logging is on as soon as one destination is usable. A nonempty log path is enough by itself,
// while the debugger needs both the value "1" and a target that has the channel: "1" without the
// channel leaves everything off, and so does "yes" with it.
TEST(DebugLogConfigTest, DestinationDecidesInitializedAndEnabled) {
    const struct {
        Variables m_Variables;     // environment
        bool m_DebugOutputTarget;  // the target has a debugger channel (Windows)
        bool m_On;                 // initialized and enabled
        std::wstring m_LogPath;    // log file
        bool m_DebugOutput;        // lines go to the debugger
    } cases[] = {
        {{}, false, false, L"", false},
        {{}, true, false, L"", false},
        {{{L"Z3UTIL_DEBUG_LOG", L"/tmp/x.log"}}, false, true, L"/tmp/x.log", false},
        {{{L"Z3UTIL_DEBUG_LOG", L""}}, false, false, L"", false},
        {{{L"Z3UTIL_DEBUG_ODS", L"1"}}, true, true, L"", true},
        {{{L"Z3UTIL_DEBUG_ODS", L"1"}}, false, false, L"", false},  // nothing to send it to
        {{{L"Z3UTIL_DEBUG_ODS", L"0"}}, true, false, L"", false},
        {{{L"Z3UTIL_DEBUG_ODS", L"yes"}}, true, false, L"", false},
        {{{L"Z3UTIL_DEBUG_LOG", L"C:\\l.log"}, {L"Z3UTIL_DEBUG_ODS", L"1"}}, true, true, L"C:\\l.log", true},
    };
    for (const auto& c : cases) {
        const DebugLogConfig config = Read(c.m_Variables, c.m_DebugOutputTarget);
        EXPECT_EQ(config.m_Initialized, c.m_On) << "case " << (&c - cases);
        EXPECT_EQ(config.m_Enabled, c.m_On) << "case " << (&c - cases);
        EXPECT_EQ(config.m_LogPath, c.m_LogPath) << "case " << (&c - cases);
        EXPECT_EQ(config.m_DebugOutput, c.m_DebugOutput) << "case " << (&c - cases);
    }
}

// These gates work the other way round from Z3UTIL_DEBUG_ODS: unset, empty or unknown values leave
// them on, so "false" does not turn one off.
TEST(DebugLogConfigTest, OnlyZeroTurnsGatesOff) {
    const DebugLogConfig defaults = Read({}, false);
    EXPECT_TRUE(defaults.m_ZMsgEnabled);
    EXPECT_TRUE(defaults.m_ShowMethod);
    EXPECT_TRUE(defaults.m_ShowFileName);
    // All 64 bits are set, so an unset mask filters out no category.
    EXPECT_EQ(defaults.m_Categories, ~0ull);

    const DebugLogConfig off = Read({{L"Z3UTIL_DEBUG_ZMSG", L"0"},
                                     {L"Z3UTIL_DEBUG_SHOW_METHOD", L"0"},
                                     {L"Z3UTIL_DEBUG_SHOW_FILE", L"0"}},
                                    false);
    EXPECT_FALSE(off.m_ZMsgEnabled);
    EXPECT_FALSE(off.m_ShowMethod);
    EXPECT_FALSE(off.m_ShowFileName);

    const DebugLogConfig other = Read({{L"Z3UTIL_DEBUG_ZMSG", L"1"},
                                       {L"Z3UTIL_DEBUG_SHOW_METHOD", L"false"},
                                       {L"Z3UTIL_DEBUG_SHOW_FILE", L""}},
                                      false);
    EXPECT_TRUE(other.m_ZMsgEnabled);
    EXPECT_TRUE(other.m_ShowMethod);
    EXPECT_TRUE(other.m_ShowFileName);
}

// The digits are hexadecimal with or without the prefix, and white space around them is ignored.
// Text that does not parse gives the full mask, so a typing error shows too much instead of hiding
// messages. "0" does parse, and gives a mask with no category at all.
TEST(DebugLogConfigTest, CategoryMaskIsHexOrElseEverything) {
    const struct {
        const wchar_t* m_Text;       // variable's value
        std::uint64_t m_Categories;  // resulting mask
    } cases[] = {
        {L"0x8", 0x8},
        {L"0X4000000000000008", 0x4000000000000008ull},
        {L"4000000000000000", 0x4000000000000000ull},
        {L"ffffffffffffffff", ~0ull},
        {L"0", 0},
        {L"  0x10\t", 0x10},
        {L"", ~0ull},
        {L"0x", ~0ull},
        {L"zz", ~0ull},
        {L"0x1g", ~0ull},
        {L"-1", ~0ull},
        {L"12345678901234567", ~0ull},  // 17 digits: more than 64 bits
        {L"0x 8", ~0ull},
        {L"\uff10", ~0ull},  // a full-width digit is no hex digit
    };
    for (const auto& c : cases) {
        // No destination is set here, so the mask is seen to be read even while logging is off.
        EXPECT_EQ(Read({{L"Z3UTIL_DEBUG_CATEGORIES", c.m_Text}}, false).m_Categories, c.m_Categories)
            << "case " << (&c - cases);
    }
    // The parser reports bad text as no value, which keeps it distinct from a mask that was really
    // given with all bits set.
    EXPECT_FALSE(ParseCategoryMask(L"x").has_value());
}

// The log's own variables bound it (their reading is FileRotation's, tested there); without a log
// file there is nothing to bound, and they are not even read.
TEST(DebugLogConfigTest, TheBoundIsTheLogFilesOwn) {
    // The same two variables are read with and without a log path, so the path alone makes the
    // difference between the first and the last check.
    const Variables bound = {{L"Z3UTIL_DEBUG_LOG_MAX_BYTES", L"65536"}, {L"Z3UTIL_DEBUG_LOG_KEEP", L"2"}};
    Variables withLog = bound;
    withLog[L"Z3UTIL_DEBUG_LOG"] = L"/tmp/x.log";
    const DebugLogConfig logged = Read(withLog, false);
    EXPECT_EQ(logged.m_Rotation.m_MaxBytes, 65536u);
    EXPECT_EQ(logged.m_Rotation.m_Keep, 2u);
    // With a log path but no bound given, the default applies: 4 * 1024 * 1024 = 4194304 bytes.
    EXPECT_EQ(Read({{L"Z3UTIL_DEBUG_LOG", L"/tmp/x.log"}}, false).m_Rotation.m_MaxBytes, 4u * 1024 * 1024);
    EXPECT_EQ(
        Read({{L"Z3UTIL_DEBUG_LOG", L"/tmp/x.log"}, {L"Z3UTIL_TELEMETRY_FILE_MAX_BYTES", L"65536"}}, false)
            .m_Rotation.m_MaxBytes,
        4u * 1024 * 1024)
        << "the events file's bound is not the log's";
    // Even with a debugger channel on offer, the 65536 from the map is ignored and the bound stays
    // 0.
    EXPECT_EQ(Read(bound, true).m_Rotation.m_MaxBytes, 0u) << "no log file";
}

}  // namespace
