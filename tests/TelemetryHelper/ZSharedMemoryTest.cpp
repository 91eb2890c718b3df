// The hand-off channel between real processes. Each test process is either the reader (the test
// itself) or a writer/holder started as a child: the same executable running one of the
// ChannelChild cases below.
#include "ZSharedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "LagProbe.h"
#include "TextEncoding.h"
#include "TicketHolder.h"
#include "Timings.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr wchar_t kWriteEventName[] = L"Zrv.Org.Telem.ZSMem.WriteEvent";
// The control block's words (docs/HAND_OFF.md, "The control block").
constexpr std::size_t kClaimWordOffset = 8;
constexpr std::size_t kLengthOffset = 24;
constexpr std::size_t kAnswerWordOffset = 40;

bool IsSignalled(HANDLE hEvent) {
    // Auto-reset: looking takes the signal, so a signal seen is put back.
    if (WaitForSingleObject(hEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    SetEvent(hEvent);
    return true;
}

class ZSharedMemoryTest : public ChannelTest {};

// What the master does with a message of this version once it has kept it: the answer, which lets
// the block go and carries the turn to the writer: the writer, not the reader, frees the buffer for
// the next writer.
void ClaimAndAnswer(ZSharedMemory& reader, const ReceivedMessage& message) {
    ASSERT_TRUE(message.m_Ticket.has_value());
    EXPECT_TRUE(reader.AnswerClaimed(*message.m_Ticket));
}

// The reader's control block, as a test pokes at it: opened by its name beside the reader's.
class ControlBlock {
public:
    ControlBlock()
        : m_hMapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        ZSharedMemory::kControlBytes, L"Zrv.Org.Telem.ZSMem.Control")) {
        if (m_hMapping != nullptr) {
            m_pView.Reset(MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        }
    }
    bool IsOpen() const { return m_pView != nullptr; }
    std::uint64_t& ClaimWord() { return *reinterpret_cast<std::uint64_t*>(m_pView + kClaimWordOffset); }
    std::uint32_t& Length() { return *reinterpret_cast<std::uint32_t*>(m_pView + kLengthOffset); }
    std::uint64_t& AnswerWord() { return *reinterpret_cast<std::uint64_t*>(m_pView + kAnswerWordOffset); }

private:
    UniqueHandle m_hMapping;                  // the block's mapping
    UniqueMappedView<unsigned char> m_pView;  // its bytes
};

TEST_F(ZSharedMemoryTest, HandOffFromAnotherProcessStepByStep) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(g_pBuffer, nullptr);
    EXPECT_NE(g_hSharedMemory, nullptr);
    EXPECT_NE(g_hWriteEvent, nullptr);
    EXPECT_NE(g_hReadEvent, nullptr);
    EXPECT_FALSE(IsSignalled(g_hReadEvent)) << "new events start non-signalled";
    EXPECT_FALSE(IsSignalled(g_hWriteEvent));
    EXPECT_TRUE(NewLogTexts().empty()) << "a successful set-up says nothing";

    SetEvent(g_hReadEvent);  // the buffer is free
    const std::wstring text = L"Print|1|V3 x \"A|\u00e4\u4e2d\U0001D11E;\" N|1;";
    ChildProcess writer = StartChannelChild("write", {ZorvelUtilities::ToUtf8(text), "acknowledged"});
    ReceivedMessage message;
    ASSERT_TRUE(reader->Read(message));
    EXPECT_EQ(message.m_Text, text);
    ASSERT_TRUE(message.m_Ticket.has_value());
    EXPECT_FALSE(IsSignalled(g_hReadEvent)) << "the buffer stays the reader's until it is done with it";
    EXPECT_FALSE(writer.Wait(200).has_value()) << "the writer waits for its answer";
    ControlBlock block;
    ASSERT_TRUE(block.IsOpen());
    EXPECT_EQ(block.ClaimWord(), message.m_Ticket->Ticket() | HandOffTicket::kOpen) << "the writer holds it";
    ClaimAndAnswer(*reader, message);
    EXPECT_EQ(g_pBuffer[0], u'\0') << "the reader empties the buffer before it answers";
    EXPECT_EQ(block.ClaimWord(), HandOffTicket::kFree) << "the answer lets the block go";
    EXPECT_EQ(block.AnswerWord(), message.m_Ticket->Ticket() | HandOffTicket::kClaimed);
    EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
    EXPECT_TRUE(IsSignalled(g_hReadEvent))
        << "the answer took the turn to the writer, which freed the buffer";
    EXPECT_EQ(NewLogTexts(), (std::vector<std::string>{"ZSharedMemory::Read() Reading Complete..."}));
}

