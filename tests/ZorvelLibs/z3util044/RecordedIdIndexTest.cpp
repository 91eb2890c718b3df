// The idempotent append: AppendToFile with an index of recorded ids, within one process (an index
// stands for the appender of one process). Between real processes: TelemetryUtilTest.
#include "RecordedIdIndex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "AppendFile.h"
#include "FileRotation.h"
#include "TestTempFolder.h"
#include "UnopenableFile.h"
#include "UtcTimestamp.h"

namespace fs = std::filesystem;
using ZorvelUtilities::AppendOptions;
using ZorvelUtilities::AppendResult;
using ZorvelUtilities::EventIdTime;
using ZorvelUtilities::FileRotation;
using ZorvelUtilities::RecordedIdIndex;
using TimePoint = RecordedIdIndex::TimePoint;

namespace {

constexpr std::size_t kTimeStampAt = 9;  // {"time":"<24 characters>"

std::string EventLine(TimePoint time, const std::string& id, std::size_t padBytes = 0) {
    return R"({"time":")" + ZorvelUtilities::FormatUtcTimestamp(time) + R"(","pid":7,"id":")" + id +
           R"(","track":"Print","runEventType":null,"properties":{"pad":")" + std::string(padBytes, 'x') +
           R"("},"metrics":{}})" + "\n";
}

// Appends the line of `id` as the recorder does: under the lock, looked for first, stamped with the
// time of the write.
AppendResult Record(RecordedIdIndex& index, const fs::path& file, const std::string& id,
                    std::optional<TimePoint> idTime, const FileRotation& rotation = {},
                    std::size_t padBytes = 0) {
    AppendOptions options;
    options.m_TimeStampAt = kTimeStampAt;
    options.m_Rotation = rotation;
    options.m_pRecordedIds = &index;
    options.m_Id = id;
    options.m_IdTime = idTime;
    // The time written here is a stand-in: the appender takes it anew.
    return AppendToFile(WidePath(file), EventLine(TimePoint(), id, padBytes), options);
}

// How many whole lines of the chain (the file and its rotated ones) carry `id`.
int LinesOf(const fs::path& file, const std::string& id) {
    int count = 0;
    for (const fs::path& part : FileAndItsRotations(file)) {
        for (const std::string& line : ReadLines(part)) {
            count += line.find(R"("id":")" + id + R"(")") != std::string::npos ? 1 : 0;
        }
    }
    return count;
}

struct LineCase {
    const char* m_Name;    // what the file holds
    std::string m_Before;  // its bytes
    bool m_bStands;        // a line of id "e-1" stands in it
};

// Only a whole line whose own id is the one looked for counts: a torn line, a property that happens
// to be called "id", or an id that merely begins the same, does not.
TEST(RecordedIdIndexTest, OnlyAWholeLineOfTheSameIdStands) {
    const TimePoint now = std::chrono::system_clock::now();
    const std::string whole = EventLine(now, "e-1");
    const LineCase cases[] = {
        {"a whole line", "a\n" + whole + "b\n", true},
        {"a whole line ended by CR LF", whole.substr(0, whole.size() - 1) + "\r\n", true},
        {"a whole line at the very end, without its line end", whole.substr(0, whole.size() - 1), true},
        {"a line torn before its end", whole.substr(0, whole.size() - 20), false},
        {"another id that begins the same", EventLine(now, "e-10"), false},
        {"an id among the properties only",
         R"({"time":"2026-12-16T13:35:35.123Z","pid":7,"track":"Print","runEventType":null,"properties":{"a":"1","id":"e-1"},"metrics":{}})"
         "\n",
         false},
        {"nothing", "", false},
    };
    TestTempFolder folder;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const fs::path file = folder.Path() / (std::string(c.m_Name) + ".jsonl");
        std::ofstream(file, std::ios::binary) << c.m_Before;
        RecordedIdIndex index(WidePath(file));
        const AppendResult result = Record(index, file, "e-1", now);
        EXPECT_TRUE(result) << result.m_Error;
        EXPECT_EQ(result.m_bStood, c.m_bStands);
        const std::string afterFirst = ReadBytes(file);
        if (c.m_bStands) {
            EXPECT_EQ(afterFirst, c.m_Before) << "nothing written";
        } else {
            EXPECT_NE(ReadLines(file).back().find(R"("id":"e-1")"), std::string::npos) << afterFirst;
        }
        // Asked again, the index remembers its own line.
        EXPECT_TRUE(Record(index, file, "e-1", now).m_bStood);
        EXPECT_EQ(ReadBytes(file), afterFirst);
    }
}

