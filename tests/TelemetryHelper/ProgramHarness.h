// ProgramHarness: runs real instances of the program with an events file and diagnostic logs of
// their own in a temporary folder, and reads back what they recorded.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DebugLogCapture.h"
#include "TempDir.h"

class ProgramHarness {
public:
    explicit ProgramHarness(std::string program);

    // Starts one instance; its diagnostic log is LogPath(index).
    ChildProcess Start(const std::vector<std::string>& args, int index,
                       ChildProcess::Environment extraEnv = {});
    // Runs one instance to its end: its exit code, or nothing when it did not end within timeoutMs.
    std::optional<int> Run(const std::vector<std::string>& args, int index, unsigned timeoutMs,
                           ChildProcess::Environment extraEnv = {});

    // Starts an instance that follows the rules as first written (tests/FirstRulesPeer) with the
    // fast program's timings, its events in FirstRulesEventsPath() and its log FirstRulesLogPath(index).
    ChildProcess StartFirstRules(const std::vector<std::string>& options, const std::string& text, int index);

    std::vector<nlohmann::json> Events() const;  // every line of the events file, parsed
    // The lines "<pid> <text>" that instances of the first rules recorded.
    std::vector<std::string> FirstRulesEvents() const;
    std::vector<std::string> FirstRulesLog(int index) const;
    std::vector<std::string> LogTexts(int index) const;
    // Waits until the events file holds at least `count` lines.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the first rules' events file holds at least `count` lines.
    bool WaitForFirstRulesEvents(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until instance `index` has logged `text` (a prefix of the message) `count` times.
    bool WaitForLogText(int index, const std::string& text, std::chrono::milliseconds timeout,
                        long long count = 1) const;

    std::string EventsPath() const { return m_Dir.Path() + "/events.jsonl"; }
    std::string LogPath(int index) const { return m_Dir.Path() + "/log-" + std::to_string(index) + ".txt"; }
    std::string FirstRulesEventsPath() const { return m_Dir.Path() + "/first-rules-events.txt"; }
    std::string FirstRulesLogPath(int index) const {
        return m_Dir.Path() + "/first-rules-log-" + std::to_string(index) + ".txt";
    }
    const std::string& Dir() const { return m_Dir.Path(); }

private:
    std::string m_Program;  // the executable, as ChildProcess::Start takes it
    TempDir m_Dir;          // events file and logs
};

// The fast program (every wait divided by 10) and the shipped one.
std::string FastProgramPath();
std::string ShippedProgramPath();
// The instance that follows the rules as first written.
std::string FirstRulesPeerPath();
// A first-rules events line of the process `pid` that recorded `text`.
std::string FirstRulesLine(unsigned long pid, const std::string& text);
// The command line of the event EventArgs(sequence), as it is handed over.
std::string EventText(int sequence);

// A print event told apart by its "Seq" property.
std::vector<std::string> EventArgs(int sequence);
// The "Seq" numbers of the recorded events, in file order.
std::vector<int> Sequences(const std::vector<nlohmann::json>& events);
// Success when 0..count-1 each appear exactly once; else which did not, and how often.
::testing::AssertionResult EachOnce(std::vector<int> sequences, int count);
// How many texts start with `prefix`.
long long CountTexts(const std::vector<std::string>& texts, const std::string& prefix);

// Success when instance `index`, which has ended, handed its command line over: the turn came to it
// and its answer too, by its log (a stalled hand-off logs the wait that ran out, and its fall-back),
// not by the time it took.
::testing::AssertionResult HandedOverInTime(const ProgramHarness& harness, int index);
// Runs instance `index` with the event of that sequence number, then the same check.
::testing::AssertionResult HandsOverInTime(ProgramHarness& harness, int index);
// Starts the instances `first` to `last` `gap` apart, not waiting for one to end before the next,
// then waits for all: success when each ended with 0 and HandedOverInTime.
::testing::AssertionResult AllHandOverInTime(ProgramHarness& harness, int first, int last,
                                             std::chrono::milliseconds gap);

// A master whose sender is slow (each send delayed, as by a printer that does not answer) takes
// the events of nine later instances, then endMaster ends it; one more instance follows. Success
// when every event is recorded exactly once and the last instance says it took over what was left.
// The setup needs the hand-offs to outpace the sender; where a loaded machine did not let them, it is
// made again (in a folder of its own) with a slower sender, every promise checked each time.
::testing::AssertionResult RunKilledMasterScenario(const std::function<void(ChildProcess&)>& endMaster);

// Index of the first text that starts with `prefix`, at or after `from`; -1 when none.
int FindText(const std::vector<std::string>& texts, const std::string& prefix, int from = 0);
// The number that ends a "TimeTaken to ..." text; -1 when there is none.
long long TimeTakenMicroseconds(const std::vector<std::string>& texts, const std::string& operation);
