// What a process of the fault build wrote to its trace (src/FaultPoints/FaultRegistry.h): each pass
// of a fault point and each fault injected.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct TracedPass {
    std::string m_Thread;  // "main", "thread <n>"
    unsigned m_Pass = 0;   // of this point on this thread, from 1
    std::string m_Point;   // "<call> in <site>"
};

struct TracedFault {
    std::string m_Fault;  // "error", "kill", "stop:<ms>"
    TracedPass m_At;
};

struct ProcessTrace {
    std::vector<TracedPass> m_Passes;  // in the order passed
    std::vector<TracedFault> m_Fired;  // in the order injected
    bool m_PlanError = false;          // the process could not read its plan

    bool Passed(const std::string& point) const;
    bool Killed() const;
    unsigned StoppedMs() const;  // the sum of the stops injected
    // The last pass of each point on each thread: (thread, point) -> passes.
    std::map<std::pair<std::string, std::string>, unsigned> PassCounts() const;
};

// The trace at the path; empty when there is none.
ProcessTrace ReadTrace(const std::string& path);
