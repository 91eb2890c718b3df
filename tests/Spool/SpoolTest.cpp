// The spool within one process (several Spool objects stand for several masters: each holds its
// file's lock as a process would, and one that ends with entries pending leaves its file as a
// killed master does) and between real processes: a holder child that is alive, then killed.
#include "Spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProcessIdentity.h"
#include "ProcessPaths.h"
#include "SpoolFormat.h"
#include "TelemetryEventIdScope.h"
#include "TelemetryUtil.h"
#include "TextEncoding.h"
#include "Win32Api.h"
#include "ZorvelUtilities.h"

namespace fs = std::filesystem;

namespace {

std::wstring CommandLine(int sequence) {
    return L"Run|1|V3 x \"Seq|" + std::to_wstring(sequence) + L";Text|\u00e4\U0001D11E \\\";\" \"\"";
}

fs::path PathOf(const std::wstring& path) {
    const std::string utf8 = ZorvelUtilities::ToUtf8(path);
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> Ids(const std::vector<SpoolEntry>& entries) {
    std::vector<std::string> ids;
    for (const SpoolEntry& entry : entries) {
        ids.push_back(entry.m_Id);
    }
    return ids;
}

std::set<std::string> SpoolFileNames(const std::wstring& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(PathOf(folder))) {
        const std::string name = item.path().filename().string();
        if (name != "spool.lock") {
            names.insert(name);
        }
    }
    return names;
}

std::unique_ptr<Spool> OpenSpool(const std::wstring& folder) {
    unsigned long dwError = 0;
    std::unique_ptr<Spool> spool = Spool::Open(folder, dwError);
    EXPECT_NE(spool, nullptr) << ZorvelUtilities::ToUtf8(
        ZorvelUtilities::FormatLastErrorDisplayString(dwError, true).Str());
    return spool;
}

// A spool left by a master that ended with these command lines pending.
std::vector<std::string> LeaveSpool(const std::wstring& folder, int first, int count) {
    std::unique_ptr<Spool> spool = OpenSpool(folder);
    std::vector<std::string> ids;
    for (int i = first; i < first + count; ++i) {
        ids.push_back(spool->Append(CommandLine(i)).m_Id);
    }
    return ids;
}

// Child mode: a master holding its spool. args: spool folder, take over first ("1"/"0"), command
// lines to append, then a list of positions (in taken-over entries first, then its own) to settle
// and one of those whose event line it writes without settling them ("0,2"). Holds until released.
int HoldSpool(const std::vector<std::string>& args) {
    const std::wstring folder = ZorvelUtilities::FromUtf8(args.at(0));
    unsigned long dwError = 0;
    std::unique_ptr<Spool> spool = Spool::Open(folder, dwError);
    if (spool == nullptr) {
        return 2;
    }
    std::vector<std::string> ids;
    if (args.at(1) == "1") {
        ids = Ids(spool->TakeOver().m_Entries);
    }
    const int count = std::stoi(args.at(2));
    for (int i = 0; i < count; ++i) {
        ids.push_back(spool->Append(CommandLine(100 + i)).m_Id);
        if (ids.back().empty()) {
            return 3;
        }
    }
    const auto positions = [](const std::string& list) {
        std::vector<std::size_t> result;
        std::stringstream in(list);
        for (std::string item; std::getline(in, item, ',');) {
            result.push_back(std::stoul(item));
        }
        return result;
    };
    for (const std::size_t position : positions(args.at(3))) {
        spool->Settle(ids.at(position));
    }
    for (const std::size_t position : positions(args.at(4))) {
        // What a kill between the event line and its settling leaves.
        ZorvelUtilities::TelemetryEventIdScope scope(ids.at(position));
        PropertyMap properties{{L"position", std::to_wstring(position)}};
        if (!TelemetryUtil().TrackRunEvent(properties, RunEventType_V3)) {
            return 4;
        }
    }
    return HoldUntilReleased() ? 0 : 5;
}

[[maybe_unused]] const bool g_bChildModeChecked = RunRequestedChildMode({{"hold-spool", &HoldSpool}});

class SpoolTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        m_Events = ZorvelUtilities::FromUtf8(m_Dir.Path()) + L"/\u00e9v\u00e9nements.jsonl";
        m_Folder = Spool::FolderFor(m_Events);
    }

    // A holder child for HoldSpool, with the events file of this test.
    ChildProcess StartHolder(bool takeOver, int count, const std::string& settle, const std::string& record) {
        const std::string events = ZorvelUtilities::ToUtf8(m_Events);
        return StartChildMode("hold-spool",
                              {ZorvelUtilities::ToUtf8(m_Folder), takeOver ? "1" : "0", std::to_string(count),
                               settle, record, events},
                              {{"Z3UTIL_TELEMETRY_FILE", events},
                               {"CHANNEL_TEST_OWNER", std::to_string(GetCurrentProcessId())}});
    }

    TempDir m_Dir;          // this test's files
    std::wstring m_Events;  // the events file
    std::wstring m_Folder;  // its spool folder
};

