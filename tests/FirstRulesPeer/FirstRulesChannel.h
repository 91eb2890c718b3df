// The hand-off channel as the rules first wrote it: the mapping "Zrv.Org.Telem.ZSMem.Impl" of
// 65,536 bytes and the auto-reset events "Zrv.Org.Telem.ZSMem.ReadEvent" (the buffer is free) and
// "Zrv.Org.Telem.ZSMem.WriteEvent" (a message waits). A message is a zero-terminated UTF-16 text at
// the start of the buffer, nothing else: no control block, no acknowledgement, and the buffer is
// never emptied. Main thread only.
#pragma once

#include <cstddef>
#include <string>

#include "UniqueHandle.h"
#include "Win32Api.h"

class FirstRulesChannel {
public:
    static constexpr DWORD kBufferBytes = 0x10000;
    static constexpr std::size_t kBufferUnits = kBufferBytes / sizeof(char16_t);
    static constexpr std::size_t kMaxMessageUnits = kBufferUnits - 1;  // and its terminator

    // A writer needs both events to exist already (a master holds them); a reader makes what is
    // missing and takes what exists in the state it is in. False, with the failing step and its
    // error in `failure`, after closing whatever was opened.
    bool Open(bool isWriter, std::string& failure);
    void Close();

    // The read event is opened by name first (the rules' check that a reader is there), then
    // waited for; the text goes in front to back, its terminator last, and the write event is set.
    // False, the buffer untouched, when the text does not fit, the check fails or the wait runs out.
    bool Write(std::u16string_view text, DWORD dwWaitMs, std::string& failure);
    // Waits for the write event, copies the text up to its terminator (the scan stops at the
    // buffer's end) and sets the read event. False when nothing came in time.
    bool Read(std::u16string& text, DWORD dwWaitMs);
    // The master's first signal: the buffer is free.
    void SignalFreeBuffer();

private:
    UniqueHandle m_hWriteEvent;            // "a message waits"
    UniqueHandle m_hReadEvent;             // "the buffer is free for one writer"
    UniqueHandle m_hMapping;               // the buffer's mapping
    UniqueMappedView<char16_t> m_pBuffer;  // the whole mapping
};
