#include "TelemetrySwitch.h"
#include "TelemetryUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildModes.h"
#include "Environment.h"
#include "ProcessIdentity.h"
#include "TelemetryError.h"
#include "TelemetryEventIdScope.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"
#include "TestTempFolder.h"
#include "TextEncoding.h"
#include "UtcTimestamp.h"
#include "ZorvelUtilities.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Holds a quote, a backslash, a newline, a control character and a supplementary character, so the
// lines written at the same time also need escaping; an unescaped newline would break one event
// into two lines.
const wchar_t kChildText[] = L"q\"uote\\back\nline\x01 \U0001F600";  // what every child event carries

// A variable with no value counts as 0, so a parent sets just those its case needs. Text that does
// not start with a number makes std::stoi throw.
int EnvironmentNumber(const wchar_t* name) {
    return std::stoi(ZorvelUtilities::ToUtf8(ZorvelUtilities::GetEnvironmentText(name).value_or(L"0")));
}

}  // namespace

int RunEventsChild() {
    const int index = EnvironmentNumber(L"Z3UTIL_TEST_INDEX");
    const int count = EnvironmentNumber(L"Z3UTIL_TEST_COUNT");
    // Z3UTIL_TEST_POLICY_ONLY=1: recorded as a master records events that other processes handed it.
    std::optional<ZorvelUtilities::PolicySwitchScope> policyOnly;
    if (EnvironmentNumber(L"Z3UTIL_TEST_POLICY_ONLY") == 1) {
        policyOnly.emplace();
    }
    // Z3UTIL_TEST_SHARED_IDS=<time>: every child records its events under the same ids,
    // "<time>-shared-<seq>", as processes that were handed the same events would.
    const std::string sharedIds =
        ZorvelUtilities::ToUtf8(ZorvelUtilities::GetEnvironmentText(L"Z3UTIL_TEST_SHARED_IDS").value_or(L""));
    TelemetryUtil telemetry;
    for (int seq = 0; seq < count; ++seq) {
        std::optional<ZorvelUtilities::TelemetryEventIdScope> idScope;
        if (!sharedIds.empty()) {
            idScope.emplace(sharedIds + "-shared-" + std::to_string(seq));
        }
        PropertyMap properties{
            {L"child", std::to_wstring(index)}, {L"seq", std::to_wstring(seq)}, {L"text", kChildText}};
        if (seq % 50 == 0) {
            properties[L"big"] = std::wstring(6000, L'x');  // longer than a pipe's atomic write
        }
        MetricMap metrics{{L"seq", seq}};
        if (!telemetry.TrackPrintEvent(properties, metrics)) {
            return 3;
        }
        if (const CZString warning = ZorvelUtilities::TakeTelemetryFileWarning(); !warning.IsEmpty()) {
            std::ofstream(
                PathFromWide(ZorvelUtilities::GetEnvironmentText(L"Z3UTIL_TEST_WARNINGS").value_or(L"")),
                std::ios::binary | std::ios::app)
                << ZorvelUtilities::ToUtf8(warning.Str()) << "\n";
        }
    }
    return 0;
}