TEST_F(SpoolTest, AppendWritesTheWholeEntryAtOnceAndSettlingCutsALargeFileBack) {
    std::unique_ptr<Spool> spool = OpenSpool(m_Folder);
    ASSERT_NE(spool, nullptr);
    const fs::path file = PathOf(spool->FilePath());
    EXPECT_EQ(file.parent_path(), PathOf(m_Folder));
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const SpoolAppendResult appended = spool->Append(CommandLine(i));
        EXPECT_EQ(appended.m_Error, 0u);
        EXPECT_EQ(appended.m_Dropped, 0u);
        ids.push_back(appended.m_Id);
        // Another reader sees the record whole as soon as Append returns.
        const SpoolFormat::Contents contents = SpoolFormat::Parse(ReadAll(file));
        ASSERT_EQ(contents.m_Records.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(contents.m_Records.back().m_Id, appended.m_Id);
        EXPECT_EQ(contents.m_Records.back().m_CommandLine, CommandLine(i));
    }
    const std::regex idForm("[0-9]{8}T[0-9]{9}-[0-9]+-([0-9]+)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(ids[2], match, idForm)) << ids[2];
    EXPECT_EQ(match[1], "3");
    EXPECT_EQ(file.filename().string(), ids[0].substr(0, ids[0].rfind('-')) + ".spool");

    EXPECT_EQ(spool->Settle(ids[1]), 0u);
    EXPECT_EQ(spool->Settle(ids[1]), 0u) << "settling twice is nothing";
    EXPECT_EQ(spool->Settle("unknown-1"), 0u);
    EXPECT_EQ(Ids(spool->Pending()), (std::vector<std::string>{ids[0], ids[2]}));
    EXPECT_EQ(SpoolFormat::Parse(ReadAll(file)).m_Records[1].m_State, SpoolFormat::kSettled);
    EXPECT_EQ(spool->Settle(ids[0]), 0u);
    EXPECT_EQ(spool->Settle(ids[2]), 0u);
    EXPECT_EQ(spool->PendingCount(), 0u);
    const SpoolFormat::Contents small = SpoolFormat::Parse(ReadAll(file));
    ASSERT_EQ(small.m_Records.size(), 3u) << "a small file is not cut back";
    EXPECT_EQ(small.m_Records[2].m_State, SpoolFormat::kSettled);

    // Once it has grown past the limit, nothing pending cuts it back to its header.
    std::vector<std::string> large;
    for (int i = 0; i < 5; ++i) {
        large.push_back(spool->Append(std::wstring(30000, L'x')).m_Id);
    }
    const std::string last = spool->Append(CommandLine(4)).m_Id;
    for (const std::string& id : large) {
        EXPECT_EQ(spool->Settle(id), 0u);
    }
    EXPECT_GT(ReadAll(file).size(), Spool::kCompactionBytes) << "one entry still pending";
    EXPECT_EQ(spool->Settle(last), 0u);
    EXPECT_EQ(ReadAll(file), SpoolFormat::kHeader);

    // Ids go on after the cut: never one twice.
    const std::string next = spool->Append(CommandLine(3)).m_Id;
    EXPECT_TRUE(std::regex_match(next, match, idForm));
    EXPECT_EQ(match[1], "10");
    EXPECT_EQ(Ids(spool->Pending()), std::vector<std::string>{next});
    spool->Settle(next);
    spool.reset();
    EXPECT_FALSE(fs::exists(file)) << "a spool with nothing pending goes with its master";
}

TEST_F(SpoolTest, AMasterThatEndsWithEntriesPendingLeavesThemToTheNext) {
    const std::vector<std::string> left = LeaveSpool(m_Folder, 0, 3);
    ASSERT_EQ(SpoolFileNames(m_Folder).size(), 1u);

    std::unique_ptr<Spool> next = OpenSpool(m_Folder);
    const SpoolTakeOverResult taken = next->TakeOver();
    EXPECT_EQ(taken.m_Error, 0u);
    EXPECT_EQ(taken.m_Files, 1u);
    EXPECT_TRUE(taken.m_Notices.empty());
    EXPECT_EQ(Ids(taken.m_Entries), left);
    for (std::size_t i = 0; i < taken.m_Entries.size(); ++i) {
        EXPECT_EQ(taken.m_Entries[i].m_CommandLine, CommandLine(static_cast<int>(i)));
    }
    EXPECT_EQ(Ids(next->Pending()), left) << "kept under their ids in the new spool";
    EXPECT_EQ(SpoolFileNames(m_Folder), std::set<std::string>{PathOf(next->FilePath()).filename().string()});

    // The ids stay the new master's to settle.
    for (const std::string& id : left) {
        EXPECT_EQ(next->Settle(id), 0u);
    }
    EXPECT_EQ(next->PendingCount(), 0u);
}

TEST_F(SpoolTest, TakeOverGoesOldestFirstAndReadsEveryWholeRecordOfTornAndDamagedFiles) {
    const std::vector<std::string> first = LeaveSpool(m_Folder, 0, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // names sort by their ms
    const std::vector<std::string> second = LeaveSpool(m_Folder, 10, 3);
    const std::set<std::string> names = SpoolFileNames(m_Folder);
    ASSERT_EQ(names.size(), 2u);
    const fs::path secondFile = PathOf(m_Folder) / *names.rbegin();
    // A kill in the middle of an append leaves part of a record.
    std::ofstream(secondFile, std::ios::binary | std::ios::app)
        << SpoolFormat::EncodeEntry("x-1", L"torn").substr(0, 20);

    struct ForeignFile {
        const char* m_Name;    // file in the spool folder
        std::string m_Bytes;   // what it holds
        const char* m_Left;    // what stays of it; null: nothing
        const char* m_Notice;  // a notice that names it must hold this; null: no notice
    };
    const std::string damaged =
        std::string(SpoolFormat::kHeader) + SpoolFormat::EncodeEntry("d-1", L"intact") +
        "garbage that no record starts with" + SpoolFormat::EncodeEntry("d-2", L"behind the damage");
    const ForeignFile others[] = {
        {"00000000T000000000-1.spool", "not a spool file at all", "00000000T000000000-1.spool.unreadable",
         "not a spool file"},
        {"00000000T000000000-2.spool", "ZSP", nullptr, nullptr},  // ended while writing its header
        {"00000000T000000000-3.spool", damaged, "00000000T000000000-3.spool.unreadable", "damaged at byte"},
        {"notes.txt", "other files are left alone", "notes.txt", nullptr},
    };
    for (const ForeignFile& other : others) {
        std::ofstream(PathOf(m_Folder) / other.m_Name, std::ios::binary) << other.m_Bytes;
    }
    fs::create_directories(PathOf(m_Folder) / "00000000T000000000-4.spool");

    std::unique_ptr<Spool> next = OpenSpool(m_Folder);
    const SpoolTakeOverResult taken = next->TakeOver();
    EXPECT_EQ(taken.m_Error, 0u);
    std::vector<std::string> expected{"d-1", "d-2"};
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Ids(taken.m_Entries), expected);
    EXPECT_EQ(taken.m_Entries.front().m_CommandLine, L"intact");

    const auto noticeNaming = [&taken](const std::string& name) {
        std::vector<std::string> found;
        for (const std::wstring& notice : taken.m_Notices) {
            const std::string text = ZorvelUtilities::ToUtf8(notice);
            if (text.find(name) != std::string::npos) {
                found.push_back(text);
            }
        }
        return found;
    };
    for (const ForeignFile& other : others) {
        SCOPED_TRACE(other.m_Name);
        if (other.m_Left != nullptr) {
            EXPECT_TRUE(fs::exists(PathOf(m_Folder) / other.m_Left));
        }
        EXPECT_FALSE(other.m_Left == nullptr && fs::exists(PathOf(m_Folder) / other.m_Name));
        const std::vector<std::string> notices = noticeNaming(other.m_Name);
        if (other.m_Notice == nullptr) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_FALSE(notices.empty());
            EXPECT_NE(notices.front().find(other.m_Notice), std::string::npos) << notices.front();
        }
    }
    const std::vector<std::string> torn = noticeNaming(secondFile.filename().string());
    ASSERT_EQ(torn.size(), 1u);
    EXPECT_NE(torn.front().find("torn record at its end (20 bytes)"), std::string::npos) << torn.front();
    EXPECT_FALSE(noticeNaming("00000000T000000000-4.spool").empty()) << "a folder in its place is skipped";
    EXPECT_FALSE(fs::exists(secondFile));
}

