// bench_resources (Linux): what a master and a later instance cost the machine.
//  - Memory: peak resident size (ru_maxrss from wait4) of a later instance handing over to a serving
//    master, of that master, and of the empty program for comparison.
//  - Idle cost: the shipped program as a lone master, which records its own event and then serves
//    nothing for its 30 s read: its CPU time over its whole life (user + system, wait4), the CPU time
//    of all its threads between 1 s and 29 s after its start and how often they woke up
//    (/proc/<pid>/task/*/schedstat),
//    and its context switches. A master that polled would show here.
//
//   bench_resources [shipped program, default the build's] [fast program, default the build's]
#include <dirent.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnvironment.h"
#include "EventsFile.h"
#include "TempDir.h"
#include "TypicalEvent.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kEventMs = 20'000;

// How one process ended and what it used.
struct Usage {
    int exitCode = -1;             // the exit code, 128 + signal when killed
    double wallMs = 0;             // from the spawn to the reaping
    double userMs = 0;             // CPU time in user mode, all threads
    double systemMs = 0;           // CPU time in the kernel, all threads
    long maxRssKiB = 0;            // peak resident size
    long voluntarySwitches = 0;    // waits that gave up the CPU
    long involuntarySwitches = 0;  // preemptions
};

// A started process, reaped with its resource usage.
class Spawned {
public:
    Spawned(const std::string& program, const std::vector<std::string>& args) : m_Start(Clock::now()) {
        std::vector<std::string> argvStrings{program};
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : argvStrings) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int err = posix_spawn(&m_Pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        if (err != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(err));
            std::exit(1);
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t Pid() const { return m_Pid; }
    Clock::time_point Start() const { return m_Start; }

    Usage Reap() {
        int status = 0;
        rusage usage{};
        while (wait4(m_Pid, &status, 0, &usage) < 0) {
            if (errno != EINTR) {
                std::perror("wait4");
                std::exit(1);
            }
        }
        Usage result;
        result.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - m_Start).count();
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.userMs = static_cast<double>(usage.ru_utime.tv_sec) * 1e3 +
                        static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
        result.systemMs = static_cast<double>(usage.ru_stime.tv_sec) * 1e3 +
                          static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
        result.maxRssKiB = usage.ru_maxrss;
        result.voluntarySwitches = usage.ru_nvcsw;
        result.involuntarySwitches = usage.ru_nivcsw;
        return result;
    }

private:
    pid_t m_Pid = 0;            // the child
    Clock::time_point m_Start;  // just before the spawn
};

// What all threads of a process have had of the CPU so far (/proc/<pid>/task/*/schedstat).
struct ThreadsCpu {
    unsigned long long runNs = 0;       // time on the CPU (first field)
    unsigned long long timeslices = 0;  // times a thread was put on the CPU (third field): wake-ups
};

std::optional<ThreadsCpu> ReadThreadsCpu(pid_t pid) {
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* pDir = opendir(taskDir.c_str());
    if (pDir == nullptr) {
        return std::nullopt;
    }
    ThreadsCpu total;
    while (const dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.') {
            continue;
        }
        std::ifstream schedstat(taskDir + "/" + pEntry->d_name + "/schedstat");
        unsigned long long runNs = 0;
        unsigned long long waitNs = 0;
        unsigned long long timeslices = 0;
        if (schedstat >> runNs >> waitNs >> timeslices) {
            total.runNs += runNs;
            total.timeslices += timeslices;
        }
    }
    closedir(pDir);
    return total;
}

// The CPU time the machine charges for waking a thread: a thread of this process sleeps 6 s four
// times, as the master's sender thread does, and reads its own schedstat before and after.
unsigned long long ReferenceSleeperNs() {
    const auto ownRunNs = [] {
        std::ifstream schedstat("/proc/thread-self/schedstat");
        unsigned long long runNs = 0;
        schedstat >> runNs;
        return runNs;
    };
    const unsigned long long before = ownRunNs();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(6s);
    }
    return ownRunNs() - before;
}

bool Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
    }
    return condition;
}

void PrintUsage(const char* label, const Usage& usage) {
    std::printf("  %-34s %8ld %9.1f %9.2f %9.2f %6ld %6ld\n", label, usage.maxRssKiB, usage.wallMs,
                usage.userMs, usage.systemMs, usage.voluntarySwitches, usage.involuntarySwitches);
}

}  // namespace