namespace {

// googletest makes a new fixture object for each test, so no test finds the files of another.
class TelemetryUtilTest : public ::testing::Test {
protected:
    TestTempFolder m_Folder;  // this test's files
};

TEST_F(TelemetryUtilTest, EachTrackCallAppendsOneLineToTheNamedFile) {
    // Two folders of this path do not exist yet and one has a name outside ASCII, so the first
    // track call has to create them.
    const fs::path events = m_Folder.Path() / u8"new folder \u00fc" / "deeper" / "events.jsonl";
    ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", WidePath(events).c_str());
    TelemetryUtil telemetry;
    PropertyMap properties{{L"printer_Id", L"zpid-x"}, {L"app", L"Driver \u00e9"}};
    MetricMap metrics{{L"pages", 12}, {L"duration", 0.5}};
    // The times before and after enclose those of the events. They are compared as text, which
    // follows time only while the timestamps have a fixed width and run from year down to
    // fraction.
    const std::string before = ZorvelUtilities::CurrentUtcTimestamp();
    EXPECT_TRUE(telemetry.TrackPrintEvent(properties, metrics));
    EXPECT_TRUE(telemetry.TrackPageviewEvent(properties, RunEventType_V3));
    EXPECT_TRUE(telemetry.TrackRunEvent(properties, RunEventType_DefaultEvent));
    const std::string after = ZorvelUtilities::CurrentUtcTimestamp();

    const std::vector<std::string> lines = ReadLines(events);
    ASSERT_EQ(lines.size(), 3u);
    // A print event has no run event type, hence null, and is the one of the three given metrics.
    // RunEventType_V3 is written as 0 and RunEventType_DefaultEvent as 3.
    const struct {
        const char* m_Track;    // track written
        json m_RunEventType;    // run event type written
        std::size_t m_Metrics;  // metrics written
    } expected[] = {{"Print", nullptr, 2}, {"Pageview", 0, 0}, {"Run", 3, 0}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json event = json::parse(lines[i]);
        EXPECT_EQ(event["track"], expected[i].m_Track);
        EXPECT_EQ(event["runEventType"], expected[i].m_RunEventType);
        EXPECT_EQ(event["pid"], ZorvelUtilities::CurrentProcessNumber());
        // A plain json sorts its keys, so this compares content and not order.
        EXPECT_EQ(event["properties"], json({{"printer_Id", "zpid-x"}, {"app", "Driver \xc3\xa9"}}));
        EXPECT_EQ(event["metrics"].size(), expected[i].m_Metrics);
        const std::string time = event["time"];
        EXPECT_LE(before, time);
        EXPECT_LE(time, after);
    }
    EXPECT_EQ(json::parse(lines[0])["metrics"], json({{"pages", 12}, {"duration", 0.5}}));
}

TEST_F(TelemetryUtilTest, AppendsAfterWhatTheFileHolds) {
    const fs::path events = m_Folder.Path() / "events.jsonl";
    // The temporary stream is closed at the end of this statement, so the earlier line is in the
    // file before the track call opens it.
    std::ofstream(events, std::ios::binary) << "{\"earlier\":1}\n";
    ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", WidePath(events).c_str());
    PropertyMap properties;
    // RunEventType_AutoRun is written as 1, checked on the second line below.
    EXPECT_TRUE(TelemetryUtil().TrackRunEvent(properties, RunEventType_AutoRun));
    const std::vector<std::string> lines = ReadLines(events);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"earlier\":1}");
    EXPECT_EQ(json::parse(lines[1])["runEventType"], 1);
}

TEST_F(TelemetryUtilTest, NoPathOrAnUnwritableOneWritesNothingAndReportsFalse) {
    const fs::path plainFile = m_Folder.Path() / "plain.txt";
    std::ofstream(plainFile, std::ios::binary) << "keep";
    const fs::path folder = m_Folder.Path() / "folder";
    fs::create_directories(folder);
    const std::wstring unwritable[] = {
        WidePath(folder),                              // a folder, not a file
        WidePath(plainFile / "sub" / "events.jsonl"),  // below a plain file
        WidePath(plainFile / "events.jsonl"),
    };
    PropertyMap properties{{L"k", L"v"}};
    MetricMap metrics{{L"m", 1}};
    for (const std::wstring& path : unwritable) {
        ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", path.c_str());
        TelemetryUtil telemetry;
        // Starts as true, so a call that throws before it assigns cannot pass for one that
        // returned false.
        bool written = true;
        EXPECT_NO_THROW(written = telemetry.TrackPrintEvent(properties, metrics));
        EXPECT_FALSE(written) << ZorvelUtilities::ToUtf8(path);
        EXPECT_NO_THROW(written = telemetry.TrackRunEvent(properties, RunEventType_V3));
        EXPECT_FALSE(written) << ZorvelUtilities::ToUtf8(path);
        // Read right after the second failed call, before another track call can change it.
        const unsigned long dwError = ZorvelUtilities::LastTelemetryError();
        EXPECT_NE(dwError, 0u) << ZorvelUtilities::ToUtf8(path);
        // The text must be the one that belongs to the code, and the code one that has a text of
        // its own.
        EXPECT_EQ(ZorvelUtilities::LastTelemetryErrorText().Str(),
                  ZorvelUtilities::FormatLastErrorDisplayString(dwError, true).Str());
        EXPECT_EQ(ZorvelUtilities::LastTelemetryErrorText().Str().find(L"Unknown error."), std::wstring::npos)
            << ZorvelUtilities::ToUtf8(ZorvelUtilities::LastTelemetryErrorText().Str());
    }
    // The failed calls must leave no trace: the plain file keeps its content and the folder stays
    // empty.
    EXPECT_EQ(ReadLines(plainFile), std::vector<std::string>{"keep"});
    EXPECT_TRUE(fs::is_empty(folder));

    // Neither the variable nor any per-user folder to fall back on (each target reads its own).
    ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", L"");
    ScopedEnvironmentVariable state(L"XDG_STATE_HOME", nullptr);
    ScopedEnvironmentVariable home(L"HOME", nullptr);
    ScopedEnvironmentVariable localAppData(L"LOCALAPPDATA", nullptr);
    TelemetryUtil telemetry;
    EXPECT_FALSE(telemetry.TrackPrintEvent(properties, metrics));
    EXPECT_FALSE(telemetry.TrackPageviewEvent(properties, RunEventType_V3));
    EXPECT_FALSE(telemetry.TrackRunEvent(properties, RunEventType_V3));
    // An empty Z3UTIL_TELEMETRY_FILE counts as no path at all; with nothing to fall back on, the
    // error names the missing variable and not a failed file operation.
    EXPECT_EQ(ZorvelUtilities::LastTelemetryError(), 203u) << "ERROR_ENVVAR_NOT_FOUND";
}

