// The program beside a process of the same user that scribbles on the reader's control block. Its
// fields are of two kinds: the claim word, the ticket's clock, the length and the checksum bind a
// text to its writer, and a scribble there can make an intact message pass for one of the first
// rules' (docs/HAND_OFF.md says what that costs); the reader's name, the answer word and the turn
// word bind nothing, and a scribble there can cost time (a turn lost and restored, a writer that
// waits out its answer and records its own event), never a second line or a lost event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "ProgramHarness.h"
#include "UniqueHandle.h"
#include "Win32Api.h"
#include "ZSharedMemory.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kRunTimeoutMs = 120000;
// The fields that bind nothing: the reader's process id (4 bytes), the answer word and the turn
// word (8 bytes each), and the rest of the block's mapping, which no field uses.
constexpr std::size_t kReaderOffset = 4;
constexpr std::size_t kAnswerOffset = 40;
constexpr std::size_t kTurnOffset = 48;
constexpr std::size_t kUnusedOffset = 56;

class ProgramTamperTest : public ChannelTest {
protected:
    ProgramHarness m_Harness{FastProgramPath()};
};

// Scribbles random bytes, about every millisecond, on one of the fields that bind nothing, while
// the flag says so.
void Scribble(const std::atomic<bool>& bGoOn) {
    UniqueHandle hMapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                             ZSharedMemory::kControlBytes, L"Zrv.Org.Telem.ZSMem.Control"));
    UniqueMappedView<unsigned char> pBlock;
    if (hMapping != nullptr) {
        pBlock.Reset(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    if (pBlock == nullptr) {
        ADD_FAILURE() << "the control block could not be opened";
        return;
    }
    std::mt19937_64 random(20270104);
    const struct {
        std::size_t m_Offset;  // where
        std::size_t m_Bytes;   // how much
    } fields[] = {{kReaderOffset, 4}, {kAnswerOffset, 8}, {kTurnOffset, 8}, {kUnusedOffset, 64}};
    while (bGoOn.load()) {
        const auto& field = fields[random() % std::size(fields)];
        for (std::size_t i = 0; i < field.m_Bytes; ++i) {
            std::atomic_ref<unsigned char>(pBlock[field.m_Offset + i])
                .store(static_cast<unsigned char>(random()));
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Honest instances hand over, a few at a time, while the block's free fields are scribbled on:
// every event recorded once, every instance ends with 0 (however long it took).
TEST_F(ProgramTamperTest, AScribbleOnTheFieldsThatBindNoTextCostsTimeNeverALine) {
    constexpr int kEvents = 60;
    constexpr int kAtOnce = 3;
    ChildProcess master = m_Harness.Start(EventArgs(0), 0);
    ASSERT_TRUE(m_Harness.WaitForEvents(1, 20s));
    std::atomic<bool> bGoOn{true};
    std::thread scribbler(Scribble, std::cref(bGoOn));
    for (int first = 1; first < kEvents; first += kAtOnce) {
        std::vector<ChildProcess> instances;
        for (int i = first; i < first + kAtOnce && i < kEvents; ++i) {
            instances.push_back(m_Harness.Start(EventArgs(i), i));
        }
        for (ChildProcess& instance : instances) {
            EXPECT_EQ(instance.Wait(kRunTimeoutMs), std::optional<int>(0));
        }
    }
    bGoOn = false;
    scribbler.join();
    EXPECT_EQ(master.Wait(kRunTimeoutMs), std::optional<int>(0));
    EXPECT_TRUE(EachOnce(Sequences(m_Harness.Events()), kEvents));
}

}  // namespace
