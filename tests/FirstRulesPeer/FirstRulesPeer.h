// FirstRulesPeer: an instance that follows the hand-off rules as they were first written (an older
// version of the helper, or another driver package's), for tests and the fault campaign; it is never
// shipped. It shares the program's names and byte format and nothing else:
// - election: it makes the name "ZrvOrgV3DrvTelemHlprLock" without owning it; whoever makes it
//   serves, and nobody waits on it;
// - writer: opens the channel (both events must exist), checks the read event by name, waits for
//   it, copies its text front to back with its terminator, sets the write event and ends: no
//   answer of any kind. Every fall-back (no channel, no turn in time, a text that does not fit)
//   serves;
// - master: opens or makes the channel, records its own event, issues a first free-buffer signal at
//   every serve, reads each message up to its terminator, never empties the buffer, frees it, and
//   ends at its first silent read (nothing is ever left queued). It takes no signal back and
//   restores nothing.
// Recording an event appends "<pid> <text>" as one UTF-8 line, with one write, to the events file
// (line ends and backslashes in the text escaped as \n, \r, \\). The waits are the rules' 30 s
// divided by the divisor given (FirstRulesOptions.h). The exit code is 0, as the rules have it,
// but for a command line it cannot read (2, with a diagnostic on stderr).
#pragma once

#include <string>
#include <vector>

#include "FirstRulesChannel.h"
#include "FirstRulesOptions.h"
#include "UniqueHandle.h"

class FirstRulesPeer {
public:
    explicit FirstRulesPeer(FirstRulesOptions options);
    void Run();

private:
    // True when this instance is to hand over: the name existed, or it could not be made.
    bool IsProcessStateRunning();
    void SendMessageToExistingInstance();
    void ProcessMessageFromNewInstance();
    void Record(const std::u16string& text);
    void Log(const std::string& step);

    const FirstRulesOptions m_Options;
    const DWORD m_dwWaitMs;       // each read and each write wait: 30 s divided by the divisor
    UniqueHandle m_hName;         // the election name, held from the election to the end
    FirstRulesChannel m_Channel;  // open while handing over or serving
};

// The whole instance from its arguments (argv[1..], UTF-8); the process's exit code.
int RunFirstRulesPeer(const std::vector<std::string>& args);
