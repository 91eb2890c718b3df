// The oracle: the program's promises, checked on a finished run (CampaignRun.h).
// - Every instance that ended with 0 is recorded exactly once in the events file, as is every event
//   delivered before the run; one whose event is missing is excused only by its log: as many
//   events as the logs say "could be neither written nor kept in a spool, and are lost", one per
//   library that "could not be loaded ..., so ... its event is not recorded", and, in a
//   run where a process was stopped past the hand-off's bound, one loss or duplicate per restore of
//   the free-buffer signal that says it may cost one (docs/HAND_OFF.md). No event twice, whoever
//   raised it.
// - No process lives past its bound (CampaignTimings::LifeMs after the last instance started while
//   it lived, plus the stops done to it).
// - The exit code is 0, but for a process the plan killed.
// - No sanitizer report.
#pragma once

#include <string>
#include <vector>

#include "CampaignRun.h"

struct Judgement {
    std::vector<std::string> m_Violations;  // each "<promise>: <what happened>"
    std::vector<std::string> m_Excused;     // what the logs explained
};

Judgement JudgeRun(const RunOutcome& run);