// Two appenders (two processes' indexes) on one file with a small bound: each finds what the other
// wrote since its last look, also after rotations have moved the file it read last to ".1" and on,
// until the line has left the kept files (the horizon: then it is written again).
TEST(RecordedIdIndexTest, AnotherAppendersLinesAreFoundWhereverRotationsMovedThem) {
    TestTempFolder folder;
    const fs::path file = folder.Path() / "events.jsonl";
    const FileRotation rotation{FileRotation::kSmallestMaxBytes, 3};
    constexpr std::size_t kPad = 3000;  // five lines to a file
    const TimePoint now = std::chrono::system_clock::now();
    RecordedIdIndex first(WidePath(file));
    RecordedIdIndex second(WidePath(file));

    ASSERT_TRUE(Record(second, file, "b-0", now, rotation, kPad));
    for (int i = 0; i < 12; ++i) {  // two rotations and more
        const AppendResult result = Record(first, file, "a-" + std::to_string(i), now, rotation, kPad);
        ASSERT_TRUE(result) << result.m_Error;
        ASSERT_FALSE(result.m_bStood);
    }
    ASSERT_TRUE(fs::exists(file.string() + ".2"));
    for (const std::string id : {"a-0", "a-6", "a-11", "b-0"}) {
        SCOPED_TRACE(id);
        const AppendResult result = Record(second, file, id, now, rotation, kPad);
        EXPECT_TRUE(result) << result.m_Error;
        EXPECT_TRUE(result.m_bStood);
        EXPECT_EQ(LinesOf(file, id), 1);
    }
    // The first appender in turn finds what the second wrote meanwhile, and its old line b-0.
    ASSERT_TRUE(Record(second, file, "b-1", now, rotation, kPad));
    EXPECT_TRUE(Record(first, file, "b-1", now, rotation, kPad).m_bStood);
    EXPECT_TRUE(Record(first, file, "b-0", now, rotation, kPad).m_bStood);

    // Past the keep count a line is gone, and its event is recorded again.
    for (int i = 12; i < 40; ++i) {
        ASSERT_TRUE(Record(first, file, "a-" + std::to_string(i), now, rotation, kPad));
    }
    ASSERT_EQ(LinesOf(file, "a-0"), 0);
    const AppendResult again = Record(second, file, "a-0", now, rotation, kPad);
    EXPECT_TRUE(again);
    EXPECT_FALSE(again.m_bStood);
    EXPECT_EQ(LinesOf(file, "a-0"), 1);
    EXPECT_TRUE(Record(second, file, "a-39", now, rotation, kPad).m_bStood);
}

struct BackCase {
    const char* m_Name;                 // the id
    std::optional<TimePoint> m_IdTime;  // its own time
    bool m_bFindsOldLine;               // the line written two hours before now is found
    bool m_bFindsOlderFile;             // the line in .1, last written three hours before now
};

