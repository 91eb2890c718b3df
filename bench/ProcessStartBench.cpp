// bench_start: the wall time from start to exit of each given program (no arguments), started in
// rounds whose order rotates, by the same code as the other process benchmarks. Shows what loading
// a program costs, apart from what it then does.
//
//   bench_start rounds program...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Statistics.h"

namespace {

constexpr unsigned kProcessEndMs = 60'000;
constexpr int kWarmUpRounds = 5;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_start rounds program...\n");
        return 2;
    }
    const std::vector<std::string> programs(argv + 2, argv + argc);
    std::vector<std::vector<double>> samples(programs.size());
    for (int round = 0; round < kWarmUpRounds + rounds; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const std::size_t which = (static_cast<std::size_t>(round) + k) % programs.size();
            const auto start = std::chrono::steady_clock::now();
            ChildProcess child = ChildProcess::Start(programs[which], {});
            const std::optional<int> exitCode = child.Wait(kProcessEndMs);
            const std::chrono::duration<double, std::milli> elapsed =
                std::chrono::steady_clock::now() - start;
            if (exitCode != 0) {
                std::fprintf(stderr, "%s ended with %d\n", programs[which].c_str(), exitCode.value_or(-1));
                return 1;
            }
            if (round >= kWarmUpRounds) {
                samples[which].push_back(elapsed.count());
            }
        }
    }
    std::printf("start to exit, %d rounds (ms):      p10    median       p90   median / first\n", rounds);
    for (std::size_t k = 0; k < programs.size(); ++k) {
        std::printf("  %9.3f %9.3f %9.3f %8.2f   %s\n", Quantile(samples[k], 0.1), Median(samples[k]),
                    Quantile(samples[k], 0.9), Median(samples[k]) / Median(samples[0]), programs[k].c_str());
    }
    return 0;
}