// Checks that the last error belongs to a thread: a failure here is neither seen nor cleared by
// another thread, and goes away with the next success on this one.
TEST_F(TelemetryUtilTest, TheLastErrorIsTheCallingThreadsOwnAndClearedBySuccess) {
    const fs::path folder = m_Folder.Path() / "folder";
    fs::create_directories(folder);
    const fs::path events = m_Folder.Path() / "events.jsonl";
    PropertyMap properties{{L"k", L"v"}};
    {
        // Limited to this block, so that the variable is set back before the good path is put in
        // its place.
        ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", WidePath(folder).c_str());
        EXPECT_FALSE(TelemetryUtil().TrackRunEvent(properties, RunEventType_V3));
    }
    const unsigned long dwFailure = ZorvelUtilities::LastTelemetryError();
    ASSERT_NE(dwFailure, 0u);

    ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", WidePath(events).c_str());
    // Starts at 1, so the 0 expected below can come only from the read inside the thread.
    unsigned long dwOtherThread = 1;
    std::thread other([&] {
        dwOtherThread = ZorvelUtilities::LastTelemetryError();  // a new thread starts clear
        // This call succeeds; if the error were shared by all threads, it would wipe out the
        // failure that this thread still has to see.
        TelemetryUtil().TrackRunEvent(properties, RunEventType_V3);
    });
    other.join();
    EXPECT_EQ(dwOtherThread, 0u);
    EXPECT_EQ(ZorvelUtilities::LastTelemetryError(), dwFailure) << "another thread's success is its own";

    EXPECT_TRUE(TelemetryUtil().TrackRunEvent(properties, RunEventType_V3));
    EXPECT_EQ(ZorvelUtilities::LastTelemetryError(), 0u);
    // One line from the other thread and one from this one; the failed call wrote none.
    EXPECT_EQ(ReadLines(events).size(), 2u);
}

TEST_F(TelemetryUtilTest, EventsRecordedInAnIdScopeCarryItsId) {
    const fs::path events = m_Folder.Path() / "events.jsonl";
    ScopedEnvironmentVariable file(L"Z3UTIL_TELEMETRY_FILE", WidePath(events).c_str());
    PropertyMap properties;
    MetricMap metrics;
    std::string otherThreadsId = "unset";
    {
        ZorvelUtilities::TelemetryEventIdScope outer("outer-1");
        EXPECT_TRUE(TelemetryUtil().TrackPrintEvent(properties, metrics));
        {
            ZorvelUtilities::TelemetryEventIdScope inner("inner-2");
            EXPECT_TRUE(TelemetryUtil().TrackPageviewEvent(properties, RunEventType_V3));
            std::thread other([&] {
                otherThreadsId = std::string(ZorvelUtilities::CurrentTelemetryEventId());
                TelemetryUtil().TrackRunEvent(properties, RunEventType_V3);
            });
            other.join();
        }
        // The outer id again: its event stands already, so nothing is written, and the call says so.
        EXPECT_TRUE(TelemetryUtil().TrackRunEvent(properties, RunEventType_AutoRun));
        EXPECT_TRUE(ZorvelUtilities::LastTelemetryEventStood());
        ZorvelUtilities::TelemetryEventIdScope empty("");
        EXPECT_TRUE(TelemetryUtil().TrackRunEvent(properties, RunEventType_AutoRun));
    }
    EXPECT_TRUE(TelemetryUtil().TrackRunEvent(properties, RunEventType_JobTracker));
    EXPECT_EQ(otherThreadsId, "");

    std::vector<json> ids;
    for (const std::string& line : ReadLines(events)) {
        const json event = json::parse(line);
        ids.push_back(event.contains("id") ? event["id"] : json());
    }
    EXPECT_FALSE(ZorvelUtilities::LastTelemetryEventStood());
    EXPECT_EQ(ids, (std::vector<json>{"outer-1", "inner-2", nullptr, nullptr, nullptr}));
}

