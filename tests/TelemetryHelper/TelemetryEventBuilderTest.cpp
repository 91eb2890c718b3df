// The event builder of Master: parse, printer identity and dispatch, observed through the recording
// doubles of TelemetryUtil and PrintingDevice and through the diagnostic log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "DebugLogCapture.h"
#include "PrinterIdentityCaches.h"
#include "TelemetryMaster.h"
#include "TelemetryUtil.h"
#include "TextEncoding.h"
#include "ZorvelUtilities.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The names the recording doubles log for their calls, compared as exact text. kGetDns and
// kTrackPageview also go into m_ThrowFrom to pick the call that throws.
constexpr const char* kTelemetryUtilCtor = "TelemetryUtil::TelemetryUtil";
constexpr const char* kTelemetryUtilDtor = "TelemetryUtil::~TelemetryUtil";
constexpr const char* kTrackPrint = "TelemetryUtil::TrackPrintEvent";
constexpr const char* kTrackPageview = "TelemetryUtil::TrackPageviewEvent";
constexpr const char* kTrackRun = "TelemetryUtil::TrackRunEvent";
constexpr const char* kGetPrinterId = "TelemetryUtil::GetPrinterId";
constexpr const char* kDeviceCtor = "PrintingDevice::PrintingDevice";
constexpr const char* kDeviceDtor = "PrintingDevice::~PrintingDevice";
constexpr const char* kGetSerial = "PrintingDevice::GetDeviceSerialNumber";
constexpr const char* kGetDns = "PrintingDevice::ConvertIPAddressToDNS";

// The tests compare this and the next message whole, so a change of wording in the builder's log
// must be made here too.
constexpr const char* kDescriptorMessage =
    "Master::SendTelemetry(): Something wrong in the 1st parameter of "
    "TelemetryUtil4Driver::LaunchTelemetryHelperExe, returning False";
constexpr const char* kNotTriggeredMessage = "Telemetry event is not triggered, returning false";

constexpr const wchar_t* kAddress = L"192.0.2.10";

// Readable failure output for wide texts.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) {
        // Anything outside printable ASCII becomes one '?' per wchar_t. The decimal test also
        // feeds the result to from_chars, which works because its digits, signs and points pass
        // through unchanged.
        narrow += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// The recorder, the two printer caches and the diagnostic log outlive a single test, so the
// fixture resets them all. Tests read them after calling Master, mostly through the helpers below.
class EventBuilderTest : public ::testing::Test {
protected:
    // One test also calls this by hand between its cases to get empty caches. The last step throws
    // away messages left by earlier tests, so that BuilderMessages starts from nothing.
    void SetUp() override {
        Recorder().Reset();
        g_SerialNumberCache.clear();
        g_DnsNameCache.clear();
        TakeNewLoggedMessages();
    }

    static CallRecorder& Recorder() { return CallRecorder::Instance(); }

    // The texts of the messages logged since the last call; every one must come from the builder.
    static std::vector<std::string> BuilderMessages() {
        // Reading takes the messages away, so a second call returns only what was logged in
        // between. The checks in the loop are EXPECTs: a message from elsewhere fails the test but
        // is still returned.
        std::vector<std::string> texts;
        for (const LoggedMessage& message : TakeNewLoggedMessages()) {
            EXPECT_EQ(message.m_Method, "SendTelemetryImpl");
            EXPECT_EQ(message.m_File, "src\\TelemetryHelper\\TelemetryMaster");
            // Only a line number other than zero is asked for, so edits that move the log calls do
            // not break the tests.
            EXPECT_NE(message.m_Line, 0u);
            texts.push_back(message.m_Text);
        }
        return texts;
    }

    // Resolves with a TelemetryUtil of its own; returns the names of the calls the stage made.
    static std::vector<std::string> Resolve(PropertyMap& properties) {
        TelemetryUtil telemetry;
        // Taken after the constructor above has recorded itself, so that call is left out. With a
        // fresh recorder this is 1, and the result starts at the second call.
        const std::size_t first = Recorder().Calls().size();
        Master::ResolvePrinterIdentity(telemetry, properties);
        const std::vector<std::string> all = Recorder().Names();
        // The returned list is built before the local TelemetryUtil is destroyed, so its
        // destructor is not in the list either, though the recorder does hold it afterwards.
        return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
    }
};

// ---------------------------------------------------------------------------------------------
// Parse: event descriptor

struct DescriptorCase {
    std::wstring commandLine;  // whole command line
    bool accepted;             // what ParseTelemetryCommandLine returns
    std::wstring eventType;    // m_EventType when accepted
    std::wstring runType;      // m_RunType when accepted
};