// A take-over takes every entry pending in the files of gone owners, each id once, whatever else
// holds a copy of it (a live master's file, a line already written: the events file takes each id
// once), but for an id settled or dropped in one of them (its line was written, or it was given up)
// and one pending in the taker's own spool (its to send already).
TEST_F(SpoolTest, TakeOverTakesEveryPendingEntryOnceWhateverElseHoldsIt) {
    {
        std::unique_ptr<Spool> dead = OpenSpool(m_Folder);
        for (const char* id : {"a-h1", "b-1", "c-h2", "d-h3", "e-h4", "s-h6"}) {
            ASSERT_FALSE(dead->Append(L"event " + ZorvelUtilities::FromUtf8(id), id).m_Id.empty());
        }
    }  // ends with all pending, as a killed master
    {
        std::unique_ptr<Spool> otherDead = OpenSpool(m_Folder);
        for (const char* id : {"a-h1", "s-h6", "f-5"}) {
            ASSERT_FALSE(otherDead->Append(L"event " + ZorvelUtilities::FromUtf8(id), id).m_Id.empty());
        }
        ASSERT_EQ(otherDead->Settle("s-h6"), 0u);
    }
    // Its line written by the master that died with it.
    std::ofstream(PathOf(m_Events), std::ios::binary)
        << R"({"time":"T","pid":1,"id":"e-h4","track":"Run","properties":{},"metrics":{}})"
        << "\n";
    std::unique_ptr<Spool> live = OpenSpool(m_Folder);
    ASSERT_FALSE(live->Append(L"event a-h1", "a-h1").m_Id.empty());
    ASSERT_FALSE(live->Append(L"event c-h2", "c-h2").m_Id.empty());
    const std::string liveBytes = ReadAll(PathOf(live->FilePath()));
    std::unique_ptr<Spool> next = OpenSpool(m_Folder);
    ASSERT_FALSE(next->Append(L"event d-h3", "d-h3").m_Id.empty());

    const SpoolTakeOverResult taken = next->TakeOver();
    EXPECT_EQ(taken.m_Error, 0u);
    EXPECT_EQ(taken.m_Files, 2u);
    EXPECT_EQ(Ids(taken.m_Entries), (std::vector<std::string>{"a-h1", "b-1", "c-h2", "e-h4", "f-5"}));
    EXPECT_EQ(Ids(next->Pending()), (std::vector<std::string>{"d-h3", "a-h1", "b-1", "c-h2", "e-h4", "f-5"}));
    EXPECT_EQ(ReadAll(PathOf(live->FilePath())), liveBytes) << "a live master's file is not touched";
    EXPECT_EQ(SpoolFileNames(m_Folder).size(), 2u) << "the gone files are removed";
}