struct BufferCase {
    const char* name;
    std::wstring written;
    const char* result;  // what the writer's Write gives
    std::wstring read;
};

std::wstring Repeat(const std::wstring& piece, std::size_t times) {
    std::wstring text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The buffer's format: each message written by a writer process and read back here.
TEST_F(ZSharedMemoryTest, BufferFormatAndLimits) {
    const std::wstring kNonBmp = L"\U0001D11E";  // two UTF-16 code units
    const std::size_t largest = ZSharedMemory::kMaxMessageUnits;
    const std::vector<BufferCase> cases = {
        {"empty", L"", "taken", L""},
        {"largest in surrogate pairs", Repeat(kNonBmp, largest / 2) + L"y", "acknowledged",
         Repeat(kNonBmp, largest / 2) + L"y"},
        {"one unit too long", std::wstring(largest + 1, L'x'), "not written", L""},
        {"surrogate pairs one unit too long", Repeat(kNonBmp, largest / 2 + 1), "not written", L""},
        {"largest", std::wstring(largest, L'x'), "acknowledged", std::wstring(largest, L'x')},
        {"shorter after longer", L"short", "acknowledged", L"short"},
    };
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    SetEvent(g_hReadEvent);
    const TempDir folder;
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Through a file: a child's environment (or command line) on Windows holds at most 32,767 units.
        const std::string messageFile = folder.Path() + "/message";
        std::ofstream(messageFile, std::ios::binary) << ZorvelUtilities::ToUtf8(c.written);
        ChildProcess writer = StartChannelChild("write", {"@" + messageFile, c.result});
        if (std::string(c.result) == "not written") {
            EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
            EXPECT_TRUE(IsSignalled(g_hReadEvent)) << "a refused message must not take the writer's turn";
            EXPECT_FALSE(IsSignalled(g_hWriteEvent));
            continue;
        }
        ReceivedMessage message;
        ASSERT_TRUE(reader->Read(message));
        EXPECT_EQ(message.m_Text, c.read);
        if (c.written.empty()) {
            EXPECT_FALSE(message.m_Ticket.has_value()) << "nothing to acknowledge";
            reader->FinishRead();
        } else {
            const std::u16string units = ZorvelUtilities::ToUtf16(c.written);
            EXPECT_EQ(g_pBuffer[units.size()], u'\0') << "terminator right behind the text";
            ClaimAndAnswer(*reader, message);
        }
        EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
    }
}

// The whole 65,536 bytes are the first rules' text: a writer of the first rules may send 32,767 units
// and its terminator, and a reader of this version takes them whole.
TEST_F(ZSharedMemoryTest, ATextOfTheFirstRulesMayFillTheWholeBuffer) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    const std::wstring longest(ZSharedMemory::kMaxMessageUnits, L'w');
    const std::u16string units = ZorvelUtilities::ToUtf16(longest);
    std::copy(units.begin(), units.end(), static_cast<char16_t*>(g_pBuffer));
    g_pBuffer[units.size()] = u'\0';
    SetEvent(g_hWriteEvent);
    ReceivedMessage message;
    ASSERT_TRUE(reader->Read(message));
    EXPECT_EQ(message.m_Text, longest);
    EXPECT_FALSE(message.m_Ticket.has_value()) << "a text of the first rules has no writer that waits";
}