// The first argument is split at '|', ':' and ';', and empty fields vanish. ";Print||1;;V3|"
// leaves Print, 1 and V3 and is accepted; "Run::AutoRun" leaves two fields and "Print|a|b|c" four,
// so both are rejected. The middle field is required, but its content is not checked here.
TEST_F(EventBuilderTest, EventDescriptorGivesExactlyThreeFieldsOrIsRejected) {
    const std::vector<DescriptorCase> cases = {
        {L"Print|1|V3 x \"\" \"\"", true, L"Print", L"V3"},
        {L"Print:1:V3 x \"\" \"\"", true, L"Print", L"V3"},
        {L";Print||1;;V3| x \"\" \"\"", true, L"Print", L"V3"},
        {L"Run|0|AutoRun x \"\" \"\"", true, L"Run", L"AutoRun"},
        {L"\"Print|a b|V3\" x", true, L"Print", L"V3"},
        // Program-name rule: an unquoted first argument keeps its quotes and backslashes.
        {L"Pr\"int|1|V\\3 x", true, L"Pr\"int", L"V\\3"},
        {L"\tPrint|1|V3", false, L"", L""},  // the first argument is empty: it ends at the tab
        {L"Run::AutoRun x \"\" \"\"", false, L"", L""},
        {L"Print|V3 x", false, L"", L""},
        {L"Print|a|b|c x", false, L"", L""},
        {L"|:;;| x", false, L"", L""},
        {L"\"\" Print|1|V3", false, L"", L""},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(Narrow(c.commandLine));
        TelemetryCommand command;
        ASSERT_EQ(Master::ParseTelemetryCommandLine(c.commandLine, command), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(command.m_EventType, c.eventType);
            EXPECT_EQ(command.m_RunType, c.runType);
            // Both branches read the log, which also empties it for the next case.
            EXPECT_THAT(BuilderMessages(), IsEmpty());
        } else {
            EXPECT_THAT(BuilderMessages(), ElementsAre(kDescriptorMessage));
        }
    }
}

// The command line carries a printer address and a metric on purpose: a send that went on after
// the bad descriptor would leave traces in the recorder and the cache.
TEST_F(EventBuilderTest, RejectedDescriptorMakesNoLibraryCall) {
    EXPECT_FALSE(Master::SendTelemetryImpl(L"Print|V3 x printer_Id|192.0.2.10; N|1;"));
    EXPECT_THAT(Recorder().Names(), IsEmpty());
    EXPECT_TRUE(g_SerialNumberCache.empty());
    EXPECT_THAT(BuilderMessages(), ElementsAre(kDescriptorMessage));
}

// ---------------------------------------------------------------------------------------------
// Parse: argument positions

TEST_F(EventBuilderTest, MissingArgumentsReadAsEmptyAndLaterOnesAreIgnored) {
    TelemetryCommand alone;
    ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"Print|1|V3", alone));
    EXPECT_THAT(alone.m_Properties, IsEmpty());
    EXPECT_THAT(alone.m_Metrics, IsEmpty());

    TelemetryCommand threeArguments;
    ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"Print|1|V3 A|9; A|1;", threeArguments));
    // Had the second argument been read as properties, A would be 9, because the first occurrence
    // of a key wins.
    EXPECT_EQ(threeArguments.m_Properties, (PropertyMap{{L"A", L"1"}}));  // position 2 is not read
    EXPECT_THAT(threeArguments.m_Metrics, IsEmpty());

    // A bad metric after the fourth argument is never converted.
    TelemetryCommand sixArguments;
    // The conversion of "abc" would throw std::invalid_argument, so a plain true already shows
    // that the sixth argument was left alone.
    ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"Print|1|V3 x A|1; N|2; B|2; M|abc;", sixArguments));
    EXPECT_EQ(sixArguments.m_Properties, (PropertyMap{{L"A", L"1"}}));
    EXPECT_EQ(sixArguments.m_Metrics, (MetricMap{{L"N", 2.0}}));

    // Text right after the quoted first argument's closing quote is the second argument.
    TelemetryCommand glued;
    ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"\"Print|1|V3\"x A|1;", glued));
    EXPECT_EQ(glued.m_Properties, (PropertyMap{{L"A", L"1"}}));
}

