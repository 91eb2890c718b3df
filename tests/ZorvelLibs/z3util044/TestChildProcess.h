// Re-runs this test executable as child processes for multi-process tests. A child sees the
// parent's environment with the given variables set on top; ChildMode.cpp decides, from
// Z3UTIL_TEST_CHILD, what it does instead of running the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

using TestEnvironment = std::vector<std::pair<std::wstring, std::wstring>>;

// Starts one child per entry, all of them before waiting for any, and returns their exit codes in
// the same order: -1 for a child that could not be started or had not ended within timeoutMs (it
// is killed then).
std::vector<int> RunSelfAsChildren(const std::vector<TestEnvironment>& children, unsigned timeoutMs);