// An m_Files of 0 means that the number is not fixed beforehand, as it depends on the size of the
// lines; the test then asks for more than three files.
struct ProcessesCase {
    const char* m_Name;         // what the case shows
    const wchar_t* m_MaxBytes;  // Z3UTIL_TELEMETRY_FILE_MAX_BYTES; nullptr: unset (the default bound)
    const wchar_t* m_Keep;      // Z3UTIL_TELEMETRY_FILE_KEEP; nullptr: unset
    int m_EventsEach;           // events per child
    std::size_t m_Files;        // files expected: the events file and its rotated ones
    bool m_bAllKept;            // every event is in the files; else the oldest are gone
};

// Eight processes append at once, past the bound or not: every line whole and in one file only,
// no file past the bound, the number of files as configured; what rotation drops is the oldest,
// so each child's events in the files are the last ones it recorded.
TEST(TelemetryUtilProcessesTest, EightProcessesAppendWholeLinesAcrossRotations) {
    constexpr int kChildren = 8;
    // 65536, which must stay the same number as the m_MaxBytes text of the cases.
    constexpr std::uint64_t kBound = 64 * 1024;
    const ProcessesCase cases[] = {
        {"within the default bound", nullptr, nullptr, 500, 1, true},
        // About 640 KB of lines (a 6,000-byte one in every 50): about ten files of 64 KiB.
        {"rotated, every file kept", L"65536", L"20", 250, 0, true},
        {"rotated, two kept", L"65536", L"2", 250, 3, false},
    };
    for (const ProcessesCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        TestTempFolder folder;
        const fs::path events = folder.Path() / "events.jsonl";
        std::vector<TestEnvironment> children;
        for (int index = 0; index < kChildren; ++index) {
            children.push_back({{L"Z3UTIL_TEST_CHILD", L"events"},
                                {L"Z3UTIL_TEST_INDEX", std::to_wstring(index)},
                                {L"Z3UTIL_TEST_COUNT", std::to_wstring(c.m_EventsEach)},
                                {L"Z3UTIL_TELEMETRY_FILE", WidePath(events)}});
            // m_Keep is read only along with a bound, so a case that sets m_MaxBytes must set
            // m_Keep too.
            if (c.m_MaxBytes != nullptr) {
                children.back().push_back({L"Z3UTIL_TELEMETRY_FILE_MAX_BYTES", c.m_MaxBytes});
                children.back().push_back({L"Z3UTIL_TELEMETRY_FILE_KEEP", c.m_Keep});
            }
        }
        // One exit code for each child: a 3 among them is a track call that failed in
        // RunEventsChild.
        EXPECT_EQ(RunSelfAsChildren(children, 240000), std::vector<int>(kChildren, 0));

        const std::vector<fs::path> files = FileAndItsRotations(events);
        if (c.m_Files != 0) {
            EXPECT_EQ(files.size(), c.m_Files);
        } else {
            EXPECT_GT(files.size(), 3u) << "the bound was passed several times";
        }
        // The files come oldest first, with the events file last and left out of this loop. Of
        // three files, index 0 must be events.jsonl.2 and index 1 events.jsonl.1.
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            EXPECT_EQ(files[i].filename().string(), "events.jsonl." + std::to_string(files.size() - 1 - i))
                << "rotated files are numbered from 1 without a gap";
        }

        // Read from the oldest file to the newest, so each child's numbers are in the order of
        // appending, also across a rotation.
        std::map<int, std::vector<int>> seqsByChild;  // in file order
        std::set<long long> pids;
        const std::string childText = ZorvelUtilities::ToUtf8(kChildText);
        std::size_t longestLine = 0;
        for (const fs::path& file : files) {
            // The bound can hold for every file because one line, at little more than 6,000 bytes,
            // is far smaller than it.
            if (c.m_MaxBytes != nullptr) {
                EXPECT_LE(fs::file_size(file), kBound) << file.filename().string();
            }
            for (const std::string& line : ReadLines(file)) {
                json event;
                // A line that was torn or mixed with that of another process does not parse. The
                // test stops there, as the checks below need the event.
                ASSERT_NO_THROW(event = json::parse(line)) << line.substr(0, 200);
                const int child = std::stoi(event["properties"]["child"].get<std::string>());
                const int seq = std::stoi(event["properties"]["seq"].get<std::string>());
                EXPECT_EQ(event["properties"]["text"], childText);
                EXPECT_EQ(event["properties"].contains("big"), seq % 50 == 0);
                EXPECT_EQ(event["metrics"]["seq"], seq);
                seqsByChild[child].push_back(seq);
                pids.insert(event["pid"].get<long long>());
                // One more for the '\n', which ReadLines leaves out but the file holds.
                longestLine = std::max(longestLine, line.size() + 1);
            }
        }
        // A file was rotated only when the next line would not fit.
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            // Which line came next is not known, so the longest one seen stands for it. If that
            // has 6,200 bytes, a rotated file must hold more than 59,336, as 65,536 - 6,200 =
            // 59,336.
            EXPECT_GT(fs::file_size(files[i]) + longestLine, kBound) << files[i].filename().string();
        }
        // Checked only when nothing was dropped, since rotation may have removed every line of a
        // child that finished early.
        if (c.m_bAllKept) {
            EXPECT_EQ(pids.size(), static_cast<std::size_t>(kChildren));
        }
        for (int child = 0; child < kChildren; ++child) {
            SCOPED_TRACE(child);
            // A child without any line gets an empty list here, so the loop covers all eight and
            // not just those found in the files.
            const std::vector<int>& seqs = seqsByChild[child];
            if (seqs.empty()) {
                EXPECT_FALSE(c.m_bAllKept);  // a child that ended early can have had all its lines dropped
                continue;
            }
            // Each child's events in append order, once each, none missing after the first kept.
            const int first = c.m_bAllKept ? 0 : seqs.front();
            // If the first number kept is 180 of 250 events, exactly 180 to 249 are expected. With
            // every event kept the list starts at 0, so a lost first event fails too.
            std::vector<int> expected;
            for (int seq = first; seq < c.m_EventsEach; ++seq) {
                expected.push_back(seq);
            }
            EXPECT_EQ(seqs, expected);
        }
    }
}

