// The program beside an instance that follows the rules as first written (an earlier version, or
// another driver package's helper: the names are the same). A small stand-in plays that instance:
// its master makes the name without owning it, issues a first signal, copies each message out up to
// its terminator, never empties the buffer and frees it again; its writer copies front to back and
// ends once its message is signalled. Both directions are checked with real processes, and that our
// restore of a lost signal never records again what such a reader has read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "TextEncoding.h"
#include "Timings.h"
#include "UniqueHandle.h"
#include "Win32Api.h"
#include "ZSharedMemory.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRunTimeoutMs = 60000;
constexpr wchar_t kMutexName[] = L"ZrvOrgV3DrvTelemHlprLock";

// The channel's three objects, made or opened by name as the first rules do: no "Acknowledging".
class FirstRulesChannel {
public:
    FirstRulesChannel()
        : m_hWrite(CreateEventW(nullptr, FALSE, FALSE, L"Zrv.Org.Telem.ZSMem.WriteEvent")),
          m_hRead(CreateEventW(nullptr, FALSE, FALSE, L"Zrv.Org.Telem.ZSMem.ReadEvent")),
          m_hMapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        ZSharedMemory::kBufferBytes, L"Zrv.Org.Telem.ZSMem.Impl")) {
        if (m_hMapping != nullptr) {
            m_pView.Reset(MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        }
    }
    bool IsOpen() const { return m_hWrite != nullptr && m_hRead != nullptr && m_pView != nullptr; }
    HANDLE WriteEvent() const { return m_hWrite; }
    HANDLE ReadEvent() const { return m_hRead; }
    char16_t* Buffer() const { return m_pView; }

private:
    UniqueHandle m_hWrite;               // "a message waits"
    UniqueHandle m_hRead;                // "the buffer is free"
    UniqueHandle m_hMapping;             // the buffer's mapping
    UniqueMappedView<char16_t> m_pView;  // the buffer
};

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string CommandLineText(int sequence) {
    return "Print|1|V3 x Seq|" + std::to_string(sequence) + "; Pages|1;";
}

class ProgramPeerTest : public ChannelTest {
protected:
    std::string PeerFile() const { return m_Harness.Dir() + "/peer.txt"; }
    ProgramHarness m_Harness{FastProgramPath()};
};

// Our instance hands over to a master of the first rules: that master's freeing of the buffer is
// its answer, so our instance ends at once, its event the other master's alone.
TEST_F(ProgramPeerTest, OurInstanceHandsOverToAMasterOfTheFirstRules) {
    ChildProcess peer = StartChannelChild("first-rules-master", {PeerFile()});
    for (int waited = 0; ReadLines(PeerFile()).empty() && waited < 200; ++waited) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(ReadLines(PeerFile()), std::vector<std::string>{"serving"});
    ASSERT_TRUE(HandsOverInTime(m_Harness, 1));
    EXPECT_EQ(peer.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_EQ(ReadLines(PeerFile()),
              (std::vector<std::string>{"serving", "read: Print|1|V3 x Seq|1; Pages|1;"}));
    EXPECT_TRUE(m_Harness.Events().empty()) << "recorded by that master alone";
}

// A writer of the first rules hands over to our master: its message has no control block, and is
// kept and recorded as it was, once.
TEST_F(ProgramPeerTest, AWriterOfTheFirstRulesHandsOverToOurMaster) {
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    ASSERT_EQ(StartChannelChild("first-rules-writer", {CommandLineText(1)}).Wait(20000),
              std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 2));
}

