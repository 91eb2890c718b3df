// What every process-level benchmark sets up before it starts anything: kernel names of its own,
// the diagnostic log as shipped (off), and the paths of the programs it starts.
#pragma once

#include <string>

// Natively: points XDG_RUNTIME_DIR at a fresh private folder, so this process and its children meet
// no other master. Under Wine the variable changes nothing: the prefix (WINEPREFIX) is the
// namespace, so give the benchmark a prefix of its own. Call it again for a new namespace.
void UseOwnKernelNamespace();

// Switches the diagnostic log off for this process and its children, as the program is shipped, even
// when the caller's environment turns it on.
void UseShippedDiagnostics();

// A program of the build as ChildProcess::Start takes it (under Wine through drive Z:).
std::string ProgramPath(const std::string& buildPath);