TEST_F(SpoolTest, TheBoundOfEntriesDropsTheOldestAndSaysHowMany) {
    std::unique_ptr<Spool> spool = OpenSpool(m_Folder);
    std::vector<std::string> ids;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < Spool::kMaxPendingEntries + 5; ++i) {
        const SpoolAppendResult appended = spool->Append(L"c");
        ASSERT_EQ(appended.m_Error, 0u);
        ASSERT_EQ(appended.m_Dropped, i < Spool::kMaxPendingEntries ? 0u : 1u) << i;
        dropped += appended.m_Dropped;
        ids.push_back(appended.m_Id);
    }
    EXPECT_EQ(dropped, 5u);
    EXPECT_EQ(spool->PendingCount(), Spool::kMaxPendingEntries);
    const std::vector<SpoolEntry> pending = spool->Pending();
    ASSERT_EQ(pending.size(), Spool::kMaxPendingEntries);
    EXPECT_EQ(pending.front().m_Id, ids[5]);
    EXPECT_EQ(pending.back().m_Id, ids.back());

    // Dropped entries stay dropped for the next master.
    spool.reset();
    std::unique_ptr<Spool> next = OpenSpool(m_Folder);
    const std::vector<std::string> taken = Ids(next->TakeOver().m_Entries);
    ASSERT_EQ(taken.size(), Spool::kMaxPendingEntries);
    EXPECT_EQ(taken.front(), ids[5]);
}