// Empty maps are no reason to skip the event: the descriptor alone is enough for a track call.
TEST_F(EventBuilderTest, PrintWithNothingButTheDescriptorIsSentWithEmptyMaps) {
    EXPECT_TRUE(Master::SendTelemetryImpl(L"Print|1|V3"));
    const std::vector<RecordedCall> tracks = Recorder().CallsNamed(kTrackPrint);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_THAT(tracks[0].m_Properties, IsEmpty());
    EXPECT_THAT(tracks[0].m_Metrics, IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Parse: property list

struct PropertyCase {
    std::wstring argument;  // the third argument as written on the command line
    PropertyMap expected;
};

// Within a piece the fields between '|' are paired from left to right, and the pairing starts
// again with the next piece. Unlike in the descriptor, an empty field counts: "A||B|2;" gives A an
// empty value, and "|;" gives an empty key with an empty value. A piece with a single field, even
// an empty one as in ";;", yields no pair.
TEST_F(EventBuilderTest, PropertyListPairsAreTakenFromPiecesEndedBySemicolons) {
    const std::vector<PropertyCase> cases = {
        {L"A|1;B|2;", {{L"A", L"1"}, {L"B", L"2"}}},
        {L"A|1;B|2", {{L"A", L"1"}}},  // the last piece lacks its semicolon and is dropped
        {L"A|1|B|2;", {{L"A", L"1"}, {L"B", L"2"}}},
        {L"A|1;A|2;", {{L"A", L"1"}}},                    // first occurrence wins
        {L"B|1;C|2;B|3;", {{L"B", L"1"}, {L"C", L"2"}}},  // also behind a greater key
        {L"C|1;A|2;B|3;D|4;A|5;", {{L"A", L"2"}, {L"B", L"3"}, {L"C", L"1"}, {L"D", L"4"}}},
        {L"A|1|B;C|3;", {{L"A", L"1"}, {L"C", L"3"}}},  // odd field count: last key ignored
        {L"A;B|2;", {{L"B", L"2"}}},
        {L"A||B|2;", {{L"A", L""}, {L"B", L"2"}}},
        {L";;A|1;;", {{L"A", L"1"}}},
        {L"|;", {{L"", L""}}},
        {L"A|1", {}},
        {L"\"\"", {}},
        {L"\"Mode|Fast lane;Side|\tTwo ;\"", {{L"Mode", L"Fast lane"}, {L"Side", L"\tTwo "}}},
        {L"printer_Id|;", {{L"printer_Id", L""}}},
        // Quotes (escaped on the command line, plain in the argument) get a backslash each.
        {L"\"K|say \\\"hi\\\";Q\\\"|v;\"", {{L"K", L"say \\\"hi\\\""}, {L"Q\\\"", L"v"}}},
        {L"K|a\\\"b;", {{L"K", L"a\\\"b"}}},
    };
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(Narrow(c.argument));
        TelemetryCommand command;
        // The case text lands in the third position, behind an "x" that is not read, and the
        // quoted empty text after it is the metric list.
        ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"Print|1|V3 x " + c.argument + L" \"\"", command));
        EXPECT_EQ(command.m_Properties, c.expected);
        EXPECT_THAT(command.m_Metrics, IsEmpty());
    }
}

// Where wchar_t has 32 bits, the default order of std::wstring would put U+FFFD before U+1F600.
// The test therefore walks the maps themselves and so checks the order they keep, for properties
// and metrics alike.
TEST_F(EventBuilderTest, KeysAreOrderedByUtf16CodeUnits) {
    // U+1F600 is a surrogate pair in UTF-16 (0xD83D...), so it sorts before U+FFFD there, although
    // its code point is larger.
    TelemetryCommand command;
    // The keys are given out of order, so the sorted result cannot come from the order of
    // insertion. B comes before a because its code unit is smaller (0x42 against 0x61).
    ASSERT_TRUE(Master::ParseTelemetryCommandLine(
        L"Print|1|V3 x b|1;\uFFFD|2;B|3;\U0001F600|4;a|5; b|1;\uFFFD|2;\U0001F600|4;", command));
    std::vector<std::wstring> propertyKeys;
    for (const auto& [key, value] : command.m_Properties) {
        propertyKeys.push_back(key);
    }
    EXPECT_THAT(propertyKeys, ElementsAre(L"B", L"a", L"b", L"\U0001F600", L"\uFFFD"));
    std::vector<std::wstring> metricKeys;
    for (const auto& [key, value] : command.m_Metrics) {
        metricKeys.push_back(key);
    }
    EXPECT_THAT(metricKeys, ElementsAre(L"b", L"\U0001F600", L"\uFFFD"));
}

// ---------------------------------------------------------------------------------------------
// Parse: metric list

struct MetricCase {
    std::wstring argument;  // the fourth argument as written on the command line
    MetricMap expected;
};

// The conversion skips leading white space, takes the longest number at the front and ignores the
// rest: "12abc" gives 12 and "1,5" gives 1. A written infinity is a valid value, whereas a number
// too large for a double is an error, as a later test shows.
TEST_F(EventBuilderTest, MetricValuesAreConvertedAsWcstodDoes) {
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<MetricCase> cases = {
        {L"N|12abc;", {{L"N", 12.0}}},
        {L"\"N| 7;\"", {{L"N", 7.0}}},
        {L"N|0x10;", {{L"N", 16.0}}},
        {L"N|-2.5e3;M|.5;", {{L"M", 0.5}, {L"N", -2500.0}}},
        {L"N|1,5;", {{L"N", 1.0}}},  // the C locale's decimal separator is the point
        {L"N|inf;M|-Infinity;", {{L"M", -infinity}, {L"N", infinity}}},
        {L"N|1;N|2;", {{L"N", 1.0}}},
        {L"N|1;O|2;N|3;", {{L"N", 1.0}, {L"O", 2.0}}},
        {L"N|1|M;", {{L"N", 1.0}}},  // M has no value and is not converted
        {L"N|1|M|2;", {{L"M", 2.0}, {L"N", 1.0}}},
        {L"N|abc", {}},                      // dropped with the last piece before any conversion
        {L"\"N\\\"|1;\"", {{L"N\"", 1.0}}},  // no quote replacement in the metric list
        {L"\"\"", {}},
    };
    for (const MetricCase& c : cases) {
        SCOPED_TRACE(Narrow(c.argument));
        TelemetryCommand command;
        // The third argument is an empty quoted text. Without it the metric list would slip into
        // the property position.
        ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"Print|1|V3 x \"\" " + c.argument, command));
        EXPECT_EQ(command.m_Metrics, c.expected);
    }

    // NaN is checked apart from the table because it is not equal to itself: comparing two maps
    // that both hold NaN would fail even for a correct parse.
    TelemetryCommand nan;
    ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"Print|1|V3 x \"\" N|nan;", nan));
    ASSERT_EQ(nan.m_Metrics.count(L"N"), 1u);
    EXPECT_TRUE(std::isnan(nan.m_Metrics.at(L"N")));
}

