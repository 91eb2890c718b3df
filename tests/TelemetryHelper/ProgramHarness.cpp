#include "ProgramHarness.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>
#include <utility>

#include "LagProbe.h"
#include "ProcessPaths.h"
#include "Timings.h"

ProgramHarness::ProgramHarness(std::string program) : m_Program(std::move(program)) {}

ChildProcess ProgramHarness::Start(const std::vector<std::string>& args, int index,
                                   ChildProcess::Environment extraEnv) {
    // Works on the by-value copy of the environment, so additions for one start do not leak into
    // the caller's list. A test can redirect the events or the log of a single instance by naming
    // the variable itself.
    const auto setDefault = [&extraEnv](const std::string& name, const std::string& value) {
        for (const auto& entry : extraEnv) {
            if (entry.first == name) {
                return;  // the caller's own value stands
            }
        }
        extraEnv.emplace_back(name, value);
    };
    setDefault("Z3UTIL_TELEMETRY_FILE", EventsPath());
    setDefault("Z3UTIL_DEBUG_LOG", LogPath(index));
    return ChildProcess::Start(m_Program, args, extraEnv);
}

std::optional<int> ProgramHarness::Run(const std::vector<std::string>& args, int index, unsigned timeoutMs,
                                       ChildProcess::Environment extraEnv) {
    ChildProcess instance = Start(args, index, std::move(extraEnv));
    return instance.Wait(timeoutMs);
}

ChildProcess ProgramHarness::StartFirstRules(const std::vector<std::string>& options, const std::string& text,
                                             int index) {
    // The divisor comes from the read wait compiled into this test, so the peer's timings follow
    // it: a wait of 3000 ms gives 30000 / 3000 = 10. The division is whole, so a wait that does
    // not divide 30000 is rounded down.
    std::vector<std::string> args{"--divisor", std::to_string(30000 / g_dwChannelReadWaitMs),
                                  "--record",  FirstRulesEventsPath(),
                                  "--log",     FirstRulesLogPath(index)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.push_back(text);
    return ChildProcess::Start(FirstRulesPeerPath(), args);
}

namespace {
// A file that does not exist yet gives no lines, so callers can start polling before the peer has
// written anything.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}
}  // namespace

std::vector<std::string> ProgramHarness::FirstRulesEvents() const {
    return ReadLines(FirstRulesEventsPath());
}

std::vector<std::string> ProgramHarness::FirstRulesLog(int index) const {
    return ReadLines(FirstRulesLogPath(index));
}

std::vector<nlohmann::json> ProgramHarness::Events() const {
    std::vector<nlohmann::json> events;
    std::ifstream file(EventsPath(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        events.push_back(nlohmann::json::parse(line));  // a half-written line fails the test here
    }
    return events;
}

std::vector<std::string> ProgramHarness::LogTexts(int index) const {
    std::vector<std::string> texts;
    for (const LoggedMessage& message : ReadLoggedMessages(LogPath(index))) {
        texts.push_back(message.m_Text);
    }
    return texts;
}

namespace {
// A wait for what another process is to do gives it `timeout` of the machine's time: a machine
// that held every process (a stalled host, busy cores) extends it by as long as it did.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const LagProbe lag;
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (std::chrono::steady_clock::now() - start > timeout + std::chrono::milliseconds(lag.LagMs())) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a test's look at files
    }
    return true;
}
}  // namespace

bool ProgramHarness::WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
    // Each look reads and parses the whole file again. The count is the total since the harness
    // was made, not the number of events added during this wait.
    return WaitUntil([&] { return Events().size() >= count; }, timeout);
}

bool ProgramHarness::WaitForFirstRulesEvents(std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return FirstRulesEvents().size() >= count; }, timeout);
}

bool ProgramHarness::WaitForLogText(int index, const std::string& text, std::chrono::milliseconds timeout,
                                    long long count) const {
    return WaitUntil([&] { return CountTexts(LogTexts(index), text) >= count; }, timeout);
}

std::string FastProgramPath() { return ProgramPathFromLinuxPath(TELEMETRY_FAST_PROGRAM); }
std::string ShippedProgramPath() { return ProgramPathFromLinuxPath(TELEMETRY_SHIPPED_PROGRAM); }

std::string FirstRulesPeerPath() { return ProgramPathFromLinuxPath(TELEMETRY_FIRST_RULES_PEER); }