TEST_F(SpoolTest, TheBoundOfBytesDropsTheOldestAndRefusesWhatNeverFits) {
    std::unique_ptr<Spool> spool = OpenSpool(m_Folder);
    const std::wstring longest(32767, L'L');  // the longest command line there is: 64 KiB in UTF-16
    std::vector<std::string> ids;
    std::size_t firstDrop = 0;
    while (firstDrop == 0) {
        const SpoolAppendResult appended = spool->Append(longest);
        ASSERT_EQ(appended.m_Error, 0u);
        ids.push_back(appended.m_Id);
        if (appended.m_Dropped != 0) {
            EXPECT_EQ(appended.m_Dropped, 1u);
            firstDrop = ids.size() - 1;
        }
        ASSERT_LT(ids.size(), 300u) << "16 MiB hold about 256 of them";
    }
    EXPECT_GT(firstDrop, 250u);
    EXPECT_EQ(spool->PendingCount(), firstDrop);
    EXPECT_EQ(spool->Pending().front().m_Id, ids[1]);
    for (const std::wstring& tooLong :
         {std::wstring(32768, L'x'), std::wstring(Spool::kMaxPendingBytes / 2, L'x')}) {
        const SpoolAppendResult refused = spool->Append(tooLong);
        EXPECT_EQ(refused.m_Error, 87u) << "refused: longer than any command line can be";
        EXPECT_TRUE(refused.m_Id.empty());
    }
    EXPECT_EQ(spool->PendingCount(), firstDrop);
}

TEST_F(SpoolTest, TakenEntriesPastTheBoundLoseTheirOldest) {
    const std::size_t each = Spool::kMaxPendingEntries / 2 + 1000;
    std::vector<std::string> ids;
    for (int file = 0; file < 2; ++file) {
        std::unique_ptr<Spool> spool = OpenSpool(m_Folder);
        for (std::size_t i = 0; i < each; ++i) {
            ids.push_back(spool->Append(L"c").m_Id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::unique_ptr<Spool> next = OpenSpool(m_Folder);
    const SpoolTakeOverResult taken = next->TakeOver();
    EXPECT_EQ(taken.m_Dropped, 2 * each - Spool::kMaxPendingEntries);
    ASSERT_EQ(taken.m_Entries.size(), Spool::kMaxPendingEntries);
    EXPECT_EQ(taken.m_Entries.front().m_Id, ids[taken.m_Dropped]);
    EXPECT_EQ(taken.m_Entries.back().m_Id, ids.back());
}

TEST_F(SpoolTest, AnUnusableFolderGivesTheSystemsError) {
    const std::string plainFile = m_Dir.Path() + "/plain";
    std::ofstream(plainFile) << "a file where the folder should be";
    for (const std::string& folder : {plainFile, plainFile + "/below"}) {
        SCOPED_TRACE(folder);
        unsigned long dwError = 0;
        EXPECT_EQ(Spool::Open(ZorvelUtilities::FromUtf8(folder), dwError), nullptr);
        EXPECT_NE(dwError, 0u);
        EXPECT_NE(ZorvelUtilities::FormatLastErrorDisplayString(dwError, false).Str(), L"Unknown error.");
    }
}

TEST_F(SpoolTest, OneThreadAppendsWhileAnotherSettles) {
    std::unique_ptr<Spool> spool = OpenSpool(m_Folder);
    constexpr int kEntries = 2000;
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::string> ids;  // guarded by mutex
    std::thread sender([&] {
        for (int i = 0; i < kEntries; ++i) {
            std::string id;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return ids.size() > static_cast<std::size_t>(i); });
                id = ids[static_cast<std::size_t>(i)];
            }
            EXPECT_EQ(spool->Settle(id), 0u);
        }
    });
    for (int i = 0; i < kEntries; ++i) {
        const SpoolAppendResult appended = spool->Append(CommandLine(i));
        ASSERT_EQ(appended.m_Error, 0u);
        const std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(appended.m_Id);
        ready.notify_one();
    }
    sender.join();
    EXPECT_EQ(spool->PendingCount(), 0u);
    EXPECT_TRUE(spool->Pending().empty());
}

