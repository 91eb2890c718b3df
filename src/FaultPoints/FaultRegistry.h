// FaultRegistry: the one record, per process, of the fault points passed. Every point asks it at
// each pass what its plan says (FaultPlan.h); it counts the passes of each point per thread and
// writes each pass, and each fault it injects, as a line to the trace file named by
// TELEMETRY_FAULT_TRACE, so that the campaign sees how far a process got and what was done to it.
//
// The diagnostic log (Z3UTIL_DEBUG_LOG) is the campaign's witness of what the program did, so the
// calls on it are no points: its opens are recognised by their path, and the handles they return
// are passed over until they are closed or opened anew.
//
// Thread-safe: the master's main and sender threads pass points at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "FaultPlan.h"
#include "TraceFile.h"

namespace FaultPoints {

class FaultRegistry {
public:
    static FaultRegistry& Instance();

    FaultRegistry(const FaultRegistry&) = delete;
    FaultRegistry& operator=(const FaultRegistry&) = delete;

    // One pass of the point "<call> in <site>" (the site from __PRETTY_FUNCTION__) by this thread:
    // counted, traced, and what the plan says to do at it. An Error is the caller's to return in
    // place of the call; a Kill or a Stop is done by AfterCall once the call has returned.
    Fault Pass(const char* call, const char* prettyFunction);
    // Ends the process (Kill) or freezes it (Stop); nothing for any other fault.
    void AfterCall(const Fault& fault);

    // The diagnostic log's calls, which are no points.
    bool IsDebugLogPath(std::string_view utf8Path) const;
    void SetUnobserved(std::intptr_t handle, bool unobserved);
    bool IsUnobserved(std::intptr_t handle);

    // Names the calling thread "thread <n>", the n-th thread the program started.
    static void NameThisThread(unsigned ordinal);
    // The ordinal of the next thread started.
    unsigned NextThreadOrdinal();

private:
    FaultRegistry();

    const std::string& SiteName(const char* prettyFunction);  // guarded by m_Mutex

    std::mutex m_Mutex;                                        // guards everything below
    FaultPlan m_Plan;                                          // from TELEMETRY_FAULT_PLAN
    TraceFile m_Trace;                                         // at TELEMETRY_FAULT_TRACE, if set
    std::optional<std::string> m_DebugLogPath;                 // Z3UTIL_DEBUG_LOG, never changed
    std::unordered_map<std::string, unsigned> m_Passes;        // by "<thread>\t<point>"
    std::unordered_map<const char*, std::string> m_SiteNames;  // by __PRETTY_FUNCTION__ text
    std::unordered_set<std::intptr_t> m_Unobserved;            // handles of the diagnostic log
    unsigned m_ThreadsStarted = 0;                             // through _beginthreadex
};

}  // namespace FaultPoints
