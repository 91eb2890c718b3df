// Lets a test executable re-run itself as a helper process in a "child mode", on both targets.
//
// The parent starts SelfExecutablePath() with StartChildMode("mode", {args...}); the mode and its
// arguments travel in the environment (TELEMETRY_TEST_CHILD_MODE, ..._ARGC, ..._ARG<i>). The test
// file runs its dispatcher from a namespace-scope initialiser, before GoogleTest starts:
//
//   int HoldEvent(const std::vector<std::string>& args) { ...; return 0; }
//   const bool g_bChildModeChecked = RunRequestedChildMode({{"hold-event", &HoldEvent}});
//
// In a child the mode's function runs and the process exits with its result; in a normal run
// nothing happens. An unknown mode exits with kUnknownChildModeExitCode.
#pragma once

#include "ChildProcess.h"

#include <map>
#include <string>
#include <vector>

using ChildModeFunction = int (*)(const std::vector<std::string>& args);

inline constexpr int kUnknownChildModeExitCode = 120;

// The environment entries that make a test executable run the given mode.
ChildProcess::Environment ChildModeEnvironment(const std::string& mode, const std::vector<std::string>& args);

// Starts this executable in the given mode; extraEnv is set on top.
ChildProcess StartChildMode(const std::string& mode, const std::vector<std::string>& args,
                            const ChildProcess::Environment& extraEnv = {});

// Runs the requested mode and exits; returns false when this process is no child.
bool RunRequestedChildMode(const std::map<std::string, ChildModeFunction>& modes);
