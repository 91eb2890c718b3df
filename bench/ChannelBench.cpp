// bench_channel: messages per second through ZSharedMemory::Write/Read between two processes, each
// message a typical 200-character command line. This process reads as the master does (channel
// opened with Initialize(false), the first free-buffer signal, then Read, claim and answer in a loop:
// the answer carries the turn to the writer, which frees the buffer); a second process writes every
// message, opening the writing side for each (a writer lets the buffer go once its message is
// signalled, as an instance that writes once does) and waiting for its answer. The floor is
// bench_event_pingpong of the same build: one message is one round trip over two events (the write
// event, then the answer), plus the copies, the writer's re-opening of the read event by name that
// Write does first, its opening of the reader's answer event and control block (made once by the
// reader), and the text conversions. To show where the difference goes, it also times that
// re-opening alone (OpenEventW and CloseHandle of the read event, in this process, with the channel
// open), and the writer's opening and closing of the reader's two objects alone. A second timed run
// keeps every message in a spool before it is claimed, as the serving master does, and settles it
// once Read returns (the master's sender thread settles in parallel; here it adds to the reader's
// time).
//
//   bench_channel [messages, default 20000]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "ChildMode.h"
#include "HandOffTicket.h"
#include "Spool.h"
#include "TempDir.h"
#include "TextEncoding.h"
#include "TypicalEvent.h"
#include "Win32Api.h"
#include "ZSharedMemory.h"

namespace {

constexpr int kWarmUpMessages = 1'000;  // also waits out the writer's start
constexpr unsigned kWriterEndMs = 30'000;

// The writing process. args: number of messages. Exit code 0 when every Write succeeded.
int Writer(const std::vector<std::string>& args) {
    const int messages = std::stoi(args.at(0));
    std::wstring commandLine = TypicalCommandLine(0);
    // A ticket is a process and its clock's millisecond: a process of the program writes once, this
    // one thousands of times a second, so each message gets a millisecond of its own (a ticket that
    // was answered already would be taken for answered again).
    const HandOffTicket first = HandOffTicket::New();
    const std::uint64_t pidPart = first.Ticket() & ~std::uint64_t{0xffffffff};
    for (int i = 0; i < messages; ++i) {
        WriteSequence(commandLine, i % (kMaxSequence + 1));
        const std::uint64_t writerMs = first.WriterMs() + static_cast<std::uint64_t>(i);
        const HandOffTicket ticket =
            HandOffTicket::FromControlBlock(pidPart | (writerMs & 0xffffffff), writerMs);
        // A writer lets the buffer go once its message is signalled (it writes once, as an instance
        // does): each message opens the writing side anew, as each later instance does.
        std::unique_ptr<ZSharedMemory> channel(ZSharedMemory::Initialize(true));
        if (channel == nullptr) {
            return 2;
        }
        if (channel->Write(commandLine, ticket, nullptr) != HandOffResult::Acknowledged) {
            return 1;
        }
    }
    return 0;
}

// Reads `count` messages and checks each against the typical line with its sequence number, as
// the master takes one: copied out, kept (with a spool), claimed, acknowledged, the buffer freed;
// settled after.
bool ReadMessages(ZSharedMemory& channel, int first, int count, Spool* pSpool = nullptr) {
    std::wstring expected = TypicalCommandLine(0);
    for (int i = first; i < first + count; ++i) {
        ReceivedMessage message;
        WriteSequence(expected, i % (kMaxSequence + 1));
        if (!channel.Read(message) || message.m_Text != expected || !message.m_Ticket) {
            std::fprintf(stderr, "message %d missing or wrong\n", i);
            return false;
        }
        const std::string id = pSpool != nullptr
                                   ? pSpool->Append(message.m_Text, message.m_Ticket->EventId()).m_Id
                                   : std::string();
        channel.AnswerClaimed(*message.m_Ticket);
        if (pSpool != nullptr && (id.empty() || pSpool->Settle(id) != 0)) {
            std::fprintf(stderr, "message %d not kept\n", i);
            return false;
        }
    }
    return true;
}

// Microseconds per OpenEventW + CloseHandle of the channel's read event, as Write's
// IsReadEventHandleValid does it.
double ReopenReadEventMicroseconds(int times) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) {
        HANDLE hEvent = OpenEventW(SYNCHRONIZE, FALSE, L"Zrv.Org.Telem.ZSMem.ReadEvent");
        if (hEvent == nullptr) {
            return -1.0;
        }
        CloseHandle(hEvent);
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / times;
}

