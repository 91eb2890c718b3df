// The hand-off channel between real processes. Each test process is either the reader (the test
// itself) or a writer/holder started as a child: the same executable running one of the
// ChannelChild cases below.
#include "ZSharedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "TextEncoding.h"
#include "Timings.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr wchar_t kWriteEventName[] = L"Zrv.Org.Telem.ZSMem.WriteEvent";

bool IsSignalled(HANDLE hEvent) {
    // Auto-reset: looking takes the signal, so a signal seen is put back.
    if (WaitForSingleObject(hEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    SetEvent(hEvent);
    return true;
}

class ZSharedMemoryTest : public ChannelTest {};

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
    ChildProcess writer = StartChannelChild("write", {ZorvelUtilities::ToUtf8(text), "written"});
    std::wstring message = L"left as it was";
    ASSERT_TRUE(reader->Read(message));
    EXPECT_EQ(message, text);
    EXPECT_TRUE(IsSignalled(g_hReadEvent)) << "a read frees the buffer for the next writer";
    EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
    EXPECT_EQ(NewLogTexts(), (std::vector<std::string>{"ZSharedMemory::Read() Reading Complete..."}));
}

struct BufferCase {
    const char* name;
    std::wstring written;
    bool accepted;
    std::wstring read;
};

std::wstring Repeat(const std::wstring& piece, std::size_t times) {
    std::wstring text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Written and read back through the same process: the buffer format alone.
TEST_F(ZSharedMemoryTest, BufferFormatAndLimits) {
    const std::wstring kNonBmp = L"\U0001D11E";  // two UTF-16 code units
    const std::vector<BufferCase> cases = {
        {"empty", L"", true, L""},
        {"embedded NUL", std::wstring(L"ab\0cd", 5), true, L"ab"},
        {"largest in surrogate pairs", Repeat(kNonBmp, 16383) + L"y", true, Repeat(kNonBmp, 16383) + L"y"},
        {"one unit too long", std::wstring(32768, L'x'), false, L""},
        {"surrogate pairs one unit too long", Repeat(kNonBmp, 16384), false, L""},
        {"largest", std::wstring(32767, L'x'), true, std::wstring(32767, L'x')},
        {"shorter after longer", L"short", true, L"short"},
    };
    std::unique_ptr<ZSharedMemory> channel(ZSharedMemory::Initialize(false));
    ASSERT_NE(channel, nullptr);
    SetEvent(g_hReadEvent);
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        NewLogTexts();
        ASSERT_EQ(channel->Write(c.written), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(IsSignalled(g_hReadEvent)) << "a refused message must not take the writer's turn";
            EXPECT_FALSE(IsSignalled(g_hWriteEvent));
            ASSERT_EQ(NewLogTexts().size(), 1u);
            continue;
        }
        const std::u16string units = ZorvelUtilities::ToUtf16(c.written);
        EXPECT_EQ(g_pBuffer[units.size()], u'\0') << "terminator right behind the text";
        std::wstring message;
        ASSERT_TRUE(channel->Read(message));
        EXPECT_EQ(message, c.read);
    }
    // The buffer is never cleared: the shorter message overwrote only the start of the largest one,
    // whose terminator still stands in the last two bytes.
    EXPECT_EQ(g_pBuffer[5], u'\0');
    EXPECT_EQ(g_pBuffer[6], u'x');
    EXPECT_EQ(g_pBuffer[ZSharedMemory::kBufferUnits - 1], u'\0');
}

TEST_F(ZSharedMemoryTest, BufferWithoutTerminatorYieldsTheWholeBuffer) {
    std::unique_ptr<ZSharedMemory> channel(ZSharedMemory::Initialize(false));
    ASSERT_NE(channel, nullptr);
    for (std::size_t i = 0; i < ZSharedMemory::kBufferUnits; ++i) {
        g_pBuffer[i] = u'z';  // as another program might leave it
    }
    SetEvent(g_hWriteEvent);
    std::wstring message;
    ASSERT_TRUE(channel->Read(message));
    EXPECT_EQ(message, std::wstring(ZSharedMemory::kBufferUnits, L'z'));
}

TEST_F(ZSharedMemoryTest, TwoWritersAtOnceAreEachDeliveredOnce) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    std::vector<ChildProcess> writers;
    writers.push_back(StartChannelChild("write", {"first writer", "written"}));
    writers.push_back(StartChannelChild("write", {"second writer", "written"}));
    SetEvent(g_hReadEvent);
    std::vector<std::wstring> received(2);
    ASSERT_TRUE(reader->Read(received[0]));
    ASSERT_TRUE(reader->Read(received[1]));
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::wstring>{L"first writer", L"second writer"}));
    for (ChildProcess& writer : writers) {
        EXPECT_EQ(writer.Wait(10000), std::optional<int>(0));
    }
    std::wstring nothing = L"unchanged";
    EXPECT_FALSE(reader->Read(nothing)) << "each message is delivered once";
    EXPECT_EQ(nothing, L"unchanged");
}

TEST_F(ZSharedMemoryTest, ReadAndWriteGiveUpAfterTheirWait) {
    std::unique_ptr<ZSharedMemory> reader(ZSharedMemory::Initialize(false));
    ASSERT_NE(reader, nullptr);
    g_pBuffer[0] = u'k';
    g_pBuffer[1] = u'\0';
    NewLogTexts();

    std::wstring message = L"unchanged";
    auto start = steady_clock::now();
    EXPECT_FALSE(reader->Read(message));
    auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_EQ(message, L"unchanged");
    EXPECT_GE(waited, static_cast<long long>(g_dwChannelReadWaitMs) - 20);
    EXPECT_LT(waited, static_cast<long long>(g_dwChannelReadWaitMs) + 2000);
    EXPECT_EQ(
        NewLogTexts(),
        (std::vector<std::string>{"ZSharedMemory::Read Doesn't receive any event in 30 sec, hence exiting"}));

    // The read event is never set: a writer waits its full time and leaves the buffer alone.
    start = steady_clock::now();
    ChildProcess writer = StartChannelChild("write", {"late", "timeout"});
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

// args: the message (UTF-8) and what Write must give: "written" or "timeout".
int WriteMode(const std::vector<std::string>& args) {
    std::unique_ptr<ZSharedMemory> writer(ZSharedMemory::Initialize(true));
    if (!writer) {
        return 3;
    }
    const bool written = writer->Write(ZorvelUtilities::FromUtf8(args.at(0)));
    return written == (args.at(1) == "written") ? 0 : 4;
}

int HoldMode(const std::vector<std::string>& /*args*/) {
    std::unique_ptr<ZSharedMemory> holder(ZSharedMemory::Initialize(true));
    return holder && HoldUntilReleased() ? 0 : 5;
}

[[maybe_unused]] const bool g_bChildModeChecked =
    RunRequestedChildMode({{"write", &WriteMode}, {"hold", &HoldMode}});

}  // namespace