// Eight processes record the same events at once, under the same ids (as a writer and a master, or
// a take-over and a master, may both be handed one event), across rotations: each id stands once in
// the files, whichever process wrote it.
TEST(TelemetryUtilProcessesTest, ProcessesRecordingTheSameIdsLeaveOneLineOfEach) {
    constexpr int kChildren = 8;
    constexpr int kEvents = 200;
    TestTempFolder folder;
    const fs::path events = folder.Path() / "events.jsonl";
    std::vector<TestEnvironment> children;
    for (int index = 0; index < kChildren; ++index) {
        children.push_back({{L"Z3UTIL_TEST_CHILD", L"events"},
                            {L"Z3UTIL_TEST_INDEX", std::to_wstring(index)},
                            {L"Z3UTIL_TEST_COUNT", std::to_wstring(kEvents)},
                            {L"Z3UTIL_TEST_SHARED_IDS", L"20270104T120000000-1"},
                            {L"Z3UTIL_TELEMETRY_FILE", WidePath(events)},
                            // About 500 KB if every child wrote every line: rotated, every file kept.
                            {L"Z3UTIL_TELEMETRY_FILE_MAX_BYTES", L"65536"},
                            {L"Z3UTIL_TELEMETRY_FILE_KEEP", L"20"}});
    }
    EXPECT_EQ(RunSelfAsChildren(children, 240000), std::vector<int>(kChildren, 0));

    std::map<int, int> linesBySeq;
    for (const fs::path& file : FileAndItsRotations(events)) {
        for (const std::string& line : ReadLines(file)) {
            json event;
            ASSERT_NO_THROW(event = json::parse(line)) << line.substr(0, 200);
            const int seq = std::stoi(event["properties"]["seq"].get<std::string>());
            EXPECT_EQ(event["id"], "20270104T120000000-1-shared-" + std::to_string(seq));
            ++linesBySeq[seq];
        }
    }
    ASSERT_EQ(linesBySeq.size(), static_cast<std::size_t>(kEvents));
    for (const auto& [seq, lines] : linesBySeq) {
        EXPECT_EQ(lines, 1) << "seq " << seq;
    }
    EXPECT_GT(FileAndItsRotations(events).size(), 1u) << "the lines went across a rotation";
}

