// ZSharedMemory: the hand-off channel between a later instance (writer) and the master (reader):
// the named mapping "Zrv.Org.Telem.ZSMem.Impl" of 65,536 bytes and the auto-reset events
// "Zrv.Org.Telem.ZSMem.ReadEvent" (the buffer is free) and "Zrv.Org.Telem.ZSMem.WriteEvent" (a
// message waits). A message is zero-terminated UTF-16 at the start of the buffer. The rules of the
// free-buffer signal are in docs/HAND_OFF.md.
//
// An object only stands for "the channel is open in this process"; the state is the four globals
// below, so at most one object may exist at a time. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "UniqueHandle.h"
#include "Win32Api.h"

extern UniqueMappedView<char16_t> g_pBuffer;  // base of the mapped view (whole mapping), null when closed
extern UniqueHandle g_hSharedMemory;          // the file mapping, null when closed
extern UniqueHandle g_hWriteEvent;            // "a message is in the buffer", null when closed
extern UniqueHandle g_hReadEvent;             // "the buffer is free for one writer", null when closed

class ZSharedMemory {
public:
    static constexpr DWORD kBufferBytes = 0x10000;
    static constexpr std::size_t kBufferUnits = kBufferBytes / sizeof(char16_t);
    static constexpr std::size_t kMaxMessageUnits = kBufferUnits - 1;  // room for the terminator

    // Opens the channel: the writer side (isSlave) requires both events to exist already. Null on
    // failure, after the failure has been reported and whatever was opened closed again.
    static ZSharedMemory* Initialize(bool isSlave);

    explicit ZSharedMemory(bool isSlave);  // throws std::runtime_error when set-up fails
    ~ZSharedMemory();
    ZSharedMemory(const ZSharedMemory&) = delete;
    ZSharedMemory& operator=(const ZSharedMemory&) = delete;

    // Waits for the free buffer, stores the message and signals it. False (nothing stored) when the
    // read event is missing, the wait runs out, or the message exceeds kMaxMessageUnits units.
    bool Write(std::wstring message);
    // Called with a message taken out, before the buffer is emptied and freed: what it keeps is
    // safe before the message leaves the buffer.
    using Keeper = std::function<void(const std::wstring&)>;

    // Waits for a message, takes it out and empties the buffer, so that a stray signal finds no
    // message to deliver again. False, `message` unchanged, when none came in time.
    bool Read(std::wstring& message, const Keeper& keep = {});
    bool IsReadEventHandleValid();

    // Reader's set-up: a message whose write event is still set, left by a reader that ended before
    // reading it. True, with the message taken out, when there was one.
    bool TakeLeftMessage(std::wstring& message, const Keeper& keep);
    // Reader's restoring of a lost free-buffer signal: a message still in the buffer, which a reader
    // that died after taking its write event never read. True, with the message taken out, when the
    // buffer was not empty.
    bool TakeUnreadMessage(std::wstring& message, const Keeper& keep);
    // True when this process's set-up made the read event anew: no free-buffer signal can be in it.
    static bool ReadEventCreatedHere();

private:
    bool EventInitialize(bool isSlave);
    bool SharedMemInitialize();
    static void ReleaseChannel();
    // Copies the message at the start of the buffer into `message`, lets `keep` keep it, and empties
    // the buffer.
    static void TakeMessageOut(std::wstring& message, const Keeper& keep);
};
