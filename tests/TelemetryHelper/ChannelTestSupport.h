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
#include "UniqueHandle.h"

// The channel's three objects, made or opened by name as every instance does (not the answer's
// control block or event), and held by the test process: they and the buffer's text outlive the
// instances.
class HeldChannel {
public:
    HeldChannel();
    bool IsOpen() const { return m_hWrite != nullptr && m_hRead != nullptr && m_pView != nullptr; }
    HANDLE WriteEvent() const { return m_hWrite; }
    HANDLE ReadEvent() const { return m_hRead; }
    char16_t* Buffer() const { return m_pView; }

private:
    UniqueHandle m_hWrite;               // "a message waits"
    UniqueHandle m_hRead;                // "the buffer is free"
    UniqueHandle m_hMapping;             // the buffer's mapping
    UniqueMappedView<char16_t> m_pView;  // the buffer, 65,536 bytes
};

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