// A reader of the first rules never empties the buffer. When the signal is then lost (here: the
// owner before died, so the next one issues none) our master restores it after two silent reads,
// and must not take what it finds in the buffer: that reader has recorded it already.
TEST_F(ProgramPeerTest, OurRestoreNeverRecordsAgainWhatAReaderOfTheFirstRulesRead) {
    FirstRulesChannel channel;  // held by this process, as a reader of the first rules would
    ASSERT_TRUE(channel.IsOpen());
    const std::u16string read = ZorvelUtilities::ToUtf16(ZorvelUtilities::FromUtf8(CommandLineText(7)));
    std::memcpy(channel.Buffer(), read.c_str(), (read.size() + 1) * sizeof(char16_t));
    ChildProcess owner = StartChannelChild("own-the-name-and-die", {});
    ASSERT_TRUE(WaitForHolder());
    UniqueHandle hName(CreateMutexW(nullptr, FALSE, kMutexName));  // keeps the name, abandoned soon
    ASSERT_NE(hName, nullptr);
    ReleaseHolder();
    ASSERT_EQ(owner.Wait(20000), std::optional<int>(0));

    ASSERT_EQ(m_Harness.Run(EventArgs(8), 8, kRunTimeoutMs), std::optional<int>(0));
    const std::vector<std::string> texts = m_Harness.LogTexts(8);
    ASSERT_GE(
        FindText(texts,
                 "This process started as Slave but ended up as Master since  Write() return value is false"),
        0);
    EXPECT_GE(FindText(texts, "The free-buffer signal was gone for two silent reads"), 0);
    EXPECT_EQ(Sequences(m_Harness.Events()), std::vector<int>{8})
        << "the message read before is not recorded again";
}

// --- child modes, run only as children of the tests above -----------------------------------------

// args: a file. A master of the first rules: the name made without ownership, a first signal, each
// message copied out up to its terminator ("read: <text>" in the file), the buffer left as it is
// and freed; at the first silent read it ends, leaving the signal where it is.
int FirstRulesMaster(const std::vector<std::string>& args) {
    UniqueHandle hName(CreateMutexW(nullptr, FALSE, kMutexName));
    FirstRulesChannel channel;
    if (hName == nullptr || !channel.IsOpen()) {
        return 3;
    }
    std::ofstream out(args.at(0), std::ios::binary | std::ios::app);
    SetEvent(channel.ReadEvent());
    out << "serving\n" << std::flush;
    while (WaitForSingleObject(channel.WriteEvent(), g_dwChannelReadWaitMs) == WAIT_OBJECT_0) {
        std::u16string text(channel.Buffer());
        out << "read: " << ZorvelUtilities::ToUtf8(ZorvelUtilities::FromUtf16(text)) << "\n" << std::flush;
        SetEvent(channel.ReadEvent());
    }
    return 0;
}

// args: a command line. A writer of the first rules: the turn, the text front to back and its
// terminator, the signal, the end.
int FirstRulesWriter(const std::vector<std::string>& args) {
    UniqueHandle hName(CreateMutexW(nullptr, FALSE, kMutexName));
    FirstRulesChannel channel;
    if (hName == nullptr || !channel.IsOpen() ||
        WaitForSingleObject(channel.ReadEvent(), 10000) != WAIT_OBJECT_0) {
        return 3;
    }
    const std::u16string text = ZorvelUtilities::ToUtf16(ZorvelUtilities::FromUtf8(args.at(0)));
    std::memcpy(channel.Buffer(), text.c_str(), (text.size() + 1) * sizeof(char16_t));
    SetEvent(channel.WriteEvent());
    return 0;
}

// Makes the name, owning it, says so, and ends without releasing it once released: the mutex is
// abandoned for whoever holds the name then.
int OwnTheNameAndDie(const std::vector<std::string>& /*args*/) {
    HANDLE hName = CreateMutexW(nullptr, TRUE, kMutexName);
    if (hName == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        return 3;
    }
    return HoldUntilReleased() ? 0 : 5;  // ends owning it
}

[[maybe_unused]] const bool g_bChildModeChecked =
    RunRequestedChildMode({{"first-rules-master", &FirstRulesMaster},
                           {"first-rules-writer", &FirstRulesWriter},
                           {"own-the-name-and-die", &OwnTheNameAndDie}});

}  // namespace
