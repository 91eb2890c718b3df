// What a child process of this test executable does, chosen by Z3UTIL_TEST_CHILD (see
// ChildMode.cpp). Each returns the child's exit code.
#pragma once

// Z3UTIL_TEST_CHILD=events: Z3UTIL_TEST_COUNT print events through TelemetryUtil, each naming the
// child (Z3UTIL_TEST_INDEX) and its sequence number; each TelemetryFileWarning that a track call
// leaves is appended, as a line, to the file Z3UTIL_TEST_WARNINGS.
int RunEventsChild();
// Z3UTIL_TEST_CHILD=log: Z3UTIL_TEST_COUNT diagnostic messages through the program's emission
// sequence and the real manager. With Z3UTIL_TEST_GO set, it then creates the file
// Z3UTIL_TEST_READY, waits for the file Z3UTIL_TEST_GO to appear and writes Z3UTIL_TEST_MORE
// messages more.
int RunLogChild();
// Z3UTIL_TEST_CHILD=hold-lock: takes the appenders' lock of the existing file Z3UTIL_TEST_FILE as
// another process would, creates the file Z3UTIL_TEST_READY and holds the lock until the file
// Z3UTIL_TEST_GO appears.
int RunHoldLockChild();
