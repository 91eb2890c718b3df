// bench_handoff: the wall time of a later instance, from its start to its exit while a master
// serves, against an empty program started the same way (the floor: one process start). To show
// where the difference goes, the program is also started with an empty command line, which ends it
// at once: that is the cost of loading the program, the rest is the hand-off. The three are started
// and waited for by the same code, in rounds whose order rotates, so that drift of the machine hits
// all alike. After each round the benchmark waits until the master has recorded the handed-over
// event, so the master's work never overlaps the next round. Where the program is linked otherwise
// than a C program is by default (statically on Linux), an empty program linked the default way is
// started in every round too, as a second floor.
//
//   bench_handoff [rounds, default 200] [warm-up rounds, default 10] [program, default the fast build]
//
// bench/run-all gives the program as installed (stripped) for the figures under Wine.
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
    std::printf("  %-26s %9.3f %9.3f %9.3f %9.3f\n", label, Quantile(samples, 0.1), Median(samples),
                Quantile(samples, 0.9), Quantile(samples, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const int warmUp = argc > 2 ? std::atoi(argv[2]) : 10;
    if (rounds <= 0 || warmUp < 0 || 1 + warmUp + rounds > kMaxSequence) {
        std::fprintf(stderr, "usage: bench_handoff [rounds > 0] [warm-up rounds >= 0] [program]\n");
        return 2;
    }
    UseOwnKernelNamespace();
    UseShippedDiagnostics();
    const TempDir dir;
    const std::string eventsPath = dir.Path() + "/events.jsonl";
    const ChildProcess::Environment env{{"Z3UTIL_TELEMETRY_FILE", eventsPath}};
    const std::string helper = argc > 3 ? std::string(argv[3]) : ProgramPath(TELEMETRY_FAST_PROGRAM);
    const std::string empty = ProgramPath(BENCH_EMPTY_PROGRAM);
    const std::string defaultEmpty = BENCH_DEFAULT_EMPTY_PROGRAM;  // empty when there is no second floor

    ChildProcess master = ChildProcess::Start(helper, TypicalEventArgs(0), env);
    LineCounter lines(eventsPath);
    if (!WaitForLines(lines, 1, kEventMs)) {
        std::fprintf(stderr, "the master recorded no event\n");
        return 1;
    }
    enum Series { kEmpty, kLoadOnly, kLater, kDefaultEmpty, kSeriesCount };
    const int seriesCount = defaultEmpty.empty() ? kDefaultEmpty : kSeriesCount;
    std::vector<double> samples[kSeriesCount];
    std::vector<double> pairRatios;
    for (int round = 0; round < warmUp + rounds; ++round) {
        const int sequence = 1 + round;
        std::optional<double> times[kSeriesCount];
        bool bRoundFailed = false;
        for (int k = 0; k < seriesCount; ++k) {
            const int series = (round + k) % seriesCount;
            if (series == kEmpty) {
                times[series] = TimedRun(empty, {}, env);
            } else if (series == kLoadOnly) {
                times[series] = TimedRun(helper, {}, env);
            } else if (series == kLater) {
                times[series] = TimedRun(helper, TypicalEventArgs(sequence), env);
            } else {
                times[series] = TimedRun(ProgramPath(defaultEmpty), {}, env);
            }
            bRoundFailed = bRoundFailed || !times[series];
        }
        if (bRoundFailed || !WaitForLines(lines, static_cast<std::size_t>(sequence) + 1, kEventMs)) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        if (round >= warmUp) {
            for (int series = 0; series < seriesCount; ++series) {
                samples[series].push_back(*times[series]);
            }
            pairRatios.push_back(*times[kLater] / *times[kEmpty]);
        }
    }
    if (master.Wait(kProcessEndMs) != 0) {
        std::fprintf(stderr, "the master did not end with 0\n");
        return 1;
    }
    // Every event recorded once, and all by the master: no later instance fell back to serving.
    const std::string faults = CheckTypicalEvents(eventsPath, 1 + warmUp + rounds, master.Pid());
    if (!faults.empty()) {
        std::fprintf(stderr, "events file:%s\n", faults.c_str());
        return 1;
    }
    std::printf("hand-off: %d rounds after %d warm-up rounds; every event recorded once, by the master\n",
                rounds, warmUp);
    std::printf("  wall time (ms)                   p10    median       p90       max\n");
    PrintRow("empty program", samples[kEmpty]);
    PrintRow("program, empty command line", samples[kLoadOnly]);
    PrintRow("later instance", samples[kLater]);
    if (seriesCount == kSeriesCount) {
        PrintRow("empty program, default link", samples[kDefaultEmpty]);
    }
    const double medianRatio = Median(samples[kLater]) / Median(samples[kEmpty]);
    std::printf(
        "  later instance / empty program: ratio of medians %.2f, of p90 %.2f, median of per-round ratios "
        "%.2f (target <= 1.5 natively, <= 1.3 under Wine)\n",
        medianRatio, Quantile(samples[kLater], 0.9) / Quantile(samples[kEmpty], 0.9), Median(pairRatios));
    if (seriesCount == kSeriesCount) {
        std::printf(
            "  later instance / empty program linked the default way: ratio of medians %.2f, of p90 %.2f\n",
            Median(samples[kLater]) / Median(samples[kDefaultEmpty]),
            Quantile(samples[kLater], 0.9) / Quantile(samples[kDefaultEmpty], 0.9));
    }
    std::printf("  of the median's excess over the empty program, loading the program: %.0f %%\n",
                100.0 * (Median(samples[kLoadOnly]) - Median(samples[kEmpty])) /
                    (Median(samples[kLater]) - Median(samples[kEmpty])));
    return 0;
}