// Plain decimals of up to 15 digits take a shorter road than wcstod and come out correctly rounded:
// as from_chars gives them (and glibc's wcstod; the Windows run-time's can be off by one unit in the
// last place). Everything else is wcstod's. Checked to the bit at the edges of the short road (15
// and 16 digits, a point first or last, a sign, a second point) and for many random decimals.
TEST_F(EventBuilderTest, PlainDecimalsAreCorrectlyRoundedAndTheRestIsWcstods) {
    struct Value {
        std::wstring text;  // the metric value as written
        bool bShortRoad;    // a plain decimal of at most 15 digits
    };
    // The marked values are compared with from_chars and the others with wcstod. "-0" is here for
    // its sign bit, which only a comparison of bits can see.
    std::vector<Value> values = {
        {L"0", true},
        {L"-0", true},
        {L"5.", true},
        {L".5", true},
        {L"-.5", true},
        {L"007", true},
        {L"0.1", true},
        {L"0.3", true},
        {L"72.844217467", true},  // one that a run-time's wcstod rounds the wrong way
        {L"0.000000000000001", true},
        {L"999999999999999", true},
        {L"99999999999999.99", false},
        {L"9999999999999999", false},
        {L"4503599627370497", false},
        {L"123456789012345678901234567890", false},
        {L"1.2.3", false},
        {L"-1-2", false},
        {L"+5", false},
        {L"1e3", false},
    };
    // The fixed seed makes each run of one build test the same texts, so a failure can be
    // repeated.
    std::mt19937 random(20261216);
    // Up to 17 digits, so that the random texts fall on both sides of the limit of 15.
    std::uniform_int_distribution<int> digitCount(1, 17);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < 3000; ++i) {
        std::wstring text = random() % 3 == 0 ? L"-" : L"";
        const int count = digitCount(random);
        // The index of the digit the point goes before. With count = 3, 0 gives ".ddd", 1 and 2
        // put it inside, 3 gives "ddd." and 4 gives no point.
        const int point = static_cast<int>(random() % static_cast<unsigned>(count + 2));  // count + 1: none
        for (int d = 0; d < count; ++d) {
            if (d == point) {
                text += L'.';
            }
            text += static_cast<wchar_t>(L'0' + digit(random));
        }
        // The loop stops at count - 1, so a point behind the last digit has to be added here.
        if (point == count) {
            text += L'.';
        }
        // Only the digits count towards the limit, not the sign or the point.
        values.push_back({text, count <= 15});
    }
    // All 3019 values (19 chosen, 3000 random) go through one parse. Each gets a key of its own,
    // K0, K1 and so on, because a repeated key would keep just its first value.
    std::wstring metricList;
    for (std::size_t i = 0; i < values.size(); ++i) {
        metricList += L"K" + std::to_wstring(i) + L"|" + values[i].text + L";";
    }
    TelemetryCommand command;
    ASSERT_TRUE(Master::ParseTelemetryCommandLine(L"Print|1|V3 x \"\" " + metricList, command));
    // The parse throws at a value it cannot convert, and this count catches one that was dropped,
    // so the lookups below find every key.
    ASSERT_EQ(command.m_Metrics.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& value = values[i];
        double expected = 0;
        if (value.bShortRoad) {
            const std::string narrow = Narrow(value.text);
            // from_chars takes a leading '-' but no '+', which is why "+5" belongs to the other
            // branch.
            ASSERT_EQ(std::from_chars(narrow.data(), narrow.data() + narrow.size(), expected).ec,
                      std::errc{});
        } else {
            // wcstod stops where the number ends, so the expected value of "1.2.3" is 1.2 and that
            // of "-1-2" is -1.
            expected = std::wcstod(value.text.c_str(), nullptr);
        }
        const double got = command.m_Metrics.at(L"K" + std::to_wstring(i));
        // The bytes are compared because == would take -0 for 0, and a tolerance would hide an
        // error in the last place.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
            << Narrow(value.text) << ": " << got << " instead of " << expected;
    }
}

