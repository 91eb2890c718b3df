// bench_handoff: the wall time of a later instance, from its start to its exit while a master
// serves, against an empty program started the same way (the floor: one process start). Both are
// started and waited for by the same code, in alternating pairs (which one goes first alternates
// too), so that drift of the machine hits both alike. After each pair the benchmark waits until the
// master has recorded the handed-over event, so the master's work never overlaps the next pair.
//
//   bench_handoff [pairs, default 200] [warm-up pairs, default 10]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "BenchEnvironment.h"
#include "ChildProcess.h"
#include "EventsFile.h"
#include "Statistics.h"
#include "TempDir.h"
#include "TypicalEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kProcessEndMs = 60'000;
constexpr unsigned kEventMs = 20'000;

// Starts a program and waits for its end: the wall time in milliseconds, or nothing when it did not
// end with exit code 0.
std::optional<double> TimedRun(const std::string& program, const std::vector<std::string>& args,
                               const ChildProcess::Environment& env) {
    const auto start = Clock::now();
    ChildProcess child = ChildProcess::Start(program, args, env);
    const std::optional<int> exitCode = child.Wait(kProcessEndMs);
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    if (exitCode != 0) {
        std::fprintf(stderr, "%s ended with %d\n", program.c_str(), exitCode.value_or(-1));
        return std::nullopt;
    }
    return elapsed.count();
}

void PrintRow(const char* label, const std::vector<double>& samples) {
    std::printf("  %-16s %9.3f %9.3f %9.3f %9.3f\n", label, Quantile(samples, 0.1), Median(samples),
                Quantile(samples, 0.9), Quantile(samples, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 200;
    const int warmUp = argc > 2 ? std::atoi(argv[2]) : 10;
    if (pairs <= 0 || warmUp < 0 || 1 + warmUp + pairs > kMaxSequence) {
        std::fprintf(stderr, "usage: bench_handoff [pairs > 0] [warm-up pairs >= 0]\n");
        return 2;
    }
    UseOwnKernelNamespace();
    UseShippedDiagnostics();
    const TempDir dir;
    const std::string eventsPath = dir.Path() + "/events.jsonl";
    const ChildProcess::Environment env{{"Z3UTIL_TELEMETRY_FILE", eventsPath}};
    const std::string helper = ProgramPath(TELEMETRY_FAST_PROGRAM);
    const std::string empty = ProgramPath(BENCH_EMPTY_PROGRAM);

    ChildProcess master = ChildProcess::Start(helper, TypicalEventArgs(0), env);
    LineCounter lines(eventsPath);
    if (!WaitForLines(lines, 1, kEventMs)) {
        std::fprintf(stderr, "the master recorded no event\n");
        return 1;
    }
    std::vector<double> emptyMs;
    std::vector<double> helperMs;
    std::vector<double> pairRatios;
    for (int pair = 0; pair < warmUp + pairs; ++pair) {
        const int sequence = 1 + pair;
        std::optional<double> emptyTime;
        std::optional<double> helperTime;
        if (pair % 2 == 0) {
            emptyTime = TimedRun(empty, {}, env);
            helperTime = TimedRun(helper, TypicalEventArgs(sequence), env);
        } else {
            helperTime = TimedRun(helper, TypicalEventArgs(sequence), env);
            emptyTime = TimedRun(empty, {}, env);
        }
        if (!emptyTime || !helperTime ||
            !WaitForLines(lines, static_cast<std::size_t>(sequence) + 1, kEventMs)) {
            std::fprintf(stderr, "pair %d failed\n", pair);
            return 1;
        }
        if (pair >= warmUp) {
            emptyMs.push_back(*emptyTime);
            helperMs.push_back(*helperTime);
            pairRatios.push_back(*helperTime / *emptyTime);
        }
    }
    if (master.Wait(kProcessEndMs) != 0) {
        std::fprintf(stderr, "the master did not end with 0\n");
        return 1;
    }
    // Every event recorded once, and all by the master: no later instance fell back to serving.
    const std::string faults = CheckTypicalEvents(eventsPath, 1 + warmUp + pairs, master.Pid());
    if (!faults.empty()) {
        std::fprintf(stderr, "events file:%s\n", faults.c_str());
        return 1;
    }
    std::printf("hand-off: %d pairs after %d warm-up pairs; every event recorded once, by the master\n",
                pairs, warmUp);
    std::printf("  wall time (ms)        p10    median       p90       max\n");
    PrintRow("empty program", emptyMs);
    PrintRow("later instance", helperMs);
    std::printf("  ratio of medians: %.2f   ratio of p90: %.2f   median of per-pair ratios: %.2f\n",
                Median(helperMs) / Median(emptyMs), Quantile(helperMs, 0.9) / Quantile(emptyMs, 0.9),
                Median(pairRatios));
    return 0;
}
