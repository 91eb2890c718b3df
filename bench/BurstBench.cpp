// bench_burst: many instances started at once by concurrent launchers, as when a driver raises a
// flood of events. Measures the time from the launchers' start until the last event is in the events
// file, against the time until the last of as many empty programs has ended when launched the same
// way. Checks that every event is recorded exactly once and that every instance exits with 0.
// Each round launches the empty programs first, then the program (in kernel names of its own).
// Where the program is linked otherwise than a C program is by default (statically on Linux), each
// round also launches as many empty programs linked the default way, a second floor.
//
//   bench_burst [instances, default 1000] [launchers, default 8] [rounds, default 3]
//               [program, default the fast build]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnvironment.h"
#include "ChildProcess.h"
#include "EventsFile.h"
#include "Statistics.h"
#include "TempDir.h"
#include "TypicalEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kProcessEndMs = 300'000;
constexpr unsigned kLastEventMs = 300'000;

// What one launch of all instances gave.
struct BurstOutcome {
    Clock::time_point start;     // when the launchers were let go
    Clock::time_point started;   // when the last launcher had started all of its instances
    Clock::time_point lastExit;  // when the last instance had ended, as its launcher saw it
    int failures = 0;            // instances not started or not ended with exit code 0
};

// One launcher's share: instances launcher, launcher + launchers, ...
struct LauncherResult {
    Clock::time_point started;   // after its last start
    Clock::time_point lastExit;  // after its last wait
    int failures = 0;            // starts that threw, ends other than 0
};

void Launcher(const std::string& program, bool withEvents, int first, int step, int instances,
              const ChildProcess::Environment& env, std::latch& go, LauncherResult& result) {
    std::vector<ChildProcess> children;
    go.wait();
    for (int i = first; i < instances; i += step) {
        try {
            children.push_back(ChildProcess::Start(
                program, withEvents ? TypicalEventArgs(i) : std::vector<std::string>{}, env));
        } catch (const std::runtime_error&) {
            ++result.failures;
        }
    }
    result.started = Clock::now();
    for (ChildProcess& child : children) {
        result.failures += child.Wait(kProcessEndMs) == 0 ? 0 : 1;
    }
    result.lastExit = Clock::now();
}

// Launches `instances` processes from `launchers` threads, each starting its share as fast as it
// can and then waiting for each; `whileRunning` runs on this thread meanwhile.
BurstOutcome Launch(const std::string& program, bool withEvents, int instances, int launchers,
                    const ChildProcess::Environment& env, const std::function<void()>& whileRunning) {
    std::latch go(1);
    std::vector<LauncherResult> results(static_cast<std::size_t>(launchers));
    std::vector<std::thread> threads;
    for (int t = 0; t < launchers; ++t) {
        threads.emplace_back(Launcher, std::cref(program), withEvents, t, launchers, instances,
                             std::cref(env), std::ref(go), std::ref(results[static_cast<std::size_t>(t)]));
    }
    BurstOutcome outcome;
    outcome.start = Clock::now();
    go.count_down();
    whileRunning();
    for (std::thread& thread : threads) {
        thread.join();
    }
    outcome.started = outcome.start;
    outcome.lastExit = outcome.start;
    for (const LauncherResult& result : results) {
        outcome.started = std::max(outcome.started, result.started);
        outcome.lastExit = std::max(outcome.lastExit, result.lastExit);
        outcome.failures += result.failures;
    }
    return outcome;
}

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int instances = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int launchers = argc > 2 ? std::atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (instances <= 0 || instances > kMaxSequence || launchers <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_burst [instances > 0] [launchers > 0] [rounds > 0] [program]\n");
        return 2;
    }
    UseShippedDiagnostics();
    const std::string helper = argc > 4 ? std::string(argv[4]) : ProgramPath(TELEMETRY_FAST_PROGRAM);
    const std::string empty = ProgramPath(BENCH_EMPTY_PROGRAM);
    const std::string defaultEmpty = BENCH_DEFAULT_EMPTY_PROGRAM;  // empty when there is no second floor
    std::printf("burst: %d instances from %d launchers; times from the launchers' start (ms)\n", instances,
                launchers);
    std::printf("  round   empty: all started  last exit   program: all started  last event   ratio%s\n",
                defaultEmpty.empty() ? "" : "   default-linked empty: last exit   ratio");
    std::vector<double> ratios;
    std::vector<double> defaultRatios;
    bool bFailed = false;
    for (int round = 0; round < rounds; ++round) {
        const TempDir dir;
        const std::string eventsPath = dir.Path() + "/events.jsonl";
        const ChildProcess::Environment env{{"Z3UTIL_TELEMETRY_FILE", eventsPath}};
        UseOwnKernelNamespace();

        const BurstOutcome floor = Launch(empty, false, instances, launchers, env, [] {});
        const BurstOutcome defaultFloor =
            defaultEmpty.empty() ? floor
                                 : Launch(ProgramPath(defaultEmpty), false, instances, launchers, env, [] {});

        LineCounter lines(eventsPath);
        Clock::time_point lastEvent{};
        bool bAllEvents = false;
        const BurstOutcome burst = Launch(helper, true, instances, launchers, env, [&] {
            bAllEvents = WaitForLines(lines, static_cast<std::size_t>(instances), kLastEventMs);
            lastEvent = Clock::now();
        });
        const std::string faults = CheckTypicalEvents(eventsPath, instances, std::nullopt);
        if (floor.failures != 0 || defaultFloor.failures != 0 || burst.failures != 0 || !bAllEvents ||
            !faults.empty()) {
            std::fprintf(stderr, "round %d: %d empty and %d program instances failed; events file:%s\n",
                         round + 1, floor.failures + defaultFloor.failures, burst.failures,
                         faults.empty() ? " fine" : faults.c_str());
            bFailed = true;
            continue;
        }
        const double floorMs = Ms(floor.lastExit - floor.start);
        const double burstMs = Ms(lastEvent - burst.start);
        ratios.push_back(burstMs / floorMs);
        std::printf("  %5d   %17.0f %11.0f   %19.0f %11.0f   %5.2f", round + 1,
                    Ms(floor.started - floor.start), floorMs, Ms(burst.started - burst.start), burstMs,
                    ratios.back());
        if (!defaultEmpty.empty()) {
            const double defaultFloorMs = Ms(defaultFloor.lastExit - defaultFloor.start);
            defaultRatios.push_back(burstMs / defaultFloorMs);
            std::printf("   %30.0f   %5.2f", defaultFloorMs, defaultRatios.back());
        }
        std::printf("\n");
    }
    if (bFailed) {
        return 1;
    }
    std::printf("  every event recorded exactly once, every exit code 0; median ratio %.2f\n",
                Median(ratios));
    if (!defaultRatios.empty()) {
        std::printf("  median ratio to the empty program linked the default way %.2f\n", Median(defaultRatios));
    }
    return 0;
}
