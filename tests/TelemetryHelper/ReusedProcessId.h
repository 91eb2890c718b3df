// A new process that gets the id of one that has ended, as the system would hand it out again by
// itself: natively by the pid namespace's last id (the test runs as the first process of a pid
// namespace of its own, as root), under Wine by cycling ids through threads of this process until
// the id comes round.
#pragma once

#include <optional>
#include <string>

#include "ChildProcess.h"

// Why this process cannot hand out a chosen id; nothing when it can.
std::optional<std::string> WhyAnIdCannotBeChosen();

// Starts `program` with `args` and `extraEnv` so that it gets the id `processId`, which no process
// holds any more (its process ended and no handle keeps it). Nothing when the id could not be
// given within a bound of tries (another process took it first, say).
std::optional<ChildProcess> StartWithProcessId(unsigned long processId, const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ChildProcess::Environment& extraEnv);