TEST_F(ZSharedMemoryTest, BufferWithoutTerminatorOrControlBlockYieldsTheWholeBuffer) {
    std::unique_ptr<ZSharedMemory> channel(ZSharedMemory::Initialize(false));
    ASSERT_NE(channel, nullptr);
    for (std::size_t i = 0; i < ZSharedMemory::kBufferUnits; ++i) {
        g_pBuffer[i] = u'z';  // as another program might leave it
    }
    SetEvent(g_hWriteEvent);
    ReceivedMessage message;
    ASSERT_TRUE(channel->Read(message));
    EXPECT_EQ(message.m_Text, std::wstring(ZSharedMemory::kBufferUnits, L'z'));
    EXPECT_FALSE(message.m_Ticket.has_value()) << "no writer to acknowledge";
}

// What the reader makes of a text by the control block beside it: the block binds ticket, length and
// text under one checksum, so a text is a message of this version only under the open claim word of
// the writer that wrote it whole; one that does not match, or stands under a free block, is read as
// the first rules read it; and nothing is read while a writer of this version writes.
TEST_F(ZSharedMemoryTest, TheControlBlockDecidesWhatATextIs) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    ControlBlock block;
    ASSERT_TRUE(block.IsOpen());
    SetEvent(g_hReadEvent);
    const std::wstring text = L"Print|1|V3 x Seq|1; N|1;";
    ChildProcess writer = StartChannelChild("write", {ZorvelUtilities::ToUtf8(text), "acknowledged"});
    ReceivedMessage whole;
    ASSERT_TRUE(reader->Read(whole));
    ASSERT_TRUE(whole.m_Ticket.has_value());
    // The buffer and the block as the writer left them, before the reader answers.
    const char16_t* pBuffer = g_pBuffer;
    const std::vector<char16_t> written(pBuffer, pBuffer + ZSharedMemory::kBufferUnits);
    const std::uint64_t open = block.ClaimWord();
    const std::uint32_t length = block.Length();
    ClaimAndAnswer(*reader, whole);
    ASSERT_EQ(writer.Wait(10000), std::optional<int>(0));
    ASSERT_TRUE(IsSignalled(g_hReadEvent));
    const std::uint64_t ticket = open & ~HandOffTicket::kStateMask;

    enum class Read { Ours, FirstRulesDeclining, FirstRules, Nothing };
    const struct {
        const char* m_Name;
        std::function<void()> m_Change;  // applied to buffer and block as the writer left them
        Read m_Read;
        const wchar_t* m_Text;  // what is read as a text of the first rules
    } cases[] = {
        {"the whole message under its open claim word", [] {}, Read::Ours, nullptr},
        {"a writer that ended before its first unit", [] { g_pBuffer[0] = u'\0'; }, Read::Nothing, nullptr},
        {"another text under the open claim word: the first rules'", [] { g_pBuffer[5] = u'Q'; },
         Read::FirstRulesDeclining, L"PrintQ1|V3 x Seq|1; N|1;"},
        {"a text cut short under the open claim word", [] { g_pBuffer[7] = u'\0'; },
         Read::FirstRulesDeclining, L"Print|1"},
        {"the length of another writer's message", [&block] { block.Length() += 1; },
         Read::FirstRulesDeclining, text.c_str()},
        {"another ticket in the claim word", [&block] { block.ClaimWord() ^= 1; }, Read::FirstRulesDeclining,
         text.c_str()},
        {"a writer of this version still writing",
         [&block, ticket] { block.ClaimWord() = ticket | HandOffTicket::kWriting; }, Read::Nothing, nullptr},
        {"a text of the first rules after ours was answered",
         [&block] {
             block.ClaimWord() = HandOffTicket::kFree;
             g_pBuffer[1] = u'R';
         },
         Read::FirstRules, L"PRint|1|V3 x Seq|1; N|1;"},
        {"a free claim word", [&block] { block.ClaimWord() = 0; }, Read::FirstRules, text.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::copy(written.begin(), written.end(), static_cast<char16_t*>(g_pBuffer));
        block.ClaimWord() = open;
        block.Length() = length;
        c.m_Change();
        NewLogTexts();
        SetEvent(g_hWriteEvent);
        ReceivedMessage message;
        ASSERT_TRUE(reader->Read(message));
        switch (c.m_Read) {
            case Read::Ours:
                EXPECT_EQ(message.m_Text, text);
                ASSERT_TRUE(message.m_Ticket.has_value());
                EXPECT_EQ(message.m_Ticket->EventId(), whole.m_Ticket->EventId());
                break;
            case Read::FirstRulesDeclining:
            case Read::FirstRules:
                EXPECT_EQ(message.m_Text, c.m_Text);
                EXPECT_FALSE(message.m_Ticket.has_value());
                EXPECT_EQ(message.m_Declined.has_value(), c.m_Read == Read::FirstRulesDeclining);
                break;
            case Read::Nothing:
                EXPECT_TRUE(message.m_Text.empty());
                EXPECT_FALSE(message.m_Ticket.has_value());
                break;
        }
        reader->FinishRead();
        ASSERT_TRUE(IsSignalled(g_hReadEvent));
    }
}

