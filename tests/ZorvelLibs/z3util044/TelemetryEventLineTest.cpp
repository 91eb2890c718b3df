/*
 * Checks the one line of JSON that BuildTelemetryEventLine makes of an event: the order of its
 * keys, the optional id, the escaping of texts and the form of numbers. Most tests hand the line
 * to ParseLine, which checks its line end and gives back an ordered_json; that type holds keys in
 * the order they were written, so Keys can compare the order itself. Texts that no literal can
 * spell are built from raw numbers with Units.
 */
#include "TelemetryEventLine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TextEncoding.h"

namespace {

using nlohmann::ordered_json;
using ZorvelUtilities::BuildTelemetryEventLine;

std::wstring Units(std::initializer_list<unsigned> units) {
    std::wstring text;
    for (const unsigned unit : units) {
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// Parses one line: it must end with exactly one '\n' and hold no other line end.
ordered_json ParseLine(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // find gives the first '\n', so a raw newline left unescaped inside a text fails here as well
    // as a second line end.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // Malformed JSON makes parse throw, which fails the calling test.
    return ordered_json::parse(line);
}

std::vector<std::string> Keys(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

TEST(TelemetryEventLineTest, SchemaAndKeyOrder) {
    // Given out of order on purpose: the line must hold a, b, printer_Id, the order of the map.
    PropertyMap properties{{L"printer_Id", L"zpid-1"}, {L"b", L"2"}, {L"a", L"1"}};
    MetricMap metrics{{L"pages", 3}, {L"duration", 1.25}};
    // The empty third argument is the id, and leaves no id key; std::nullopt as run event type is
    // written as null, and the key stays.
    const ordered_json print = ParseLine(BuildTelemetryEventLine(
        "2026-12-16T13:35:35.123Z", 1234, "", "Print", std::nullopt, properties, &metrics));
    EXPECT_EQ(Keys(print),
              (std::vector<std::string>{"time", "pid", "track", "runEventType", "properties", "metrics"}));
    EXPECT_EQ(print["time"], "2026-12-16T13:35:35.123Z");
    EXPECT_EQ(print["pid"], 1234);
    EXPECT_EQ(print["track"], "Print");
    EXPECT_TRUE(print["runEventType"].is_null());
    EXPECT_EQ(Keys(print["properties"]), (std::vector<std::string>{"a", "b", "printer_Id"}));
    EXPECT_EQ(print["properties"]["printer_Id"], "zpid-1");
    EXPECT_EQ(Keys(print["metrics"]), (std::vector<std::string>{"duration", "pages"}));
    EXPECT_EQ(print["metrics"]["pages"], 3.0);

    // A null metrics pointer still gives an empty object, so a reader finds "metrics" on such a
    // line too.
    const ordered_json run = ParseLine(BuildTelemetryEventLine("T", 7, "", "Run", 2, properties, nullptr));
    EXPECT_EQ(run["track"], "Run");
    EXPECT_EQ(run["runEventType"], 2);
    EXPECT_TRUE(run["metrics"].is_object());
    EXPECT_TRUE(run["metrics"].empty());

    // Type 0 is a real value and must come out as 0, not as the null that stands for no type.
    const ordered_json empty =
        ParseLine(BuildTelemetryEventLine("T", 7, "", "Pageview", 0, PropertyMap{}, nullptr));
    EXPECT_EQ(empty["runEventType"], 0);
    EXPECT_TRUE(empty["properties"].is_object() && empty["properties"].empty());
}

TEST(TelemetryEventLineTest, TheIdStandsRightAfterThePidWhenThereIsOne) {
    const struct {
        const char* m_Id;                 // id given (UTF-8)
        std::vector<std::string> m_Keys;  // keys of the line, in order
        const char* m_Written;            // the id read back; null: no id key
    } cases[] = {
        {"", {"time", "pid", "track", "runEventType", "properties", "metrics"}, nullptr},
        {"20261216T133535120-1234-1",
         {"time", "pid", "id", "track", "runEventType", "properties", "metrics"},
         "20261216T133535120-1234-1"},
        {"q\"b\\s\n\xc3\xa4",
         {"time", "pid", "id", "track", "runEventType", "properties", "metrics"},
         "q\"b\\s\n\xc3\xa4"},
    };
    // A property may be called id as well; being nested under "properties", it must neither
    // replace the event's id nor move.
    const PropertyMap properties{{L"id", L"a property of that name stays where it is"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Id);
        const ordered_json line =
            ParseLine(BuildTelemetryEventLine("T", 7, c.m_Id, "Run", 1, properties, nullptr));
        EXPECT_EQ(Keys(line), c.m_Keys);
        if (c.m_Written != nullptr) {
            EXPECT_EQ(line["id"], c.m_Written);
        }
        EXPECT_EQ(line["properties"]["id"], "a property of that name stays where it is");
    }
}

TEST(TelemetryEventLineTest, TextsComeBackExactly) {
    // The text with a NUL inside is given its length, 9 (3 + 1 + 5), as a conversion from the bare
    // literal would stop at the NUL.
    const std::vector<std::wstring> texts = {
        L"",
        L"plain",
        L"with \"quotes\" and \\backslashes\\ and /slash",
        L"line\nbreak\rreturn\ttab\bback\fform",
        std::wstring(L"nul\0after", 9),
        L"\x01\x1f\x7f",
        L"Z\u00f6rvel \u6587\u5b57 \u2028\u2029 \uffff",
        L"emoji \U0001F600 and \U0010FFFF",
        L"{\"json\":[1,2]}",
    };
    PropertyMap properties;
    // Each text serves as value and as part of its key, so both go through the escaping; the
    // number keeps keys apart, as in "plain#1".
    for (std::size_t i = 0; i < texts.size(); ++i) {
        properties[texts[i] + L"#" + std::to_wstring(i)] = texts[i];
    }
    const ordered_json parsed =
        ParseLine(BuildTelemetryEventLine("T", 1, "", "Print", std::nullopt, properties, nullptr));
    // Must hold before the loop below, which advances item in step with the map and does not check
    // for its end.
    ASSERT_EQ(parsed["properties"].size(), properties.size());
    auto item = parsed["properties"].items().begin();
    for (const auto& [key, value] : properties) {  // same texts, in the map's order
        EXPECT_EQ(item.key(), ZorvelUtilities::ToUtf8(key));
        EXPECT_EQ(item.value().get<std::string>(), ZorvelUtilities::ToUtf8(value));
        ++item;
    }
}

// U+1F600 is 0xD83D 0xDE00 in UTF-16, and 0xD83D is below 0xE000, so it comes before U+E000
// although its code point is higher. The values name the code points, so a failure shows the order
// found.
TEST(TelemetryEventLineTest, KeysInUtf16OrderWithSupplementaryBeforePrivateUse) {
    PropertyMap properties{
        {L"\ue000", L"e000"}, {L"\U0001F600", L"1f600"}, {L"\uffff", L"ffff"}, {L"z", L"z"}};
    const ordered_json parsed = ParseLine(BuildTelemetryEventLine("T", 1, "", "Run", 3, properties, nullptr));
    std::vector<std::string> values;
    for (const auto& item : parsed["properties"].items()) {
        values.push_back(item.value());
    }
    EXPECT_EQ(values, (std::vector<std::string>{"z", "1f600", "e000", "ffff"}));
}

TEST(TelemetryEventLineTest, LoneSurrogatesBecomeEscapes) {
    PropertyMap properties{{Units({'k', 0xD800}), Units({0xDC01, 'v'})},
                           {L"pair", Units({0xD83D, 0xDE00})}};  // a pair held as two units: one character
    const std::string line = BuildTelemetryEventLine("T", 1, "", "Print", std::nullopt, properties, nullptr);
    EXPECT_NE(line.find(R"("k\ud800":"\udc01v")"), std::string::npos) << line;
    EXPECT_NE(line.find("\"pair\":\"\xf0\x9f\x98\x80\""), std::string::npos) << line;
    // The line is otherwise valid JSON: with the escapes swapped for U+FFFD a strict parser reads it.
    std::string substituted = line;
    // If an escape is not in the line, find gives npos and replace throws, so the test cannot go
    // on with an unchanged line.
    for (const std::string escape : {R"(\ud800)", R"(\udc01)"}) {
        substituted.replace(substituted.find(escape), escape.size(), R"(\ufffd)");
    }
    const ordered_json parsed = ParseLine(substituted);
    EXPECT_EQ(parsed["properties"]["k\xef\xbf\xbd"], "\xef\xbf\xbdv");
    EXPECT_EQ(parsed["properties"]["pair"], "\xf0\x9f\x98\x80");
}

TEST(TelemetryEventLineTest, MetricsRoundTripAndNonFiniteOnesAreStrings) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal is already
    // 9007199254740992 here, and that is what must come back.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -2.5,
                             0.1,
                             1.0 / 3.0,
                             123456789012345678.0,
                             9007199254740993.0,
                             1e300,
                             -1e-300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min()};
    MetricMap metrics;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        metrics[L"m" + std::to_wstring(100 + i)] = values[i];
    }
    // JSON has no number for NaN or the infinities, so these three must arrive as strings.
    metrics[L"nan"] = std::numeric_limits<double>::quiet_NaN();
    metrics[L"pinf"] = std::numeric_limits<double>::infinity();
    metrics[L"ninf"] = -std::numeric_limits<double>::infinity();
    const ordered_json parsed =
        ParseLine(BuildTelemetryEventLine("T", 1, "", "Print", std::nullopt, {}, &metrics));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const ordered_json& value = parsed["metrics"]["m" + std::to_string(100 + i)];
        ASSERT_TRUE(value.is_number()) << i;
        // Compared exactly, with no tolerance: the digits written must be enough to give back the
        // same double, down to the smallest denormal.
        EXPECT_EQ(value.get<double>(), values[i]) << i;
        // Needed for -0.0, which equals 0.0 in the comparison above.
        EXPECT_EQ(std::signbit(value.get<double>()), std::signbit(values[i])) << i;
    }
    EXPECT_EQ(parsed["metrics"]["nan"], "NaN");
    EXPECT_EQ(parsed["metrics"]["pinf"], "Infinity");
    EXPECT_EQ(parsed["metrics"]["ninf"], "-Infinity");
}

}  // namespace
