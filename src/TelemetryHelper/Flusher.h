// Makes what the master acknowledges durable across a power cut (docs/SPOOL.md, "Power cuts"). A
// spool record and an event line stay in the system's cache until they are flushed, and a flush
// costs a write of the disk (milliseconds): one per hand-off would make a burst of a thousand cost a
// thousand. The flusher takes them in groups, off the writer's path: woken by a keep or a written
// line, it gathers for the group delay (g_dwFlushGroupMs), then flushes the spool, then the events
// file and its folder, and only then settles the spool entries whose lines it flushed. An entry
// settled before its line is durable is lost with the line at a cut: settling is the flusher's, never
// the sender's. So an event acknowledged at t is durable by t + the group delay + the flushes: the
// window, a second with room to spare.
//
// Without its thread (an instance that records its own event, a master whose thread could not
// start) each call flushes at once, on the caller's thread: such an instance ends only with its
// event durable.
//
// Thread safety: every member may be called from any thread; one mutex guards what waits, and one
// group is flushed at a time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "UniqueHandle.h"
#include "Win32Api.h"

class EventSpool;

class Flusher {
public:
    explicit Flusher(EventSpool* pSpool) : m_pSpool(pSpool) {}
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;
    // Stops the thread, if it runs, after its last group (within g_dwSenderThreadJoinMs).
    ~Flusher();

    // The thread that flushes in groups; false when it could not be started (calls then flush at
    // once).
    bool Start();
    // A record was appended to the spool: durable within the window.
    void Kept();
    // The line of this event was written (or stood already): the events file is flushed, then the
    // spool entry of this id settled, when bKept.
    void Written(const std::string& eventId, bool bKept);
    // Everything that waits flushed and settled now, on the caller's thread.
    void FlushNow();
    // The last group, then the thread's end, waited for dwWaitMs at most: false when the thread
    // still runs (a flush that the disk holds up); the object must then outlive it.
    bool Stop(DWORD dwWaitMs);

private:
    struct Work {
        bool m_bSpool = false;                              // the spool took records
        std::vector<std::pair<std::string, bool>> m_Lines;  // lines written: id, kept in the spool
    };
    static unsigned __stdcall ThreadProc(void* pFlusher);
    void Run();  // the thread
    // Takes what waits (under m_Mutex).
    Work TakeWork();
    void FlushGroup(const Work& work);  // under m_GroupMutex

    EventSpool* const m_pSpool;  // the spool whose records and entries this flushes; null when none

    std::mutex m_Mutex;              // guards the five below
    std::condition_variable m_Wake;  // work came, or the stop
    Work m_Waiting;                  // not flushed yet
    bool m_bRunning = false;         // the thread was started and has not ended
    bool m_bStop = false;            // the thread is to end, after its last group
    UniqueHandle m_hThread;          // the thread, while it runs

    std::mutex m_GroupMutex;  // one group flushed at a time: the thread's, or a FlushNow
};