TEST_F(ZSharedMemoryTest, TwoWritersAtOnceAreEachDeliveredOnce) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    std::vector<ChildProcess> writers;
    writers.push_back(StartChannelChild("write", {"first writer", "acknowledged"}));
    writers.push_back(StartChannelChild("write", {"second writer", "acknowledged"}));
    SetEvent(g_hReadEvent);
    std::vector<std::wstring> received;
    for (int i = 0; i < 2; ++i) {
        ReceivedMessage message;
        ASSERT_TRUE(reader->Read(message));
        received.push_back(message.m_Text);
        ClaimAndAnswer(*reader, message);
    }
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::wstring>{L"first writer", L"second writer"}));
    for (ChildProcess& writer : writers) {
        EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
    }
    ReceivedMessage nothing;
    EXPECT_FALSE(reader->Read(nothing)) << "each message is delivered once";
}

// A writer that is not told in time that its message is kept records its event itself: it takes its
// text out of the buffer and lets the block go, so that nothing can read the text again (a reader
// that keeps the message after all records it under the same id, and the events file keeps one line
// of it). An answer that came but whose set never did is found when the wait runs out; one that a
// later answer wrote over (a writer stopped past the bound) is not, and its writer records its own.
TEST_F(ZSharedMemoryTest, AWriterNotToldInTimeRecordsItsOwnEventAndLeavesNothingToReadAgain) {
    const std::wstring text = L"Print|1|V3 x Seq|2; N|1;";
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    ControlBlock block;
    ASSERT_TRUE(block.IsOpen());
    SetEvent(g_hReadEvent);

    ChildProcess late = StartChannelChild("write", {ZorvelUtilities::ToUtf8(text), "not kept"});
    ReceivedMessage message;
    ASSERT_TRUE(reader->Read(message));
    ASSERT_TRUE(message.m_Ticket.has_value());
    EXPECT_EQ(late.Wait(g_dwChannelWriteWaitMs + 10000), std::optional<int>(0)) << "records its own";
    EXPECT_EQ(g_pBuffer[0], u'\0') << "its text taken out";
    EXPECT_EQ(block.ClaimWord(), HandOffTicket::kFree) << "the block let go";
    EXPECT_TRUE(reader->AnswerClaimed(*message.m_Ticket)) << "a late answer harms nothing";
    EXPECT_EQ(block.ClaimWord(), HandOffTicket::kFree);
    SetEvent(g_hReadEvent);  // the turn the late answer addressed to a writer that had gone

    // Answered, but the answer event never set: found when the wait runs out.
    ChildProcess untold = StartChannelChild("write", {ZorvelUtilities::ToUtf8(text), "acknowledged"});
    ASSERT_TRUE(reader->Read(message));
    block.AnswerWord() = message.m_Ticket->Ticket() | HandOffTicket::kClaimed;
    reader->EmptyBuffer();
    EXPECT_EQ(untold.Wait(g_dwChannelWriteWaitMs + 10000), std::optional<int>(0));
    SetEvent(g_hReadEvent);

    // Answered, and the answer written over by a later one before the writer looked.
    ChildProcess stopped = StartChannelChild("write", {ZorvelUtilities::ToUtf8(text), "not kept"});
    ASSERT_TRUE(reader->Read(message));
    block.AnswerWord() = (message.m_Ticket->Ticket() ^ 1) | HandOffTicket::kClaimed;
    reader->EmptyBuffer();
    UniqueHandle answer(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Zrv.Org.Telem.ZSMem.Answer"));
    ASSERT_NE(answer, nullptr);
    SetEvent(answer);  // a set for another writer: another look, and no answer of its own
    EXPECT_EQ(stopped.Wait(g_dwChannelWriteWaitMs + 10000), std::optional<int>(0));
    EXPECT_EQ(block.ClaimWord(), HandOffTicket::kFree);
}

// A reader declines a writer whose open claim word stands over a text that is not its message: that
// writer learns it at once, and records its own event.
TEST_F(ZSharedMemoryTest, ADeclinedWriterLearnsItAtOnce) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    SetEvent(g_hReadEvent);
    ChildProcess writer = StartChannelChild("write", {"Print|1|V3 x Seq|3; N|1;", "declined at once"});
    ReceivedMessage message;
    ASSERT_TRUE(reader->Read(message));
    g_pBuffer[2] = u'X';  // a writer of the first rules wrote over it (two turns: beside such a master)
    SetEvent(g_hWriteEvent);
    ASSERT_TRUE(reader->Read(message));
    ASSERT_TRUE(message.m_Declined.has_value());
    ASSERT_TRUE(reader->Decline(*message.m_Declined));
    reader->FinishRead();
    // "declined at once": the answer reached it while it waited, not GiveUp at the end of its wait.
    EXPECT_EQ(writer.Wait(g_dwChannelWriteWaitMs + 10000), std::optional<int>(0));
}