std::string FirstRulesLine(unsigned long pid, const std::string& text) {
    return std::to_string(pid) + " " + text;
}

std::string EventText(int sequence) {
    std::string text;
    // Joins the arguments with single blanks and no quoting: sequence 3 gives "Print|1|V3 x Seq|3;
    // Pages|1;". The text follows EventArgs, so a change there changes both.
    for (const std::string& arg : EventArgs(sequence)) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

std::vector<std::string> EventArgs(int sequence) {
    return {"Print|1|V3", "x", "Seq|" + std::to_string(sequence) + ";", "Pages|1;"};
}

std::vector<int> Sequences(const std::vector<nlohmann::json>& events) {
    std::vector<int> sequences;
    for (const nlohmann::json& event : events) {
        // Throws when an event has no "Seq" property or its value does not start with a number, so
        // pass only events built with one, as EventArgs does.
        sequences.push_back(std::stoi(event.at("properties").at("Seq").get<std::string>()));
    }
    return sequences;
}

::testing::AssertionResult EachOnce(std::vector<int> sequences, int count) {
    // Sorting makes the check independent of the order in which the events were recorded.
    std::sort(sequences.begin(), sequences.end());
    std::vector<int> expected(count);
    for (int i = 0; i < count; ++i) {
        expected[i] = i;
    }
    if (sequences == expected) {
        return ::testing::AssertionSuccess();
    }
    std::map<int, int> seen;
    for (int sequence : sequences) {
        ++seen[sequence];
    }
    std::string faults;
    // Lists the numbers with a wrong count: {0, 2, 2} with a count of 3 gives " 1x0 2x2", so 1 is
    // missing and 2 came twice. A number outside the range is not listed and shows only in the
    // total.
    for (int i = 0; i < count; ++i) {
        if (seen[i] != 1) {
            faults += " " + std::to_string(i) + "x" + std::to_string(seen[i]);
        }
    }
    return ::testing::AssertionFailure() << sequences.size() << " events; wrong counts:" << faults;
}

long long CountTexts(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.rfind(prefix, 0) == 0; });
}

::testing::AssertionResult HandsOverInTime(ProgramHarness& harness, int index) {
    // Run gives an empty optional on a time-out, which also differs from 0, so an instance that
    // hangs fails here too.
    if (harness.Run(EventArgs(index), index, 60000) != 0) {
        return ::testing::AssertionFailure() << "instance " << index << " did not end with 0";
    }
    return HandedOverInTime(harness, index);
}