// Sends the entries as the sender thread does, each under its id, into the test's events file; the
// lines of the events file by id.
std::map<std::string, int> RecordAndCountLines(const std::vector<SpoolEntry>& entries,
                                               const std::wstring& events) {
    const std::optional<std::string> before = GetEnvironmentVariableUtf8("Z3UTIL_TELEMETRY_FILE");
    SetEnvironmentVariableUtf8("Z3UTIL_TELEMETRY_FILE", ZorvelUtilities::ToUtf8(events));
    for (const SpoolEntry& entry : entries) {
        ZorvelUtilities::TelemetryEventIdScope scope(entry.m_Id);
        PropertyMap properties{{L"entry", ZorvelUtilities::FromUtf8(entry.m_Id)}};
        EXPECT_TRUE(TelemetryUtil().TrackRunEvent(properties, RunEventType_V3)) << entry.m_Id;
    }
    SetEnvironmentVariableUtf8("Z3UTIL_TELEMETRY_FILE", before.value_or(""));
    std::map<std::string, int> lines;
    std::ifstream in(PathOf(events), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const std::size_t key = line.find(R"("id":")");
        if (key != std::string::npos) {
            ++lines[line.substr(key + 6, line.find('"', key + 6) - key - 6)];
        }
    }
    return lines;
}

// Real processes: the lock of a live master keeps its spool from others; a kill hands it over, and
// an entry whose event line was written before the kill is taken over too, and recorded once.
TEST_F(SpoolTest, ALiveMastersSpoolIsLeftAloneAndAKilledOnesIsTakenOver) {
    ChildProcess holder = StartHolder(false, 5, "1", "3");
    ASSERT_TRUE(WaitForHolder());
    const std::set<std::string> names = SpoolFileNames(m_Folder);
    ASSERT_EQ(names.size(), 1u);
    const fs::path holderFile = PathOf(m_Folder) / *names.begin();
    const std::string before = ReadAll(holderFile);
    const std::vector<SpoolFormat::Record> records = SpoolFormat::Parse(before).m_Records;
    ASSERT_EQ(records.size(), 5u);
    EXPECT_NE(records[0].m_Id.find("-" + std::to_string(holder.Pid()) + "-"), std::string::npos);

    std::unique_ptr<Spool> next = OpenSpool(m_Folder);
    SpoolTakeOverResult taken = next->TakeOver();
    EXPECT_TRUE(taken.m_Entries.empty());
    EXPECT_EQ(taken.m_Files, 0u);
    EXPECT_TRUE(taken.m_Notices.empty());
    EXPECT_EQ(ReadAll(holderFile), before) << "a live master's spool is not touched";

    holder.Kill();
    EXPECT_EQ(holder.Wait(10000), std::optional<int>(ChildProcess::kKilledExitCode));
    taken = next->TakeOver();
    EXPECT_EQ(taken.m_Error, 0u);
    EXPECT_EQ(taken.m_Files, 1u);
    EXPECT_EQ(Ids(taken.m_Entries),
              (std::vector<std::string>{records[0].m_Id, records[2].m_Id, records[3].m_Id, records[4].m_Id}));
    EXPECT_EQ(taken.m_Entries[3].m_CommandLine, CommandLine(104));
    EXPECT_FALSE(fs::exists(holderFile));
    EXPECT_EQ(Ids(next->Pending()), Ids(taken.m_Entries));
    EXPECT_TRUE(next->TakeOver().m_Entries.empty()) << "taken once";
    const std::map<std::string, int> lines = RecordAndCountLines(taken.m_Entries, m_Events);
    for (const std::size_t i : {0u, 2u, 3u, 4u}) {
        EXPECT_EQ(lines.count(records[i].m_Id) != 0 ? lines.at(records[i].m_Id) : 0, 1) << records[i].m_Id;
    }
}