// A writer whose turn finds the control block held by another writer of this version that lives (one
// stopped past the bound while it writes) writes nothing, leaves the buffer as it is and passes the
// turn on at once; the block of a writer that is gone is taken over, and so is one whose writer's id
// names a process created after the ticket (the id handed out again).
TEST_F(ZSharedMemoryTest, AControlBlockHeldByAnotherWriterIsLeftToItWhileItLives) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    ControlBlock block;
    ASSERT_TRUE(block.IsOpen());
    const std::uint64_t self = HandOffTicket::New().Ticket();
    block.ClaimWord() = self | HandOffTicket::kWriting;  // this process, now: it lives
    g_pBuffer[0] = u'\0';
    g_pBuffer[1] = u'h';
    SetEvent(g_hReadEvent);
    ChildProcess writer = StartChannelChild("write", {"Print|1|V3 x Seq|4; N|1;", "not written"});
    EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
    // A write event would be a signal with no message of its own: a reader of the first rules would
    // read the holder's text again at it.
    EXPECT_FALSE(IsSignalled(g_hWriteEvent)) << "no reader is signalled";
    EXPECT_TRUE(IsSignalled(g_hReadEvent)) << "the turn goes back to the read event, for the next writer";
    EXPECT_EQ(g_pBuffer[1], u'h') << "nothing written";
    EXPECT_EQ(block.ClaimWord(), self | HandOffTicket::kWriting);

    // A process that has ended: its block is taken.
    ChildProcess ended = StartChannelChild("hold", {});
    ASSERT_TRUE(WaitForHolder());
    const std::uint64_t gone = static_cast<std::uint64_t>(ended.Pid()) << 32;
    ReleaseHolder();
    ASSERT_EQ(ended.Wait(10000), std::optional<int>(0));
    block.ClaimWord() = gone | HandOffTicket::kWriting;
    SetEvent(g_hReadEvent);
    ChildProcess next = StartChannelChild("write", {"Print|1|V3 x Seq|5; N|1;", "acknowledged"});
    ReceivedMessage message;
    ASSERT_TRUE(reader->Read(message));
    EXPECT_EQ(message.m_Text, L"Print|1|V3 x Seq|5; N|1;");
    ClaimAndAnswer(*reader, message);
    EXPECT_EQ(next.Wait(10000), std::optional<int>(0));

    // A ticket of this process's id from before this process was created: a writer that had the id
    // and is gone. This process lives, but is not that writer: its block is taken.
    const TicketHolder::Look look = TicketHolder::LookAt(GetCurrentProcessId());
    ASSERT_EQ(look.m_Seen, TicketHolder::Seen::Running);
    const std::uint64_t before = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) |
                                 ((look.m_CreatedMs - 60'000) & 0xFFFFFFFFu);
    block.ClaimWord() = before | HandOffTicket::kWriting;
    ChildProcess after = StartChannelChild("write", {"Print|1|V3 x Seq|6; N|1;", "acknowledged"});
    ASSERT_TRUE(reader->Read(message));
    EXPECT_EQ(message.m_Text, L"Print|1|V3 x Seq|6; N|1;");
    ClaimAndAnswer(*reader, message);
    EXPECT_EQ(after.Wait(10000), std::optional<int>(0));
}

// A writer that cannot tell how its answer would come (here: the answer event is there, but the
// control block was made anew, its reader gone) writes nothing and passes the turn on as an empty
// message: the first unit 0, the write event set. Put back in the read event, the turn could pass
// through such writers without any reaching the reader, which would then find it gone at two silent
// reads in a row and issue a second one.
TEST_F(ZSharedMemoryTest, AWriterThatCannotTellHowItWouldBeAnsweredPassesTheTurnOnAsAnEmptyMessage) {
    ChildProcess holder = StartChannelChild("hold-as-reader", {});
    ASSERT_TRUE(WaitForHolder());
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(true));  // opens, says nothing
    ASSERT_NE(reader, nullptr);
    UniqueHandle answer(CreateEventW(nullptr, FALSE, FALSE, L"Zrv.Org.Telem.ZSMem.Answer"));
    ASSERT_NE(answer, nullptr);
    g_pBuffer[0] = u'r';  // a text read already, which a reader of the first rules never empties
    g_pBuffer[1] = u'\0';
    SetEvent(g_hReadEvent);
    ChildProcess writer = StartChannelChild("write", {"cannot tell", "not written"});
    EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
    EXPECT_TRUE(IsSignalled(g_hWriteEvent)) << "the turn comes by the reader, as an empty message";
    EXPECT_FALSE(IsSignalled(g_hReadEvent));
    EXPECT_EQ(g_pBuffer[0], u'\0') << "nothing left in the buffer is read again";
    ReleaseHolder();
    EXPECT_EQ(holder.Wait(10000), std::optional<int>(0));
}

