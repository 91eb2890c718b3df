// The oracle: the program's promises, checked on a finished run (CampaignRun.h).
// - Every event is recorded as its scenario's promises say (Promises.h): by default every instance
//   of ours that ended with 0, and every event delivered before the run, exactly once in the events
//   file. Beside instances that follow the first rules, both events files count, each kind of event
//   with its own bounds and recorders; such an instance that served records its own event once. A
//   missing event of ours is excused only by the logs: as many as they say "could be neither
//   written nor kept in a spool, and are lost" (unless the scenario's fault passes while a master
//   serves: then only when the master's log ended before the moment the runner recorded for the
//   fault's passing, a run whose clock stretched past the scenario's timing), one per library that "could not
//   be loaded ..., so ... its event is not recorded", and every one in a run in which a master's log says
//   "Telemetry is off" (its switch unreadable counts as off). A stop past the hand-off's bound excuses
//   nothing: every writer learns what became of its message (docs/HAND_OFF.md), and one whose answer's set
//   failed finds it in the control block, so no duplicate is excused. A message a master held in memory,
//   nothing durable taking it, is excused as missing when that master was killed (nothing could say so).
// - Nothing torn: each recorded event is exactly the event of its "Seq" (EventArgs), so a text two
//   writers ran together is never taken for one of them. A line that is only the first bytes of
//   one record is no event and breaks nothing: an append cut short keeps what went out, and the
//   next record starts on a line of its own (AppendFile.h).
// - A writer of ours that waited out its whole answer wait (its log says it got no answer in its
//   wait, or its next step came a whole answer wait, and the machine's measured delay between them,
//   after its message was signalled) while no
//   master of the run failed to set its answer event, no instance of ours was killed or stopped
//   (past the bound two writers may wait at once, and a set wakes one), and no fault was done to the
//   writer itself: the reader could have told it at once. One such writer is excused per
//   line of a reader that answered a message only after its writer had given it up (a reader late
//   as a stopped one is: on a loaded machine the campaign's answer wait is 300 ms).
// - No process lives past its bound: CampaignTimings::LifeMs after the last instance that began to
//   run (its first record) while it lived, plus the stops done to it, plus the machine's own delay
//   over its life as the campaign's lag probe measured it (LagProbe.h); no fixed slack.
// - What a promise allows but is worth seeing, a fragment line (above), is counted apart
//   (Judgement::m_Apart): neither a violation nor an excuse.
// - The exit code is 0, but for a process the plan killed.
// - No sanitizer report.
#pragma once

#include <string>
#include <vector>

#include "CampaignRun.h"
#include "Promises.h"

struct Judgement {
    std::vector<std::string> m_Violations;  // each "<promise>: <what happened>"
    std::vector<std::string> m_Excused;     // what the logs explained
    // Outcomes the promises allow that the campaign counts by class (kFragmentClass), so that how
    // often they come stays in sight.
    std::vector<std::string> m_Apart;
};

// An append cut short (a file-size limit, a full disk) keeps what went out: the first bytes of one
// record, a line of its own, which a reader of the file skips (docs/EVENTS.md).
inline constexpr char kFragmentClass[] = "an append cut short leaves its first bytes, a line of its own";

Judgement JudgeRun(const RunOutcome& run, const ScenarioPromises& promises);