TEST_F(EventBuilderTest, MetricConversionErrorsLeaveTheParse) {
    // "N|1;N|abc;" shows that a repeated key is converted before it is dropped: the second value
    // is not stored, yet it still ends the parse. An empty value and one of blanks fail too,
    // unlike a key that has no value field at all.
    const std::vector<std::wstring> notANumber = {L"N|abc;", L"N|;", L"\"N| ;\"", L"N|1;N|abc;", L"N|1|M|x;"};
    for (const std::wstring& argument : notANumber) {
        SCOPED_TRACE(Narrow(argument));
        TelemetryCommand command;
        EXPECT_THROW(Master::ParseTelemetryCommandLine(L"Print|1|V3 x \"\" " + argument, command),
                     std::invalid_argument);
    }
    // Overflow, underflow to zero and a subnormal result are all range errors.
    const std::vector<std::wstring> outOfRange = {L"N|1e999;", L"N|-1e999;", L"N|1e-400;", L"N|4e-320;",
                                                  L"N|1;N|1e999;"};
    // A double reaches about 1.8e308, and its normal values go down to about 2.2e-308. So 1e999
    // overflows, 4e-320 is subnormal and 1e-400 lies below even the smallest subnormal, about
    // 4.9e-324. The last case again fails on a repeated key.
    for (const std::wstring& argument : outOfRange) {
        SCOPED_TRACE(Narrow(argument));
        TelemetryCommand command;
        EXPECT_THROW(Master::ParseTelemetryCommandLine(L"Print|1|V3 x \"\" " + argument, command),
                     std::out_of_range);
    }
}