int main(int argc, char** argv) {
    UseShippedDiagnostics();
    const TempDir dir;
    const std::string shipped = argc > 1 ? std::string(argv[1]) : ProgramPath(TELEMETRY_SHIPPED_PROGRAM);
    const std::string fast = argc > 2 ? std::string(argv[2]) : ProgramPath(TELEMETRY_FAST_PROGRAM);

    // Floor and hand-off: a fast master, one later instance of the shipped program.
    const std::string handOffEvents = dir.Path() + "/hand-off.jsonl";
    setenv("Z3UTIL_TELEMETRY_FILE", handOffEvents.c_str(), 1);
    UseOwnKernelNamespace();
    const Usage empty = Spawned(BENCH_EMPTY_PROGRAM, {}).Reap();
    Spawned handOffMaster(fast, TypicalEventArgs(0));
    LineCounter handOffLines(handOffEvents);
    if (!Check(WaitForLines(handOffLines, 1, kEventMs), "the fast master recorded its event")) {
        return 1;
    }
    const Usage later = Spawned(shipped, TypicalEventArgs(1)).Reap();
    const Usage fastMaster = handOffMaster.Reap();
    const std::string handOffFaults = CheckTypicalEvents(handOffEvents, 2, handOffMaster.Pid());

    // Idle: the shipped program alone, in kernel names of its own.
    const std::string idleEvents = dir.Path() + "/idle.jsonl";
    setenv("Z3UTIL_TELEMETRY_FILE", idleEvents.c_str(), 1);
    UseOwnKernelNamespace();
    Spawned idleMaster(shipped, TypicalEventArgs(0));
    LineCounter idleLines(idleEvents);
    const bool bIdleEvent = WaitForLines(idleLines, 1, kEventMs);
    std::this_thread::sleep_until(idleMaster.Start() + 1s);
    const std::optional<ThreadsCpu> cpuAt1s = ReadThreadsCpu(idleMaster.Pid());
    unsigned long long referenceNs = 0;
    std::thread reference([&referenceNs] { referenceNs = ReferenceSleeperNs(); });
    std::this_thread::sleep_until(idleMaster.Start() + 29s);
    const std::optional<ThreadsCpu> cpuAt29s = ReadThreadsCpu(idleMaster.Pid());
    reference.join();
    const Usage idle = idleMaster.Reap();
    const std::string idleFaults = CheckTypicalEvents(idleEvents, 1, idleMaster.Pid());

    if (!Check(empty.exitCode == 0 && later.exitCode == 0 && fastMaster.exitCode == 0 && idle.exitCode == 0,
               "every process ends with 0") ||
        !Check(handOffFaults.empty() && idleFaults.empty() && bIdleEvent,
               "each event recorded once by its master") ||
        !Check(cpuAt1s && cpuAt29s, "the master's threads readable in /proc") ||
        !Check(later.wallMs < 5'000, "the later instance handed over (did not serve)")) {
        return 1;
    }
    std::printf("resources (wait4 rusage; RSS in KiB, times in ms, context switches)\n");
    std::printf("  %-34s %8s %9s %9s %9s %6s %6s\n", "process", "peak RSS", "wall", "user", "system", "vol",
                "invol");
    PrintUsage("empty program", empty);
    PrintUsage("later instance (shipped program)", later);
    PrintUsage("master, 2 events (fast program)", fastMaster);
    PrintUsage("master, idle (shipped program)", idle);
    std::printf(
        "  idle master (shipped program), CPU time of all threads: whole life %.2f ms (target <= 10 ms);\n"
        "    from its start to 1 s (start-up, its own event): %.2f ms; from 1 s to 29 s (serving nothing): "
        "%.3f ms in %llu wake-ups\n",
        idle.userMs + idle.systemMs, static_cast<double>(cpuAt1s->runNs) / 1e6,
        static_cast<double>(cpuAt29s->runNs - cpuAt1s->runNs) / 1e6,
        cpuAt29s->timeslices - cpuAt1s->timeslices);
    std::printf("    for comparison, a thread that sleeps 6 s four times in the same window: %.3f ms\n",
                static_cast<double>(referenceNs) / 1e6);
    return 0;
}