// A full events file whose rotation cannot be made (here a folder in the way of the name that the
// oldest kept file must move to; on Windows also a file that a reader holds open, AppendFileWindowsTest)
// takes every line all the same, and nothing kept is removed; the process is told why once, not once
// per event, so that its log says it once.
TEST(TelemetryUtilProcessesTest, AFullFileThatCannotBeRotatedTakesEveryLineAndIsSaidOnce) {
    // More than twice the bound of 16384 bytes, so the file stays full over many events and the
    // rotation is wanted again and again.
    constexpr int kEvents = 150;  // about 40 KB
    TestTempFolder folder;
    const fs::path events = folder.Path() / "events.jsonl";
    const fs::path warnings = folder.Path() / "warnings.txt";
    // With one file to keep, this one would have to make room by moving to events.jsonl.2, where
    // the folder stands.
    std::ofstream(folder.Path() / "events.jsonl.1", std::ios::binary) << "kept\n";
    fs::create_directories(folder.Path() / "events.jsonl.2");
    // The file inside matters: an empty folder could be taken away by a plain remove, and the
    // rotation would then go through.
    std::ofstream(folder.Path() / "events.jsonl.2" / "in the way", std::ios::binary) << "x";
    // Z3UTIL_TEST_INDEX is not set, so this child has the number 0.
    const TestEnvironment child = {{L"Z3UTIL_TEST_CHILD", L"events"},
                                   {L"Z3UTIL_TEST_COUNT", std::to_wstring(kEvents)},
                                   {L"Z3UTIL_TEST_WARNINGS", WidePath(warnings)},
                                   {L"Z3UTIL_TELEMETRY_FILE", WidePath(events)},
                                   {L"Z3UTIL_TELEMETRY_FILE_MAX_BYTES", L"16384"},
                                   {L"Z3UTIL_TELEMETRY_FILE_KEEP", L"1"}};
    EXPECT_EQ(RunSelfAsChildren({child}, 120000), std::vector<int>{0});

    EXPECT_GT(fs::file_size(events), 16384u) << "the file grew past its bound";
    EXPECT_EQ(ReadLines(events).size(), static_cast<std::size_t>(kEvents));
    EXPECT_EQ(ReadBytes(folder.Path() / "events.jsonl.1"), "kept\n");
    EXPECT_EQ(ReadBytes(folder.Path() / "events.jsonl.2" / "in the way"), "x");
    const std::vector<std::string> said = ReadLines(warnings);
    // The stop here protects the reads of said[0] below. More than one line would mean that the
    // warning was given again for later events.
    ASSERT_EQ(said.size(), 1u);
    // Only this start is compared word for word. Of the system's error text that follows, the test
    // asks just that it gives a number.
    const std::string expectedStart = "The events file is past its bound of 16384 bytes, as " +
                                      ZorvelUtilities::ToUtf8(WidePath(folder.Path() / "events.jsonl.2")) +
                                      " could not be removed: ";
    EXPECT_EQ(said[0].substr(0, expectedStart.size()), expectedStart) << said[0];
    EXPECT_NE(said[0].find("(error "), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("nothing kept was removed"), std::string::npos) << said[0];
}

struct PrinterIdCase {
    const wchar_t* m_Address;  // address given
    const wchar_t* m_Serial;   // serial number given
    const wchar_t* m_Dns;      // DNS name given (as the caller dots it)
    const wchar_t* m_Id;       // identity expected
    const wchar_t* m_Name;     // name expected
};

