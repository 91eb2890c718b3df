// A control block whose writer died right after it took it, and whose process id then went to an
// unrelated process that lives, as the system hands ids out again (Windows soon): later instances
// hand over as before, and are not turned away by the dead writer's claim. Natively the test runs
// as the first process of a pid namespace of its own, so that it can give the new process the id;
// under Wine it cycles ids until the one it wants comes round.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "HandOffTicket.h"
#include "ProgramHarness.h"
#include "ReusedProcessId.h"
#include "TicketHolder.h"
#include "Timings.h"
#include "UniqueHandle.h"
#include "Win32Api.h"
#include "ZSharedMemory.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRunTimeoutMs = 60000;
constexpr unsigned kStayMs = 120000;         // the id's new process lives at most this long
constexpr std::size_t kClaimWordOffset = 8;  // the control block's claim word (docs/HAND_OFF.md)
constexpr wchar_t kControlName[] = L"Zrv.Org.Telem.ZSMem.Control";
const std::chrono::milliseconds kReadWait{g_dwChannelReadWaitMs};

std::wstring StayEventName(unsigned long owner) {
    const std::string name = "ProgramReusedIdTest.Stay." + std::to_string(owner);
    return std::wstring(name.begin(), name.end());
}

class ProgramReusedIdTest : public ChannelTest {
protected:
    ProgramHarness m_Harness{FastProgramPath()};
};

TEST_F(ProgramReusedIdTest, AControlBlockWhoseWritersIdWentToAnotherProcessIsFreeForTheNextWriter) {
    if (const std::optional<std::string> why = WhyAnIdCannotBeChosen()) {
        GTEST_SKIP() << *why;
    }
    UniqueHandle hStay(CreateEventW(nullptr, FALSE, FALSE, StayEventName(GetCurrentProcessId()).c_str()));
    ASSERT_NE(hStay, nullptr);
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    // A hand-off first, so that the block's writer's ms are another writer's, as they are when a
    // writer dies right after its take (it stores them only after it).
    ASSERT_TRUE(HandsOverInTime(m_Harness, 1));

    ChildProcess writer = StartChannelChild("take-the-block", {});
    ASSERT_TRUE(WaitForHolder()) << "the writer took the turn and the block";
    const unsigned long writerId = writer.Pid();
    writer.Kill();
    ASSERT_EQ(writer.Wait(10000), std::optional<int>(ChildProcess::kKilledExitCode));
    writer = ChildProcess();  // no handle keeps its id from being handed out again
    // The id's next process starts well after the writer's ticket, past what a creation time's
    // precision allows.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * TicketHolder::kCreationSlackMs));
    ChildProcess::Environment env = ChildModeEnvironment("stay", {std::to_string(GetCurrentProcessId())});
    std::optional<ChildProcess> other = StartWithProcessId(writerId, SelfExecutablePath(), {}, env);
    ASSERT_TRUE(other.has_value()) << "no process got the id " << writerId;

    // The dead writer had the turn: the master issues it again after two silent reads; the
    // instances that follow, 0.4 s apart as a print job raises them, each find the block claimed
    // by the dead writer's ticket, whose id now names a process that lives.
    ASSERT_TRUE(m_Harness.WaitForLogText(0, "The free-buffer signal was gone for two silent reads", 30s));
    std::vector<ChildProcess> instances;
    for (int i = 2; i <= 9; ++i) {
        if (i != 2) {
            std::this_thread::sleep_for(kReadWait * 2 / 15);
        }
        instances.push_back(m_Harness.Start(EventArgs(i), i));
    }
    for (int i = 2; i <= 9; ++i) {
        EXPECT_EQ(instances[i - 2].Wait(kRunTimeoutMs), std::optional<int>(0)) << "instance " << i;
        EXPECT_TRUE(HandedOverInTime(m_Harness, i));
        EXPECT_EQ(FindText(m_Harness.LogTexts(i), "ZSharedMemory::Write() another writer of this version"),
                  -1)
            << "instance " << i << " was turned away by the dead writer's claim";
    }
    EXPECT_FALSE(other->Wait(0).has_value()) << "the id's new process lived while the instances looked";
    SetEvent(hStay);
    EXPECT_EQ(other->Wait(10000), std::optional<int>(0));
    ASSERT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), 10));
}

// --- child modes, run only as children of the test above -----------------------------------------

// A writer's first steps, as ZSharedMemory::Write takes them: the turn, then the control block
// (its claim word from free to writing, with this process's ticket); then it says so and waits to
// be killed there.
int TakeTheBlock(const std::vector<std::string>& /*args*/) {
    std::unique_ptr<ZSharedMemory> channel(ZSharedMemory::Initialize(true));
    if (!channel || WaitForSingleObject(g_hReadEvent, 10000) != WAIT_OBJECT_0) {
        return 3;
    }
    UniqueHandle hControl(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                             ZSharedMemory::kControlBytes, kControlName));
    if (hControl == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) {
        return 4;
    }
    UniqueMappedView<unsigned char> pBlock;
    pBlock.Reset(MapViewOfFile(hControl, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (pBlock == nullptr) {
        return 4;
    }
    std::uint64_t word = HandOffTicket::kFree;
    const HandOffTicket ticket = HandOffTicket::New();
    if (!std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(pBlock + kClaimWordOffset))
             .compare_exchange_strong(word, ticket.Ticket() | HandOffTicket::kWriting)) {
        return 5;
    }
    return HoldUntilReleased() ? 0 : 6;
}

// The unrelated process that gets the dead writer's id: it lives until the test lets it go.
int Stay(const std::vector<std::string>& args) {
    UniqueHandle hStay(CreateEventW(nullptr, FALSE, FALSE, StayEventName(std::stoul(args.at(0))).c_str()));
    return hStay != nullptr && WaitForSingleObject(hStay, kStayMs) == WAIT_OBJECT_0 ? 0 : 7;
}

[[maybe_unused]] const bool g_bChildModeChecked =
    RunRequestedChildMode({{"take-the-block", &TakeTheBlock}, {"stay", &Stay}});

}  // namespace