// Microseconds per writer's opening and closing of the reader's answer event and control block (its
// mapping, a view of it), which the channel's reader holds, as each hand-off does.
double AnswerObjectsMicroseconds(int times) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) {
        HANDLE hAnswer = OpenEventW(SYNCHRONIZE, FALSE, L"Zrv.Org.Telem.ZSMem.Answer");
        HANDLE hControl = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                             ZSharedMemory::kControlBytes, L"Zrv.Org.Telem.ZSMem.Control");
        void* pView = hControl != nullptr ? MapViewOfFile(hControl, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
        if (hAnswer == nullptr || pView == nullptr) {
            return -1.0;
        }
        UnmapViewOfFile(pView);
        CloseHandle(hControl);
        CloseHandle(hAnswer);
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / times;
}

}  // namespace

int main(int argc, char** argv) {
    RunRequestedChildMode({{"writer", &Writer}});
    const int messages = argc > 1 ? std::atoi(argv[1]) : 20'000;
    if (messages <= 0) {
        std::fprintf(stderr, "usage: bench_channel [messages > 0]\n");
        return 2;
    }
    UseOwnKernelNamespace();
    UseShippedDiagnostics();
    std::unique_ptr<ZSharedMemory> channel(ZSharedMemory::Initialize(false));
    if (channel == nullptr || !ZSharedMemory::ReadEventCreatedHere()) {
        std::fprintf(stderr, "cannot open a channel of our own (is a master running in this namespace?)\n");
        return 1;
    }
    const TempDir spoolFolder;
    unsigned long dwSpoolError = 0;
    const std::unique_ptr<Spool> pSpool =
        Spool::Open(ZorvelUtilities::FromUtf8(spoolFolder.Path()), dwSpoolError);
    if (pSpool == nullptr) {
        std::fprintf(stderr, "cannot open a spool (error %lu)\n", dwSpoolError);
        return 1;
    }
    ChildProcess writer = StartChildMode("writer", {std::to_string(kWarmUpMessages + 2 * messages)});
    SetEvent(g_hReadEvent);  // the first free-buffer signal, as the master gives it
    if (!ReadMessages(*channel, 0, kWarmUpMessages)) {
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    bool bCompleted = ReadMessages(*channel, kWarmUpMessages, messages);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    bCompleted = bCompleted && ReadMessages(*channel, kWarmUpMessages + messages, messages, pSpool.get());
    const std::chrono::duration<double> elapsedKept = std::chrono::steady_clock::now() - start;
    const std::optional<int> writerExit = writer.Wait(kWriterEndMs);
    if (!bCompleted || writerExit != 0) {
        std::fprintf(stderr, "the transfer broke off (writer exit %d)\n", writerExit.value_or(-1));
        return 1;
    }
    std::printf("channel: %d messages of %zu chars in %.3f s: %.0f messages/s, %.1f us per message\n",
                messages, TypicalCommandLine(0).size(), elapsed.count(), messages / elapsed.count(),
                elapsed.count() * 1e6 / messages);
    std::printf("channel: of which the writer's re-opening of the read event by name: %.1f us per message\n",
                ReopenReadEventMicroseconds(messages));
    std::printf(
        "channel: of which the writer's opening of the reader's answer event and control block: %.1f us "
        "per message\n",
        AnswerObjectsMicroseconds(messages));
    std::printf("channel with the spool: %.0f messages/s, %.1f us per message\n",
                messages / elapsedKept.count(), elapsedKept.count() * 1e6 / messages);
    return 0;
}