// A master killed in the middle of its take-over: it holds copies of entries whose old file is
// still there, some of them settled or recorded already. Each entry comes back once, and each event
// stands once in the events file once they are sent.
TEST_F(SpoolTest, AKillDuringATakeOverLosesNothingAndRecordsNothingTwice) {
    ChildProcess first = StartHolder(false, 4, "", "");
    ASSERT_TRUE(WaitForHolder());
    first.Kill();
    first.Wait(10000);
    const std::set<std::string> firstNames = SpoolFileNames(m_Folder);
    ASSERT_EQ(firstNames.size(), 1u);
    const fs::path firstFile = PathOf(m_Folder) / *firstNames.begin();
    const std::string firstBytes = ReadAll(firstFile);
    const std::vector<SpoolFormat::Record> old = SpoolFormat::Parse(firstBytes).m_Records;
    ASSERT_EQ(old.size(), 4u);

    // Takes the four over, settles the first, records the second, appends one of its own.
    ChildProcess second = StartHolder(true, 1, "0", "1");
    ASSERT_TRUE(WaitForHolder());
    second.Kill();
    second.Wait(10000);
    ASSERT_FALSE(fs::exists(firstFile));
    std::ofstream(firstFile, std::ios::binary) << firstBytes;  // as if killed before removing it

    std::unique_ptr<Spool> next = OpenSpool(m_Folder);
    const SpoolTakeOverResult taken = next->TakeOver();
    EXPECT_EQ(taken.m_Files, 2u);
    ASSERT_EQ(taken.m_Entries.size(), 4u);
    EXPECT_EQ(taken.m_Entries[0].m_Id, old[1].m_Id);
    EXPECT_EQ(taken.m_Entries[1].m_Id, old[2].m_Id);
    EXPECT_EQ(taken.m_Entries[2].m_Id, old[3].m_Id);
    EXPECT_EQ(taken.m_Entries[3].m_CommandLine, CommandLine(100));
    EXPECT_NE(taken.m_Entries[3].m_Id.find("-" + std::to_string(second.Pid()) + "-"), std::string::npos);
    const std::map<std::string, int> lines = RecordAndCountLines(taken.m_Entries, m_Events);
    EXPECT_EQ(lines.size(), 4u);
    for (const auto& [id, count] : lines) {
        EXPECT_EQ(count, 1) << id;
    }
    EXPECT_EQ(lines.count(old[0].m_Id), 0u) << "settled: done with";
}

// With telemetry off, what masters that ended kept is removed unsent, files set aside by earlier
// take-overs and files abandoned while being made with it; a live master's file stays, and nothing
// new is made.
TEST_F(SpoolTest, DiscardingRemovesWhatGoneMastersLeftAndLeavesALiveOnesFile) {
    LeaveSpool(m_Folder, 0, 2);
    LeaveSpool(m_Folder, 2, 1);
    std::unique_ptr<Spool> live = OpenSpool(m_Folder);
    ASSERT_FALSE(live->Append(CommandLine(9)).m_Id.empty());
    std::ofstream(PathOf(m_Folder) / "20261216T133535123-1.spool.unreadable", std::ios::binary) << "damaged";
    const fs::path abandoned = PathOf(m_Folder) / "20261216T133535123-2.spool.new";
    std::ofstream(abandoned, std::ios::binary) << "ZSP";
    fs::last_write_time(abandoned, fs::file_time_type::clock::now() - std::chrono::hours(1));

    const SpoolDiscardResult discarded = Spool::DiscardLeftOver(m_Folder);
    EXPECT_EQ(discarded.m_Files, 2u);
    EXPECT_EQ(discarded.m_Pending, 3u);
    EXPECT_TRUE(discarded.m_Notices.empty());
    EXPECT_EQ(SpoolFileNames(m_Folder), std::set<std::string>{PathOf(live->FilePath()).filename().string()});
    EXPECT_EQ(live->PendingCount(), 1u);

    const std::wstring none = Spool::FolderFor(m_Events + L".other");
    const SpoolDiscardResult nothing = Spool::DiscardLeftOver(none);
    EXPECT_EQ(nothing.m_Files, 0u);
    EXPECT_TRUE(nothing.m_Notices.empty()) << "no folder is nothing to say";
    EXPECT_FALSE(fs::exists(PathOf(none))) << "no folder is made";
}

}  // namespace