// The first two cases differ only in the serial number and have different identities. With a blank
// serial number and no DNS name the address is used. When all three are blank, the ideographic
// space U+3000 included, or the DNS name is just a dot, there is no identity.
TEST(GetPrinterIdTest, DocumentedIdentitiesAndNames) {
    // The values of docs/PRINTER_ID.md; they must never change, on either target.
    const PrinterIdCase cases[] = {
        {L"192.0.2.10", L"XK-2291-0042", L"printer-3.example.org.", L"zpid-60e1fd95577574e26d797a5f01a745f4",
         L"printer-3.example.org"},
        {L"192.0.2.10", L"", L"printer-3.example.org.", L"zpid-4cb908b5d37edd34fd8335ad3255d88f",
         L"printer-3.example.org"},
        {L"192.0.2.10", L" \t", L"", L"zpid-470851287ed1269bcf1e6737c158b57e", L""},
        {L"", L"", L"", L"", L""},
        {L" ", L"\t", L"\u3000", L"", L""},
        {L"", L"", L".", L"", L""},
    };
    for (const PrinterIdCase& c : cases) {
        // Both start with an old text, so a call that leaves an output alone instead of emptying
        // it is caught.
        CZString id(L"stale");
        CZString name(L"stale");
        TelemetryUtil().GetPrinterId(c.m_Address, c.m_Serial, c.m_Dns, id, name);
        EXPECT_EQ(id.Str(), c.m_Id) << "case " << (&c - cases);
        EXPECT_EQ(name.Str(), c.m_Name) << "case " << (&c - cases);
    }
}

TEST(GetPrinterIdTest, IdentityFollowsTheStrongestSourceAndHidesIt) {
    // Gives the identity as a function of the three inputs; the name is dropped, as it has a test
    // of its own.
    const auto idOf = [](const wchar_t* address, const wchar_t* serial, const wchar_t* dns) {
        CZString id;
        CZString name;
        TelemetryUtil().GetPrinterId(address, serial, dns, id, name);
        return id.Str();
    };
    const std::wstring bySerial = idOf(L"192.0.2.10", L"XK-2291-0042", L"printer-3.example.org.");
    EXPECT_TRUE(std::regex_match(ZorvelUtilities::ToUtf8(bySerial), std::regex("zpid-[0-9a-f]{32}")));
    // Neither the address nor the serial number may be readable in the identity.
    EXPECT_EQ(bySerial.find(L"192.0.2.10"), std::wstring::npos);
    EXPECT_EQ(bySerial.find(L"XK-2291-0042"), std::wstring::npos);
    // The serial number decides alone: another address or name is the same printer.
    EXPECT_EQ(idOf(L"198.51.100.7", L"  XK-2291-0042 ", L"other."), bySerial);
    EXPECT_EQ(idOf(L"", L"XK-2291-0042", L""), bySerial);
    // One digit of the serial number is changed and all else is equal, so the identity has to
    // change.
    EXPECT_NE(idOf(L"192.0.2.10", L"XK-2291-0043", L"printer-3.example.org."), bySerial);
    // Without a serial number the DNS name decides, whatever its case and final dot.
    const std::wstring byName = idOf(L"192.0.2.10", L"", L"printer-3.example.org.");
    EXPECT_EQ(idOf(L"198.51.100.7", L"", L"Printer-3.EXAMPLE.org"), byName);
    EXPECT_NE(byName, bySerial);
    // The source is part of the input: the same text as serial, name or address gives three ids.
    const std::set<std::wstring> sameText = {idOf(L"", L"abc", L""), idOf(L"", L"", L"abc"),
                                             idOf(L"abc", L"", L"")};
    // A set holds equal texts once, so three entries mean three different identities.
    EXPECT_EQ(sameText.size(), 3u);
    // An empty identity could still be one of the three, which this rules out.
    EXPECT_EQ(sameText.count(L""), 0u);
}

// Blanks around the name go first, then one final dot: " host. " gives "host", but "host.." keeps
// a dot. The case of the letters stays as given, unlike in the identity, which ignores it.
TEST(GetPrinterIdTest, NameIsTheDnsNameWithoutItsFinalDot) {
    const struct {
        const wchar_t* m_Dns;   // DNS name given
        const wchar_t* m_Name;  // name expected
    } cases[] = {
        {L"printer-3.example.org.", L"printer-3.example.org"},
        {L"printer-3.example.org", L"printer-3.example.org"},
        {L"Printer-3.Example.ORG.", L"Printer-3.Example.ORG"},
        {L" host. ", L"host"},
        {L"host..", L"host."},
        {L"", L""},
        {L"  ", L""},
    };
    for (const auto& c : cases) {
        CZString id;
        CZString name;
        // The serial number is set and decides the identity, yet the name still has to come from
        // the DNS name.
        TelemetryUtil().GetPrinterId(L"192.0.2.10", L"S", c.m_Dns, id, name);
        EXPECT_EQ(name.Str(), c.m_Name) << "case " << (&c - cases);
    }
}

}  // namespace
