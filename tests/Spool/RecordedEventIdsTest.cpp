#include "RecordedEventIds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "TextEncoding.h"

namespace {

struct LineCase {
    const char* m_Name;   // what the events file holds
    std::string m_Bytes;  // its bytes
    bool m_Found;         // whether id "e-1" counts as recorded
};

const std::string kWhole =
    R"({"time":"2026-12-16T13:35:35.123Z","pid":42,"id":"e-1","track":"Run","runEventType":0,)"
    R"("properties":{"a":"}}"},"metrics":{}})";

TEST(RecordedEventIdsTest, OnlyAWholeLineWithTheIdCounts) {
    const LineCase cases[] = {
        {"a whole line", kWhole + "\n", true},
        {"a whole line among others", "{\"x\":1}\n" + kWhole + "\n{\"y\":2}\n", true},
        {"a whole line ended by CR LF", kWhole + "\r\n", true},
        {"the last line without its line end", "{\"x\":1}\n" + kWhole, false},
        {"a line torn after the id, then the next", kWhole.substr(0, 80) + "\n{\"x\":1}\n", false},
        {"a line torn inside a text that looks like an end", kWhole.substr(0, kWhole.find("}}\"") + 2) + "\n",
         false},
        {"another id",
         R"({"time":"T","pid":42,"id":"e-10","track":"Run","properties":{},"metrics":{}})"
         "\n",
         false},
        {"a property named id",
         R"({"time":"T","pid":42,"track":"Run","properties":{"id":"e-1"},"metrics":{}})"
         "\n",
         false},
        {"no id at all",
         R"({"time":"T","pid":42,"track":"Run","properties":{},"metrics":{}})"
         "\n",
         false},
        {"an empty file", "", false},
    };
    const TempDir folder;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const std::string path = folder.Path() + "/events.jsonl";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.m_Bytes;
        const auto found = FindRecordedEventIds(ZorvelUtilities::FromUtf8(path), {"e-1", "e-2"});
        EXPECT_EQ(found.count("e-1"), c.m_Found ? 1u : 0u);
        EXPECT_EQ(found.count("e-2"), 0u);
    }
    EXPECT_TRUE(
        FindRecordedEventIds(ZorvelUtilities::FromUtf8(folder.Path() + "/missing.jsonl"), {"e-1"}).empty());
}

}  // namespace
