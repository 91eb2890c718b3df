// LagProbe: the delay the machine itself adds while a test or the fault campaign runs, measured as
// load harnesses measure it (cyclictest, jHiccup): a thread of its own sleeps in small steps and
// records how late each wake comes, beyond the timer's own granularity (the least lateness it has
// seen: tens of microseconds natively, about a millisecond under Wine). On a quiet machine that is
// next to nothing; on a busy one (other builds, busy loops on the same cores, a shared CI runner) it
// is as long as the scheduler kept the probe from running, which a thread of the process under test
// that wanted to run then was kept from too: as a bound, it errs toward the machine. A check of a
// bound of life adds what the probe measured over the life it checks, in place of a fixed slack:
//
//     const LagProbe lag;
//     ... run the instance ...
//     EXPECT_LT(tookMs, boundMs + lag.LagMs());
//
// A bound of an operation that the test's own thread runs (a query, an append, a wait) holds its
// waits; the work the operation does between them is measured too (OwnWorkMs: the CPU time the
// thread that made the probe has used since), not guessed:
//
//     EXPECT_LT(tookMs, waitsMs + lag.OwnWorkMs() + lag.LagMs());
//
// One object per interval that is checked, or one for a whole campaign and LagBetweenMs for each
// process's life. Both targets: natively and, built with MinGW, under Wine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The calling thread's CPU time, in ms (ThreadCpuTimePosix.cpp, ThreadCpuTimeWindows.cpp).
double CallingThreadCpuMs();

class LagProbe {
public:
    // The step the probe sleeps: small against every wait of the program (the campaign's read
    // window is 300 ms, the fast build's 3 s), large against the timer's slack.
    static constexpr unsigned kStepMs = 5;
    // The lateness is kept per slot of this length, so that a campaign of hours holds a few MB.
    static constexpr unsigned kSlotMs = 50;

    LagProbe();  // starts the thread: the probe's clock begins now
    ~LagProbe();
    LagProbe(const LagProbe&) = delete;
    LagProbe& operator=(const LagProbe&) = delete;

    // Milliseconds of the probe's clock (a steady clock, since the probe started).
    double NowMs() const;
    // The lateness of every wake since the probe started, in whole ms (rounded up), and the probe's
    // resolution, one step: a delay that falls between two of its wakes (a thread kept from running
    // while the probe slept) is not seen by it.
    long long LagMs() const;
    // The lateness that fell within [fromMs, toMs] of the probe's clock, and its resolution, one
    // step. A wake late by L counts over the L ms before it (the time the probe was kept from
    // running), spread over the slots.
    double LagBetweenMs(double fromMs, double toMs) const;
    // The longest single lateness seen, in ms (for reports).
    double LongestMs() const;
    // The CPU time that the thread which made the probe has used since, in whole ms (rounded up);
    // to be called on that thread.
    long long OwnWorkMs() const;

private:
    void Run();
    void Add(double fromMs, double toMs);  // a lateness over that span; caller holds m_Mutex

    const std::chrono::steady_clock::time_point m_Begin;  // the probe's clock's zero
    const double m_OwnCpuBeginMs;                         // the making thread's CPU time then
    mutable std::mutex m_Mutex;                           // guards what follows
    std::condition_variable m_Stop;                       // wakes the thread to end
    bool m_bStopping = false;                             // the destructor asks the thread to end
    std::vector<double> m_SlotLagMs;                      // lateness per kSlotMs slot of the clock
    double m_TotalMs = 0;                                 // the sum of every lateness
    double m_LongestMs = 0;                               // the longest one
    double m_FloorMs = -1;                                // the least lateness seen; -1: none yet
    std::thread m_Thread;                                 // the probe; started last, joined first
};
