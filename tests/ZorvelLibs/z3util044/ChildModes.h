// What a child process of this test executable does, chosen by Z3UTIL_TEST_CHILD (see
// ChildMode.cpp). Each returns the child's exit code.
#pragma once

// Z3UTIL_TEST_CHILD=events: Z3UTIL_TEST_COUNT print events through TelemetryUtil, each naming the
// child (Z3UTIL_TEST_INDEX) and its sequence number.
int RunEventsChild();
// Z3UTIL_TEST_CHILD=log: Z3UTIL_TEST_COUNT diagnostic messages through the program's emission
// sequence and the real manager.
int RunLogChild();