// A reader that does not acknowledge (an earlier version's: it holds no "Acknowledging" event, and
// frees the buffer once it has copied a message) answers by the free-buffer signal.
TEST_F(ZSharedMemoryTest, AReaderThatDoesNotAcknowledgeAnswersByFreeingTheBuffer) {
    ChildProcess holder = StartChannelChild("hold-as-reader", {});
    ASSERT_TRUE(WaitForHolder());
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(true));  // opens, says nothing
    ASSERT_NE(reader, nullptr);
    SetEvent(g_hReadEvent);
    ChildProcess writer = StartChannelChild("write", {"to an earlier reader", "taken"});
    ASSERT_EQ(WaitForSingleObject(g_hWriteEvent, 10000), WAIT_OBJECT_0);
    std::u16string text(static_cast<const char16_t*>(g_pBuffer));
    EXPECT_EQ(text, u"to an earlier reader");
    SetEvent(g_hReadEvent);
    EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
    ReleaseHolder();
    EXPECT_EQ(holder.Wait(10000), std::optional<int>(0));
}

// Beside a reader of the first rules that does not read (it stopped, or is slow), a writer takes its
// own text back once its wait runs out. The turn it took back goes to the next writer: a write event
// set over the emptied buffer would be a signal with no message of its own, at which such a reader
// would read whatever is written next, and read that once more at its own signal.
TEST_F(ZSharedMemoryTest, AWriterThatTakesItsTextBackPassesTheTurnToTheNextWriter) {
    ChildProcess holder = StartChannelChild("hold-as-reader", {});
    ASSERT_TRUE(WaitForHolder());
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(true));  // opens, reads nothing
    ASSERT_NE(reader, nullptr);
    SetEvent(g_hReadEvent);
    ChildProcess writer = StartChannelChild("write", {"never read", "not kept"});
    EXPECT_EQ(writer.Wait(g_dwChannelWriteWaitMs + 10000), std::optional<int>(0));
    EXPECT_EQ(g_pBuffer[0], u'\0') << "its text taken out";
    EXPECT_FALSE(IsSignalled(g_hWriteEvent)) << "no reader is signalled";
    EXPECT_TRUE(IsSignalled(g_hReadEvent)) << "the turn, for the next writer";
    ReleaseHolder();
    EXPECT_EQ(holder.Wait(10000), std::optional<int>(0));
}