// A fresh appender reads back only as far as the id's time allows (less the clock's slack): a line
// is never older than the id it carries. A file last written before that time is not opened.
TEST(RecordedIdIndexTest, AFirstLookReadsBackAsFarAsTheIdsTimeAllows) {
    const TimePoint now = std::chrono::system_clock::now();
    const TimePoint twoHoursAgo = now - std::chrono::hours(2);
    const TimePoint threeHoursAgo = now - std::chrono::hours(3);
    const BackCase cases[] = {
        {"an id of now", now, false, false},
        {"an id of two hours ago", twoHoursAgo, true, false},
        {"an id of three hours ago", threeHoursAgo - std::chrono::seconds(1), true, true},
        {"an id without a time", std::nullopt, true, true},
    };
    for (const BackCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        TestTempFolder folder;
        const fs::path file = folder.Path() / "events.jsonl";
        const fs::path older = file.string() + ".1";
        std::ofstream(older, std::ios::binary) << EventLine(threeHoursAgo, "in-older");
        fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(3));
        std::string before = EventLine(twoHoursAgo, "old") + EventLine(twoHoursAgo, "old-2");
        for (int i = 0; i < 2000; ++i) {  // more than one piece of reading
            before += EventLine(now - std::chrono::seconds(30), "recent-" + std::to_string(i));
        }
        std::ofstream(file, std::ios::binary) << before;

        RecordedIdIndex index(WidePath(file));
        EXPECT_TRUE(Record(index, file, "recent-7", c.m_IdTime).m_bStood) << "a recent line is always read";
        EXPECT_EQ(Record(index, file, "old", c.m_IdTime).m_bStood, c.m_bFindsOldLine);
        EXPECT_EQ(Record(index, file, "in-older", c.m_IdTime).m_bStood, c.m_bFindsOlderFile);
        // An older id later on makes it read further back.
        EXPECT_TRUE(Record(index, file, "old-2", twoHoursAgo).m_bStood);
    }
}

TEST(RecordedIdIndexTest, TheLinesTimeIsTakenAtTheWrite) {
    TestTempFolder folder;
    const fs::path file = folder.Path() / "events.jsonl";
    RecordedIdIndex index(WidePath(file));
    const std::string before = ZorvelUtilities::CurrentUtcTimestamp();
    ASSERT_TRUE(Record(index, file, "e-1", std::chrono::system_clock::now()));
    const std::string after = ZorvelUtilities::CurrentUtcTimestamp();
    const std::string line = ReadBytes(file);
    const std::string written = line.substr(kTimeStampAt, 24);
    EXPECT_LE(before, written);
    EXPECT_GE(after, written);
    EXPECT_EQ(line.substr(kTimeStampAt + 24), EventLine(TimePoint(), "e-1").substr(kTimeStampAt + 24));
}

// A rotated file that cannot be read may hold the line: nothing is written, and the error says why.
TEST(RecordedIdIndexTest, AKeptFileThatCannotBeReadStopsTheAppend) {
    TestTempFolder folder;
    const fs::path file = folder.Path() / "events.jsonl";
    std::ofstream(file, std::ios::binary) << EventLine(std::chrono::system_clock::now(), "other");
    const UnopenableFile unreadable(WidePath(file.string() + ".1"));
    ASSERT_TRUE(unreadable.IsReady());
    RecordedIdIndex index(WidePath(file));
    const AppendResult result = Record(index, file, "e-1", std::nullopt);
    EXPECT_NE(result.m_Error, 0u);
    EXPECT_FALSE(result.m_bStood);
    EXPECT_EQ(ReadLines(file).size(), 1u) << "nothing written";
}

TEST(RecordedIdIndexTest, TheTimeOfAnIdIsItsLeadingStamp) {
    using namespace std::chrono;
    const TimePoint expected =
        sys_days(year(2026) / December / 16) + hours(13) + minutes(35) + seconds(35) + milliseconds(123);
    EXPECT_EQ(EventIdTime("20261216T133535123-4242-17"), expected);
    EXPECT_EQ(EventIdTime("20261216T133535123-4242-h0000abcd"), expected);
    EXPECT_EQ(EventIdTime("20261316T133535123-4242-17"), std::nullopt);  // no 13th month
    EXPECT_EQ(EventIdTime("x0261216T133535123-4242-17"), std::nullopt);
    EXPECT_EQ(EventIdTime("20261216T1335"), std::nullopt);
    EXPECT_EQ(EventIdTime(""), std::nullopt);
}

}  // namespace
