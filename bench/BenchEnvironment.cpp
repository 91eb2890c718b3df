#include "BenchEnvironment.h"

#include <memory>
#include <vector>

#include "ProcessPaths.h"
#include "TempDir.h"

void UseOwnKernelNamespace() {
    // Kept until the benchmark ends, then removed with the objects' files in them.
    static std::vector<std::unique_ptr<TempDir>> g_Namespaces;
    g_Namespaces.push_back(std::make_unique<TempDir>());
    SetEnvironmentVariableUtf8("XDG_RUNTIME_DIR", g_Namespaces.back()->Path());
}

void UseShippedDiagnostics() {
    // Set and empty means off (docs/DIAGNOSTIC_LOG.md).
    SetEnvironmentVariableUtf8("Z3UTIL_DEBUG_LOG", "");
    SetEnvironmentVariableUtf8("Z3UTIL_DEBUG_ODS", "");
}

std::string ProgramPath(const std::string& buildPath) { return ProgramPathFromLinuxPath(buildPath); }