// The whole command line is parsed before a TelemetryUtil is made or the printer looked up. A bad
// metric at the end thus leaves no call and no cache entry, and the exception reaches the caller
// without a log message.
TEST_F(EventBuilderTest, ConversionErrorLeavesSendBeforeAnyLibraryCall) {
    EXPECT_THROW(Master::SendTelemetryImpl(L"Print|1|V3 x printer_Id|192.0.2.10; N|1e999;"),
                 std::out_of_range);
    EXPECT_THROW(Master::SendTelemetryImpl(L"Print|1|V3 x printer_Id|192.0.2.10; N|x;"),
                 std::invalid_argument);
    EXPECT_THAT(Recorder().Names(), IsEmpty());
    EXPECT_TRUE(g_SerialNumberCache.empty());
    EXPECT_TRUE(g_DnsNameCache.empty());
    EXPECT_THAT(BuilderMessages(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Printer identity

TEST_F(EventBuilderTest, AbsentOrBlankAddressMakesNoDevice) {
    PropertyMap absent{{L"A", L"1"}, {L"printer_id", L"192.0.2.10"}};  // the key matches with case
    EXPECT_THAT(Resolve(absent), IsEmpty());
    EXPECT_EQ(absent, (PropertyMap{{L"A", L"1"}, {L"printer_id", L"192.0.2.10"}}));

    // U+3000, the ideographic space, counts as blank like a space or a tab.
    for (const std::wstring& blank : {std::wstring(), std::wstring(L" \t"), std::wstring(L"\u3000")}) {
        SCOPED_TRACE(Narrow(blank));
        PropertyMap properties{{L"A", L"1"}, {L"printer_Id", blank}};
        EXPECT_THAT(Resolve(properties), IsEmpty());
        // A blank address takes its key out of the map. That differs from a blank derived
        // identity, which leaves the key with an empty value.
        EXPECT_EQ(properties, (PropertyMap{{L"A", L"1"}}));
    }
    EXPECT_TRUE(g_SerialNumberCache.empty());
    EXPECT_TRUE(g_DnsNameCache.empty());
}

TEST_F(EventBuilderTest, AddressIsReplacedByTheDerivedIdentityAndName) {
    DoubleAnswers& answers = Recorder().Answers();
    answers.m_SerialNumbers[kAddress] = L"S-123";
    answers.m_DnsNames[kAddress] = L"printer.example";
    // The double hands out this identity whatever it is given, so the inputs of GetPrinterId have
    // to be checked separately, through its recorded texts.
    answers.m_PrinterId = L"ID-1";
    answers.m_PrinterName = L"printer.example";

    PropertyMap properties{{L"A", L"1"}, {L"printer_Id", kAddress}};
    // The serial number is asked for before the DNS name, and the device lives until GetPrinterId
    // has returned.
    EXPECT_THAT(Resolve(properties),
                ElementsAre(kDeviceCtor, kGetSerial, kGetDns, kGetPrinterId, kDeviceDtor));
    EXPECT_EQ(
        properties,
        (PropertyMap{{L"A", L"1"}, {L"printer_Id", L"ID-1"}, {L"printer_Id_Name", L"printer.example"}}));

    // Every out argument starts empty; the DNS name reaches GetPrinterId with its dot.
    EXPECT_THAT(Recorder().CallsNamed(kGetSerial)[0].m_Texts, ElementsAre(kAddress, L""));
    EXPECT_THAT(Recorder().CallsNamed(kGetDns)[0].m_Texts, ElementsAre(kAddress, L""));
    // The order is address, serial number, DNS name, then the two out arguments as they were on
    // entry.
    EXPECT_THAT(Recorder().CallsNamed(kGetPrinterId)[0].m_Texts,
                ElementsAre(kAddress, L"S-123", L"printer.example.", L"", L""));
    EXPECT_EQ(g_SerialNumberCache.at(kAddress).Str(), L"S-123");
    EXPECT_EQ(g_DnsNameCache.at(kAddress).Str(), L"printer.example.");
}

// The dot is added only to a name that is not blank and does not already end in one: "host"
// becomes "host.", while "host.", "." and " \t" stay as they are.
TEST_F(EventBuilderTest, DnsNameGetsExactlyOneFinalDotUnlessBlank) {
    struct DotCase {
        std::wstring delivered;  // what ConvertIPAddressToDNS fills in
        std::wstring passedOn;   // what GetPrinterId receives and the cache keeps
    };
    const std::vector<DotCase> cases = {
        {L"host", L"host."},  {L"host.example", L"host.example."},
        {L"host.", L"host."}, {L"", L""},
        {L" \t", L" \t"},     {L".", L"."},
    };
    for (const DotCase& c : cases) {
        SCOPED_TRACE(Narrow(c.delivered));
        // The address is the same in each case, so without emptying the caches the second case
        // would get "host." from the first and the device would not be asked.
        SetUp();
        Recorder().Answers().m_DnsNames[kAddress] = c.delivered;
        PropertyMap properties{{L"printer_Id", kAddress}};
        Resolve(properties);
        // An ASSERT, because the next line indexes the first call.
        ASSERT_EQ(Recorder().CallsNamed(kGetPrinterId).size(), 1u);
        EXPECT_EQ(Recorder().CallsNamed(kGetPrinterId)[0].m_Texts[2], c.passedOn);
        EXPECT_EQ(g_DnsNameCache.at(kAddress).Str(), c.passedOn);
    }
}

TEST_F(EventBuilderTest, BlankIdentityLeavesAnEmptyPrinterIdAndBlankNameAddsNothing) {
    Recorder().Answers().m_PrinterId = L"  ";
    Recorder().Answers().m_PrinterName = L"\t";
    PropertyMap properties{{L"printer_Id", kAddress}};
    Resolve(properties);
    // The blanks are not passed on: the identity becomes an empty text that replaces the address,
    // so the raw address does not stay in the event. The name gets no key at all.
    EXPECT_EQ(properties, (PropertyMap{{L"printer_Id", L""}}));
}

// The derived name is added only where the key is missing, while the identity always replaces the
// address given.
TEST_F(EventBuilderTest, PrinterIdNameFromTheCommandLineStays) {
    Recorder().Answers().m_PrinterId = L"ID-1";
    Recorder().Answers().m_PrinterName = L"derived";
    PropertyMap properties{{L"printer_Id", kAddress}, {L"printer_Id_Name", L"given"}};
    Resolve(properties);
    EXPECT_EQ(properties, (PropertyMap{{L"printer_Id", L"ID-1"}, {L"printer_Id_Name", L"given"}}));
}

// What counts is whether the cache has an entry, not whether the entry holds text. A printer that
// gave no answer is therefore not asked again for the next event.
TEST_F(EventBuilderTest, DeviceIsAskedOncePerAddressBlankAnswersIncluded) {
    DoubleAnswers& answers = Recorder().Answers();
    answers.m_SerialNumbers[kAddress] = L"S-123";
    answers.m_DnsNames[kAddress] = L"host";
    // 198.51.100.7 gets no answers: blank serial number and no name.

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        PropertyMap first{{L"printer_Id", kAddress}};
        PropertyMap second{{L"printer_Id", L"198.51.100.7"}};
        const std::vector<std::string> firstCalls = Resolve(first);
        const std::vector<std::string> secondCalls = Resolve(second);
        if (round == 0) {
            EXPECT_THAT(firstCalls,
                        ElementsAre(kDeviceCtor, kGetSerial, kGetDns, kGetPrinterId, kDeviceDtor));
            EXPECT_THAT(secondCalls,
                        ElementsAre(kDeviceCtor, kGetSerial, kGetDns, kGetPrinterId, kDeviceDtor));
        } else {
            // From the caches: the device is still made, but not asked.
            EXPECT_THAT(firstCalls, ElementsAre(kDeviceCtor, kGetPrinterId, kDeviceDtor));
            EXPECT_THAT(secondCalls, ElementsAre(kDeviceCtor, kGetPrinterId, kDeviceDtor));
        }
    }
    // The calls alternate between the addresses: 0 and 2 belong to the first, 1 and 3 to the
    // second. Equal texts in both rounds show that the cached answers reach GetPrinterId
    // unchanged, final dot included.
    const std::vector<RecordedCall> identities = Recorder().CallsNamed(kGetPrinterId);
    ASSERT_EQ(identities.size(), 4u);
    EXPECT_THAT(identities[0].m_Texts, ElementsAre(kAddress, L"S-123", L"host.", L"", L""));
    EXPECT_EQ(identities[2].m_Texts, identities[0].m_Texts);
    EXPECT_THAT(identities[1].m_Texts, ElementsAre(L"198.51.100.7", L"", L"", L"", L""));
    EXPECT_EQ(identities[3].m_Texts, identities[1].m_Texts);
    EXPECT_EQ(g_SerialNumberCache.size(), 2u);
    EXPECT_EQ(g_DnsNameCache.size(), 2u);
    EXPECT_EQ(g_SerialNumberCache.at(L"198.51.100.7").Str(), L"");
}

TEST_F(EventBuilderTest, CacheKeyIsTheAddressAsTheMapHoldsIt) {
    // The property list's quote replacement happens before the identity stage sees the address.
    EXPECT_TRUE(Master::SendTelemetryImpl(L"Print|1|V3 x \"printer_Id|a\\\"b;\""));
    // On the command line the quote is escaped, so the argument holds a\"b as a, quote, b. The
    // property list then puts a backslash before the quote, and this longer text is what both the
    // device and the cache get.
    EXPECT_THAT(Recorder().CallsNamed(kGetSerial)[0].m_Texts, ElementsAre(L"a\\\"b", L""));
    EXPECT_EQ(g_SerialNumberCache.count(L"a\\\"b"), 1u);
}

// The event type is compared only after the printer has been resolved. The lower-case "print" is
// refused, but by then the device has been asked and its answers cached for later events.
TEST_F(EventBuilderTest, IdentityStageRunsForAnEventTypeThatIsNotSent) {
    Recorder().Answers().m_SerialNumbers[kAddress] = L"S-123";
    EXPECT_FALSE(Master::SendTelemetryImpl(L"print|1|V3 x printer_Id|192.0.2.10;"));
    EXPECT_THAT(Recorder().Names(), ElementsAre(kTelemetryUtilCtor, kDeviceCtor, kGetSerial, kGetDns,
                                                kGetPrinterId, kDeviceDtor, kTelemetryUtilDtor));
    EXPECT_EQ(g_SerialNumberCache.at(kAddress).Str(), L"S-123");
    EXPECT_THAT(BuilderMessages(), ElementsAre(kNotTriggeredMessage));
}

// The serial number is cached before the DNS name is asked for, so it survives the failure, while
// the name gets no entry. The device is destroyed before the TelemetryUtil as the exception
// leaves, and nothing is logged.
TEST_F(EventBuilderTest, ExceptionFromTheDeviceDestroysItAndKeepsEarlierCacheEntries) {
    Recorder().Answers().m_SerialNumbers[kAddress] = L"S-123";
    Recorder().Answers().m_ThrowFrom = kGetDns;
    EXPECT_THROW(Master::SendTelemetryImpl(L"Print|1|V3 x printer_Id|192.0.2.10;"), std::runtime_error);
    EXPECT_THAT(Recorder().Names(), ElementsAre(kTelemetryUtilCtor, kDeviceCtor, kGetSerial, kGetDns,
                                                kDeviceDtor, kTelemetryUtilDtor));
    EXPECT_EQ(g_SerialNumberCache.at(kAddress).Str(), L"S-123");
    EXPECT_TRUE(g_DnsNameCache.empty());
    EXPECT_THAT(BuilderMessages(), IsEmpty());
}

TEST_F(EventBuilderTest, WithTelemetryOffNothingIsAskedAboutThePrinter) {
    Recorder().Answers().m_TelemetryOff = true;
    // The result is true although the event is dropped: telemetry being off is no failure. The
    // track call is still made, and the decision to drop is left to it.
    EXPECT_TRUE(Master::SendTelemetryImpl(L"Print|1|V3 x printer_Id|192.0.2.10; Pages|2;"));
    // The library drops the event: no device is made, so neither the printer nor a name server is
    // asked, and nothing is cached for a later event.
    EXPECT_THAT(Recorder().Names(), ElementsAre(kTelemetryUtilCtor, kTrackPrint, kTelemetryUtilDtor));
    EXPECT_TRUE(g_SerialNumberCache.empty());
    EXPECT_TRUE(g_DnsNameCache.empty());
}

// ---------------------------------------------------------------------------------------------
// Dispatch

struct DispatchCase {
    std::wstring descriptor;  // event descriptor (first argument)
    const char* track;        // the track call made, nullptr for none
    int runEventType;         // the RunEventType it receives, -1 for TrackPrintEvent
    bool result;              // what SendTelemetryImpl returns
    const char* message;      // the one message logged
};

// Print and PageView ignore the run type. For Run it selects the value passed on: V3 is 0, AutoRun
// 1, JobTracker 2 and DefaultEvent 3. An unknown run type makes no track call and still counts as
// processed, whereas an unknown event type returns false. Both are compared with case.
TEST_F(EventBuilderTest, EventTypeAndRunTypeChooseTheTrackCall) {
    const std::vector<DispatchCase> cases = {
        {L"Print|1|V3", kTrackPrint, -1, true, "Telemetry Print event Processed"},
        {L"Print|1|Whatever", kTrackPrint, -1, true, "Telemetry Print event Processed"},
        {L"PageView|1|V3", kTrackPageview, 0, true, "Telemetry PageView event Processed"},
        {L"PageView|1|JobTracker", kTrackPageview, 0, true, "Telemetry PageView event Processed"},
        {L"Run|1|V3", kTrackRun, 0, true, "Telemetry Run event Processed"},
        {L"Run|1|AutoRun", kTrackRun, 1, true, "Telemetry Run event Processed"},
        {L"Run|1|JobTracker", kTrackRun, 2, true, "Telemetry Run event Processed"},
        {L"Run|1|DefaultEvent", kTrackRun, 3, true, "Telemetry Run event Processed"},
        {L"Run|1|autorun", nullptr, -1, true, "Telemetry Run event Processed"},
        {L"Run|1|JOBTRACKER", nullptr, -1, true, "Telemetry Run event Processed"},
        {L"Run|1|V3x", nullptr, -1, true, "Telemetry Run event Processed"},
        {L"print|1|V3", nullptr, -1, false, kNotTriggeredMessage},
        {L"Pageview|1|V3", nullptr, -1, false, kNotTriggeredMessage},
        {L"PAGEVIEW|1|V3", nullptr, -1, false, kNotTriggeredMessage},
        {L"run|1|V3", nullptr, -1, false, kNotTriggeredMessage},
        {L"Prints|1|V3", nullptr, -1, false, kNotTriggeredMessage},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(Narrow(c.descriptor));
        // Resetting the recorder is enough here: the command lines name no printer, so the caches
        // stay empty.
        Recorder().Reset();
        EXPECT_EQ(Master::SendTelemetryImpl(c.descriptor + L" x A|1; N|2;"), c.result);
        std::vector<std::string> expected = {kTelemetryUtilCtor};
        if (c.track != nullptr) {
            expected.push_back(c.track);
        }
        expected.push_back(kTelemetryUtilDtor);
        EXPECT_EQ(Recorder().Names(), expected);
        if (c.track != nullptr) {
            // Call 0 is the constructor. With no printer address there are no device calls between
            // it and the track call.
            const RecordedCall& track = Recorder().Calls()[1];
            EXPECT_EQ(track.m_RunEventType, c.runEventType);
            EXPECT_EQ(track.m_Properties, (PropertyMap{{L"A", L"1"}}));
            // Only Print passes metrics on; PageView and Run drop the N|2 of the command line. The
            // std::string makes this a comparison of text instead of pointers.
            const MetricMap expectedMetrics =
                c.track == std::string(kTrackPrint) ? MetricMap{{L"N", 2.0}} : MetricMap{};
            EXPECT_EQ(track.m_Metrics, expectedMetrics);
        }
        EXPECT_THAT(BuilderMessages(), ElementsAre(c.message));
    }
}

TEST_F(EventBuilderTest, PrintSendsTheResolvedPropertiesAndTheMetrics) {
    DoubleAnswers& answers = Recorder().Answers();
    answers.m_PrinterId = L"ID-1";
    answers.m_PrinterName = L"host";
    EXPECT_TRUE(Master::SendTelemetryImpl(
        L"Print|1|V3 x Mode|Fast;Side|Two;printer_Id|192.0.2.10; Pages|3;Copies|2;"));
    const std::vector<RecordedCall> tracks = Recorder().CallsNamed(kTrackPrint);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(
        tracks[0].m_Properties,
        (PropertyMap{
            {L"Mode", L"Fast"}, {L"Side", L"Two"}, {L"printer_Id", L"ID-1"}, {L"printer_Id_Name", L"host"}}));
    EXPECT_EQ(tracks[0].m_Metrics, (MetricMap{{L"Copies", 2.0}, {L"Pages", 3.0}}));
    // The device is already gone when the track call is made, so the event is sent with the
    // finished identity.
    EXPECT_THAT(Recorder().Names(), ElementsAre(kTelemetryUtilCtor, kDeviceCtor, kGetSerial, kGetDns,
                                                kGetPrinterId, kDeviceDtor, kTrackPrint, kTelemetryUtilDtor));
}

// A failed track call makes the send return false, which keeps the command line for another try.
// The fourth send makes no track call, so the failing answer does not touch it.
TEST_F(EventBuilderTest, ATrackCallThatWritesNoLineIsNoSuccessAndSaysWhy) {
    Recorder().Answers().m_TrackResult = false;
    EXPECT_FALSE(Master::SendTelemetryImpl(L"Print|1|V3"));
    EXPECT_FALSE(Master::SendTelemetryImpl(L"PageView|1|V3"));
    EXPECT_FALSE(Master::SendTelemetryImpl(L"Run|1|AutoRun"));
    EXPECT_TRUE(Master::SendTelemetryImpl(L"Run|1|autorun")) << "no track call, nothing to write";
    // The system's own words for the error the double leaves (112, disk full) follow.
    const std::string why =
        "kept to be tried again: " +
        ZorvelUtilities::ToUtf8(ZorvelUtilities::FormatLastErrorDisplayString(112, true).Str());
    // The log was not read in between, so it holds one message for each of the four sends, in
    // their order.
    EXPECT_THAT(BuilderMessages(),
                ElementsAre("Telemetry Print event Not Processed, " + why,
                            "Telemetry PageView event Not Processed, " + why,
                            "Telemetry Run event Not Processed, " + why, "Telemetry Run event Processed"));
}

// A thrown exception is not turned into a false result: it passes through the send, and neither
// the "Processed" nor the "Not Processed" message is logged.
TEST_F(EventBuilderTest, ExceptionFromATrackCallDestroysTheTelemetryObject) {
    Recorder().Answers().m_ThrowFrom = kTrackPageview;
    EXPECT_THROW(Master::SendTelemetryImpl(L"PageView|1|V3 x A|1;"), std::runtime_error);
    EXPECT_THAT(Recorder().Names(), ElementsAre(kTelemetryUtilCtor, kTrackPageview, kTelemetryUtilDtor));
    EXPECT_THAT(BuilderMessages(), IsEmpty());
}

}  // namespace
