// What the channel and program tests share: a kernel namespace of the test's own (natively a fresh
// XDG_RUNTIME_DIR; under Wine the real names, which CTest serialises with a resource lock), the
// texts of the test process's own diagnostic messages, and holder children.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildMode.h"
#include "ChildProcess.h"
#include "DebugLogCapture.h"
#include "ProcessPaths.h"
#include "TempDir.h"

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The texts of the test process's messages logged since the last call.
std::vector<std::string> NewLogTexts();

// Starts this executable in a child mode (ChildMode.h) with a diagnostic log of its own.
ChildProcess StartChannelChild(const std::string& mode, const std::vector<std::string>& args);

// A holder child says when it holds what it was to hold, and keeps it until released.
bool WaitForHolder();
void ReleaseHolder();
bool HoldUntilReleased();  // in the child; false when never released
