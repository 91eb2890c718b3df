/*
 * Runs FindRecordedEventIds on events files written into a temporary folder and checks which of
 * the wanted ids it reports as found, and with what error code. The first test varies the bytes of
 * a single file, the second makes a rotated file fail to open, and the third varies the age of the
 * rotated files. An id that is merely absent leaves the error at 0, so callers can tell "not
 * recorded" from "could not look".
 */
#include "RecordedEventIds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "TextEncoding.h"
#include "UnopenableFile.h"

namespace {

// The earliest time the clock can express: no file counts as last written before it, so age does
// not end a search that is given this limit.
constexpr auto kAnyTime = std::chrono::system_clock::time_point::min();

struct LineCase {
    const char* m_Name;   // what the events file holds
    std::string m_Bytes;  // its bytes
    bool m_Found;         // whether id "e-1" counts as recorded
};

// The property value is itself "}}", the same two characters that close the line, so a cut just
// behind them looks like a finished line until the quotes are taken into account.
const std::string kWhole =
    R"({"time":"2026-12-16T13:35:35.123Z","pid":42,"id":"e-1","track":"Run","runEventType":0,)"
    R"("properties":{"a":"}}"},"metrics":{}})";

TEST(RecordedEventIdsTest, OnlyAWholeLineWithTheIdCounts) {
    // The id ends at character 54, so the cut at 80 keeps it whole and stops inside
    // "runEventType": having the id is not enough. "e-10" guards against matching a mere prefix,
    // and the id inside "properties" against matching at the wrong depth.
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
        // Binary mode keeps the line ends as given; text mode on Windows would turn "\n" into CR
        // LF and blur the cases. The temporary stream closes at the end of this statement, so the
        // bytes are in the file before the search opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.m_Bytes;
        // "e-2" stands in none of the cases, so the search also has to report a partial result
        // without an error.
        const RecordedEventIds search =
            FindRecordedEventIds(ZorvelUtilities::FromUtf8(path), {"e-1", "e-2"}, kAnyTime);
        EXPECT_EQ(search.m_Found.count("e-1"), c.m_Found ? 1u : 0u);
        EXPECT_EQ(search.m_Found.count("e-2"), 0u);
        EXPECT_EQ(search.m_Error, 0u);
    }
    const RecordedEventIds missing =
        FindRecordedEventIds(ZorvelUtilities::FromUtf8(folder.Path() + "/missing.jsonl"), {"e-1"}, kAnyTime);
    EXPECT_TRUE(missing.m_Found.empty());
    EXPECT_EQ(missing.m_Error, 0u) << "a missing file holds none, and that is no failure";
}

// A file that had to be searched and could not be opened is reported, so that an id not found in
// the others is not taken for one never recorded; the ids found elsewhere still count.
TEST(RecordedEventIdsTest, AFileThatCannotBeOpenedIsReported) {
    const TempDir folder;
    const std::string events = folder.Path() + "/events.jsonl";
    std::ofstream(events, std::ios::binary) << kWhole << "\n";
    // Takes the name of the first rotated file and has to live through both searches below, as the
    // second one proves something only while opening this file would still fail.
    const UnopenableFile rotated(ZorvelUtilities::FromUtf8(events + ".1"));
    ASSERT_TRUE(rotated.IsReady());

    // "e-2" is not in the events file, which forces the search on to ".1"; asking for "e-1" alone,
    // as below, ends before it.
    const RecordedEventIds search =
        FindRecordedEventIds(ZorvelUtilities::FromUtf8(events), {"e-1", "e-2"}, kAnyTime);
    EXPECT_EQ(search.m_Found, std::unordered_set<std::string>{"e-1"});
    EXPECT_NE(search.m_Error, 0u);
    EXPECT_EQ(FindRecordedEventIds(ZorvelUtilities::FromUtf8(events), {"e-1"}, kAnyTime).m_Error, 0u)
        << "once every id is found, the files behind are not opened";
}

// The rotated files are searched newest first, past a missing name, up to the first one last
// written before the given time, and no further: the files behind it are older still.
TEST(RecordedEventIdsTest, RotatedFilesAreSearchedBackToTheGivenTime) {
    namespace fs = std::filesystem;
    const TempDir folder;
    const std::string events = folder.Path() + "/events.jsonl";
    const auto line = [](const std::string& id) {
        return R"({"time":"T","pid":1,"id":")" + id +
               R"(","track":"Run","properties":{},"metrics":{}})"
               "\n";
    };
    // The age is set after the stream has closed, since a later write would renew the file time.
    // It is counted back from now on the file clock, while the search limit is counted from now on
    // the system clock, so the two clocks need not share an epoch.
    const auto write = [](const std::string& path, const std::string& bytes, std::chrono::hours age) {
        std::ofstream(path, std::ios::binary) << bytes;
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    };
    write(events, line("e-1"), std::chrono::hours(0));
    write(events + ".1", line("e-2"), std::chrono::hours(1));
    write(events + ".3", line("e-3"), std::chrono::hours(2));  // ".2" is missing
    write(events + ".4", line("e-4"), std::chrono::hours(4));
    write(events + ".5", line("e-5"), std::chrono::hours(0));  // not met: ".4" is older than wanted

    // With a limit of 3 hours, the ages 0, 1 and 2 are searched and the age 4 ends the search.
    // "e-4" stays unfound because the file that ends it is not read either, and "e-5" because the
    // search stops there instead of skipping one old file. The hour between each age and the limit
    // keeps a slow run from changing the outcome.
    const RecordedEventIds search =
        FindRecordedEventIds(ZorvelUtilities::FromUtf8(events), {"e-1", "e-2", "e-3", "e-4", "e-5"},
                             std::chrono::system_clock::now() - std::chrono::hours(3));
    EXPECT_EQ(search.m_Found, (std::unordered_set<std::string>{"e-1", "e-2", "e-3"}));
    EXPECT_EQ(search.m_Error, 0u);
    // A limit one hour ahead makes even the file just written too old, which shows that the events
    // file itself is held to the limit, not just the rotated ones.
    EXPECT_EQ(FindRecordedEventIds(ZorvelUtilities::FromUtf8(events), {"e-1", "e-2"},
                                   std::chrono::system_clock::now() + std::chrono::hours(1))
                  .m_Found,
              std::unordered_set<std::string>{})
        << "an events file last written before the time holds none, and neither do the older ones";
}

}  // namespace