TEST_F(ZSharedMemoryTest, ReadAndWriteGiveUpAfterTheirWait) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    g_pBuffer[0] = u'k';
    g_pBuffer[1] = u'\0';
    NewLogTexts();

    ReceivedMessage message;
    message.m_Text = L"unchanged";
    const LagProbe lag;  // the machine's own delay over the read
    auto start = steady_clock::now();
    EXPECT_FALSE(reader->Read(message));
    auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_EQ(message.m_Text, L"unchanged");
    EXPECT_GE(waited, static_cast<long long>(g_dwChannelReadWaitMs) - 20);
    EXPECT_LT(waited, static_cast<long long>(g_dwChannelReadWaitMs) + lag.OwnWorkMs() + lag.LagMs())
        << "the machine's delay " << lag.LagMs() << " ms";
    EXPECT_EQ(
        NewLogTexts(),
        (std::vector<std::string>{"ZSharedMemory::Read Doesn't receive any event in 30 sec, hence exiting"}));

    // The read event is never set: a writer waits its full time and leaves the buffer alone.
    start = steady_clock::now();
    ChildProcess writer = StartChannelChild("write", {"late", "not written"});
    EXPECT_EQ(writer.Wait(g_dwChannelWriteWaitMs + 10000), std::optional<int>(0));
    waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(waited, static_cast<long long>(g_dwChannelWriteWaitMs) - 20);
    EXPECT_EQ(g_pBuffer[0], u'k');
    EXPECT_FALSE(IsSignalled(g_hWriteEvent));
}

TEST_F(ZSharedMemoryTest, WriterSetUpFailsWhenNobodyHoldsTheEvents) {
    // A successful set-up and release first, so the failed one runs the clean-up a second time.
    delete ZSharedMemory::Initialize(false);
    NewLogTexts();
    ZSharedMemory* writer = ZSharedMemory::Initialize(true);
    EXPECT_EQ(writer, nullptr);
    EXPECT_EQ(g_pBuffer, nullptr);
    EXPECT_EQ(g_hSharedMemory, nullptr);
    EXPECT_EQ(g_hWriteEvent, nullptr);
    EXPECT_EQ(g_hReadEvent, nullptr);
    const std::vector<std::string> texts = NewLogTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(
        texts[0].rfind(
            "++++ZorvelException at ZSharedMemory::EventInitialize g_hWriteEvent Slave event NOT exists: ",
            0),
        0u)
        << texts[0];
    EXPECT_EQ(texts[1].rfind("++++ZorvelException at ZSharedMemory::ZSharedMemory : ", 0), 0u) << texts[1];
    EXPECT_EQ(
        texts[2].rfind("++++ZorvelException at ZSharedMemory::Initialize : Init failed!!! ZSharedMemory "
                       "object can't be created  ",
                       0),
        0u)
        << texts[2];
    HANDLE hLeft = OpenEventW(SYNCHRONIZE, FALSE, kWriteEventName);
    const DWORD dwErr = GetLastError();
    EXPECT_EQ(hLeft, nullptr) << "the event the attempt created is gone";
    EXPECT_EQ(dwErr, ERROR_FILE_NOT_FOUND);
}

