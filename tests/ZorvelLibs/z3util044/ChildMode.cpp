// Turns this test executable into a child process when Z3UTIL_TEST_CHILD says so: runs from a
// namespace-scope initialiser, before GoogleTest starts, and exits with the child's result.
#include <cstdlib>

#include "ChildModes.h"
#include "Environment.h"

namespace {

bool RunChildModeIfAsked() {
    const auto mode = ZorvelUtilities::GetEnvironmentText(L"Z3UTIL_TEST_CHILD");
    if (!mode.has_value()) {
        return false;
    }
    int code = 100;  // unknown mode
    if (*mode == L"events") {
        code = RunEventsChild();
    } else if (*mode == L"log") {
        code = RunLogChild();
    } else if (*mode == L"hold-lock") {
        code = RunHoldLockChild();
    }
    std::exit(code);
}

[[maybe_unused]] const bool g_ChildModeChecked = RunChildModeIfAsked();

}  // namespace