::testing::AssertionResult AllHandOverInTime(ProgramHarness& harness, int first, int last,
                                             std::chrono::milliseconds gap) {
    std::vector<ChildProcess> instances;
    for (int i = first; i <= last; ++i) {
        if (i != first) {
            std::this_thread::sleep_for(gap);
        }
        instances.push_back(harness.Start(EventArgs(i), i));
    }
    for (int i = first; i <= last; ++i) {
        // The vector starts at 0 but the numbering at `first`: with first = 3, instance 5 is
        // instances[2]. The log is checked only after the wait, when the process can add nothing
        // more to it.
        if (instances[i - first].Wait(60000) != 0) {
            return ::testing::AssertionFailure() << "instance " << i << " did not end with 0";
        }
        ::testing::AssertionResult handedOver = HandedOverInTime(harness, i);
        if (!handedOver) {
            return handedOver;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HandedOverInTime(const ProgramHarness& harness, int index) {
    // A stalled hand-off waits out its write wait for the turn, or its answer wait, and logs that it
    // did before it falls back; one that found the turn and its answer says neither, however slowly a
    // loaded machine (a storm, a sanitizer, busy cores) ran the process. So the log decides, not the
    // time it took.
    const std::vector<std::string> texts = harness.LogTexts(index);
    if (FindText(texts, "ZSharedMemory::Write() Writing Complete...") < 0) {
        return ::testing::AssertionFailure() << "instance " << index << " did not hand over";
    }
    for (const char* stalled : {"ZSharedMemory::Write() didn't receive write event in 30 sec wait",
                                "ZSharedMemory::Write() received no answer in 30 sec wait",
                                "This process started as Slave but ended up as Master since",
                                "This process started as Slave and could not hand over since"}) {
        if (const int at = FindText(texts, stalled); at >= 0) {
            return ::testing::AssertionFailure() << "instance " << index << " logged: " << texts[at];
        }
    }
    if (TimeTakenMicroseconds(texts, "SendMessageToExistingInstance") < 0) {
        return ::testing::AssertionFailure() << "instance " << index << " did not end its hand-off";
    }
    return ::testing::AssertionSuccess();
}

namespace {

// What a killed master held: one run of the scenario, with each send delayed by sendDelayMs. Its
// setup is reached when every later instance handed over and the master had recorded at most half
// of their events when it was ended: then `reached` is set, and the result is every promise. When it
// is not (the machine ran the instances slower than the sender), the result is the promises that
// hold whatever the timing: every instance ended with 0, every event recorded once.
::testing::AssertionResult RunKilledMasterOnce(const std::function<void(ChildProcess&)>& endMaster,
                                               unsigned sendDelayMs, bool& reached) {
    constexpr int kHandedOver = 9;
    ProgramHarness harness(FastProgramPath());
    reached = true;
    ChildProcess master =
        harness.Start(EventArgs(0), 0, {{"TELEMETRY_TEST_SEND_DELAY_MS", std::to_string(sendDelayMs)}});
    if (!harness.WaitForLogText(0, "START : TelemetryHelper::WinMain", std::chrono::seconds(20))) {
        return ::testing::AssertionFailure() << "the master did not start";
    }
    for (int i = 1; i <= kHandedOver; ++i) {
        const std::optional<int> exitCode = harness.Run(EventArgs(i), i, 60000);
        if (exitCode != 0) {
            return ::testing::AssertionFailure()
                   << "instance " << i << " ended with "
                   << (exitCode ? std::to_string(*exitCode) : "nothing in time");
        }
        // One that did not hand over (its master had ended, or its wait ran out on a loaded machine)
        // recorded its own event: the promise holds, the scenario was not reached.
        reached = reached && HandedOverInTime(harness, i);
    }
    const std::size_t recordedBefore = harness.Events().size();
    endMaster(master);
    if (!master.Wait(20000).has_value()) {
        return ::testing::AssertionFailure() << "the master did not end";
    }
    reached = reached && recordedBefore <= kHandedOver / 2;
    const int last = kHandedOver + 1;
    if (harness.Run(EventArgs(last), last, 60000) != 0) {
        return ::testing::AssertionFailure() << "the last instance failed";
    }
    if (reached && FindText(harness.LogTexts(last), "Took over ") < 0) {
        return ::testing::AssertionFailure() << "the last instance took nothing over";
    }
    return EachOnce(Sequences(harness.Events()), last + 1);
}

}  // namespace

::testing::AssertionResult RunKilledMasterScenario(const std::function<void(ChildProcess&)>& endMaster) {
    // Each time the setup is not reached, it is made again with a sender twice as slow, so that the
    // hand-offs outpace it however loaded the machine: every try must keep every promise.
    constexpr unsigned kFirstDelayMs = 500;
    constexpr unsigned kLastDelayMs = 8000;
    for (unsigned delayMs = kFirstDelayMs; delayMs <= kLastDelayMs; delayMs *= 2) {
        bool reached = false;
        ::testing::AssertionResult kept = RunKilledMasterOnce(endMaster, delayMs, reached);
        if (!kept || reached) {
            return kept << " (each send delayed " << delayMs << " ms)";
        }
        std::cout << "the killed master's setup was not reached with sends delayed " << delayMs
                  << " ms (every promise held); again with a slower sender\n";
    }
    return ::testing::AssertionFailure()
           << "the setup was not reached with sends delayed up to " << kLastDelayMs << " ms";
}

// The result counts from the start of the list, not from `from`, so a search for the next match
// continues at the result plus 1.
int FindText(const std::vector<std::string>& texts, const std::string& prefix, int from) {
    for (int i = from; i < static_cast<int>(texts.size()); ++i) {
        if (texts[i].rfind(prefix, 0) == 0) {
            return i;
        }
    }
    return -1;
}

long long TimeTakenMicroseconds(const std::vector<std::string>& texts, const std::string& operation) {
    const std::string prefix = "TimeTaken to TelemetryHelper::WinMain::" + operation + " : ";
    const int index = FindText(texts, prefix);
    // Reads the digits after the prefix of the first match and ignores what follows them, such as
    // a unit. Text without a number there makes stoll throw.
    return index < 0 ? -1 : std::stoll(texts[index].substr(prefix.size()));
}