TEST_F(ZSharedMemoryTest, ReaderSetUpKeepsTheStateThatAHolderKept) {
    ZSharedMemory* first = ZSharedMemory::Initialize(false);
    ASSERT_NE(first, nullptr);
    g_pBuffer[0] = u'm';
    g_pBuffer[1] = u'\0';
    SetEvent(g_hReadEvent);
    ChildProcess holder = StartChannelChild("hold", {});
    ASSERT_TRUE(WaitForHolder());
    delete first;  // only the child holds the objects now

    std::unique_ptr<ZSharedMemory> second(ZSharedMemory::Initialize(false));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_pBuffer[0], u'm') << "buffer content kept";
    EXPECT_TRUE(IsSignalled(g_hReadEvent)) << "event state kept";
    EXPECT_FALSE(IsSignalled(g_hWriteEvent));
    ReleaseHolder();
    EXPECT_EQ(holder.Wait(10000), std::optional<int>(0));
}

// --- child modes, run only as children of the tests above -----------------------------------------

// args: the message (UTF-8, or "@<file>" that holds it) and what the hand-off must give:
// "acknowledged", "declined" (by Write or by GiveUp), "declined at once" (by Write), "taken", "not written" or "not kept" (Write answered Unanswered, and
// GiveUp found no answer: the writer records its event itself).
int WriteMode(const std::vector<std::string>& args) {
    std::unique_ptr<ZSharedMemory> writer(ZSharedMemory::Initialize(true));
    if (!writer) {
        return 3;
    }
    const HandOffTicket ticket = HandOffTicket::New();
    std::string message = args.at(0);
    if (!message.empty() && message.front() == '@') {  // the message is in this file
        std::ifstream file(message.substr(1), std::ios::binary);
        message.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The election name, as an instance that finds it held opens it: never owned by this process.
    const UniqueHandle election(CreateMutexW(nullptr, FALSE, L"ZrvOrgV3DrvTelemHlprLock"));
    HandOffResult result = writer->Write(ZorvelUtilities::FromUtf8(message), ticket, election);
    const bool bAnsweredInItsWait = result != HandOffResult::Unanswered;
    if (result == HandOffResult::Unanswered) {
        result = writer->GiveUp(ticket);  // as the program does
    }
    const std::string& expected = args.at(1);
    const bool bAsExpected =
        (expected == "acknowledged" && result == HandOffResult::Acknowledged) ||
        (expected == "declined" && result == HandOffResult::Declined) ||
        (expected == "declined at once" && bAnsweredInItsWait && result == HandOffResult::Declined) ||
        (expected == "taken" && result == HandOffResult::Taken) ||
        (expected == "not written" && result == HandOffResult::NotWritten) ||
        (expected == "not kept" && result == HandOffResult::NotKept);
    return bAsExpected ? 0 : 10 + static_cast<int>(result);
}

int HoldMode(const std::vector<std::string>& /*args*/) {
    std::unique_ptr<ZSharedMemory> holder(ZSharedMemory::Initialize(true));
    return holder && HoldUntilReleased() ? 0 : 5;
}

// Holds the channel's objects as a reader of an earlier version would: made, not acknowledging.
int HoldAsReaderMode(const std::vector<std::string>& /*args*/) {
    UniqueHandle hWrite(CreateEventW(nullptr, FALSE, FALSE, L"Zrv.Org.Telem.ZSMem.WriteEvent"));
    UniqueHandle hRead(CreateEventW(nullptr, FALSE, FALSE, L"Zrv.Org.Telem.ZSMem.ReadEvent"));
    UniqueHandle hMapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                             ZSharedMemory::kBufferBytes, L"Zrv.Org.Telem.ZSMem.Impl"));
    return hWrite != nullptr && hRead != nullptr && hMapping != nullptr && HoldUntilReleased() ? 0 : 5;
}

[[maybe_unused]] const bool g_bChildModeChecked = RunRequestedChildMode(
    {{"write", &WriteMode}, {"hold", &HoldMode}, {"hold-as-reader", &HoldAsReaderMode}});

}  // namespace
