// The scenarios of the fault campaign: how instances of the program meet (alone, a master with a
// burst of later instances, a master taking over a dead master's spool, a full disk, instances
// that follow the rules as first written...). Each run of a scenario is one CampaignRun with a fault
// plan per instance on top of the scenario's own, judged by the scenario's promises (Promises.h).
#pragma once

#include <string>
#include <vector>

#include "CampaignRun.h"
#include "Promises.h"

struct Scenario {
    std::string m_Name;
    std::string m_What;
    bool m_NativeOnly = false;        // needs what only Linux has (a file-size limit)
    bool m_QuickCountdown = false;    // its first target's countdown is part of the quick subset
    bool m_QuickStops = false;        // and, natively (two runs at a time), its stops too
    unsigned m_QuickRandomCap = ~0u;  // at most this many random runs in the quick subset
    std::vector<int> m_Targets;       // the instances whose every point the countdown goes through
    // When set, the countdown goes only through the points of these sites...
    std::vector<std::string> m_CountdownSites{};
    // ...and, when set, its one fault is a stop of this many read windows, not the campaign's faults.
    unsigned m_CountdownStopReadWindows = 0;
    std::string m_BasePlanNative{};  // every instance's plan in this scenario, natively ("{run}": its folder)
    std::string m_BasePlanWindows{};  // the same for the Windows build
    ScenarioPromises (*m_Promises)() = &OursAlone;
    RunOutcome (*m_Script)(CampaignRun& run) = nullptr;

    const std::string& BasePlan(bool native) const { return native ? m_BasePlanNative : m_BasePlanWindows; }
    // Whether the countdown goes through this point ("<call> in <site>").
    bool CountsDown(const std::string& point) const;
};

const std::vector<Scenario>& Scenarios();
const Scenario* FindScenario(const std::string& name);
