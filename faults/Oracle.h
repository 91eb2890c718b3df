// The oracle: the program's promises, checked on a finished run (CampaignRun.h).
// - Every instance that ended with 0 is recorded exactly once in the events file, as is every event
//   delivered before the run; one whose event is missing is excused only by its log: as many
//   events as the logs say "could be neither written nor kept in a spool, and are lost", one per
//   library that "could not be loaded ..., so ... its event is not recorded", and every one in a
//   run in which a master's log says "Telemetry is off" (its switch unreadable counts as off). A
//   stop past the hand-off's bound excuses nothing: every writer learns what became of its message
//   (docs/HAND_OFF.md). No event twice, whoever raised it, but for one recorded twice under one id
//   for each reader's log line that its writer "could not be told that its message is kept".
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
