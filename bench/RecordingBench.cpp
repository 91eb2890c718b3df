// bench_recording: what recording costs the master beside the event builder. The telemetry switch,
// read once per process: timed in fresh processes, since the first read is the one paid (under Wine
// it loads advapi32 for the policy; natively it is one look at the environment). The append of an
// event line: with the bound far away (the look that the name still means the locked file is all
// that the bound adds to it), and with a bound of 64 KiB, which 400-byte lines pass every 163
// appends, the appends that rotate timed apart. And what the idempotent append adds: the same
// appends, each with an id looked for first (RecordedIdIndex: one process's own lines, known, so each
// look reads nothing), and a first look of a fresh index at a file of 10,000 lines written within
// the last minute, which it reads back whole (a new process's first append).
//
//   bench_recording [appends per round, default 2000] [rounds, default 3] [switch processes, default 20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppendFile.h"
#include "ChildMode.h"
#include "Environment.h"
#include "RecordedIdIndex.h"
#include "Statistics.h"
#include "TelemetryPolicy.h"
#include "TelemetrySwitch.h"
#include "TempDir.h"
#include "TextEncoding.h"
#include "UtcTimestamp.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micro = std::chrono::duration<double, std::micro>;

constexpr std::size_t kLineBytes = 400;
constexpr std::uint64_t kSmallBound = 64 * 1024;

// Child mode: the first read of the switch, as a master makes it. args: a file for the microseconds.
int ReadSwitchOnce(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    const ZorvelUtilities::TelemetrySwitch answer = ZorvelUtilities::ReadTelemetrySwitch(
        [](const wchar_t* name) { return ZorvelUtilities::GetEnvironmentText(name); },
        [](ZorvelUtilities::PolicyScope scope) { return ZorvelUtilities::ReadTelemetryPolicy(scope); });
    const double took = Micro(Clock::now() - start).count();
    std::FILE* output = std::fopen(args.at(0).c_str(), "w");
    if (output == nullptr) {
        return 3;
    }
    std::fprintf(output, "%.1f\n", took);
    std::fclose(output);
    return answer.m_bOff ? 4 : 0;  // measured as shipped: on
}

[[maybe_unused]] const bool g_bChildModeChecked = RunRequestedChildMode({{"read-switch", &ReadSwitchOnce}});

struct AppendTimes {
    std::vector<double> m_Plain;     // appends that stayed within the file, µs
    std::vector<double> m_Rotating;  // appends that rotated the file first, µs
};

AppendTimes TimeAppends(int count, std::uint64_t bound) {
    const TempDir dir;
    const std::wstring path = ZorvelUtilities::FromUtf8(dir.Path() + "/events.jsonl");
    std::string line(kLineBytes - 1, 'x');
    line += '\n';
    ZorvelUtilities::AppendOptions options;  // as the events file is appended to
    options.m_CreateFolders = true;
    options.m_LockWaitMs = 1000;
    options.m_Rotation.m_MaxBytes = bound;
    options.m_Rotation.m_Keep = 4;
    AppendTimes times;
    std::uint64_t length = 0;
    for (int i = 0; i < count; ++i) {
        const bool bRotates = length != 0 && length + line.size() > bound;
        const auto start = Clock::now();
        if (!ZorvelUtilities::AppendToFile(path, line, options)) {
            std::fprintf(stderr, "append %d failed\n", i);
            std::exit(1);
        }
        (bRotates ? times.m_Rotating : times.m_Plain).push_back(Micro(Clock::now() - start).count());
        length = (bRotates ? 0 : length) + line.size();
    }
    return times;
}

// An event line of the program's form, of about kLineBytes, with this id.
std::string EventLine(const std::string& id) {
    std::string line = R"({"time":")" + ZorvelUtilities::CurrentUtcTimestamp() + R"(","pid":1,"id":")" + id +
                       R"(","track":"Print","runEventType":null,"properties":{"p":")";
    line += std::string(kLineBytes - line.size() - 20, 'x');
    return line + R"("},"metrics":{}})" + "\n";
}

// Appends with an id each, looked for first, as the recorder makes them.
std::vector<double> TimeIdempotentAppends(int count) {
    const TempDir dir;
    const std::wstring path = ZorvelUtilities::FromUtf8(dir.Path() + "/events.jsonl");
    ZorvelUtilities::RecordedIdIndex index(path);
    ZorvelUtilities::AppendOptions options;
    options.m_CreateFolders = true;
    options.m_LockWaitMs = 1000;
    options.m_Rotation.m_MaxBytes = 4u * 1024 * 1024;
    options.m_Rotation.m_Keep = 4;
    options.m_TimeStampAt = 9;
    options.m_pRecordedIds = &index;
    const std::string stem = "20270104T120000000-1-";
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const std::string id = stem + std::to_string(i);
        const std::string line = EventLine(id);
        options.m_Id = id;
        options.m_IdTime = std::chrono::system_clock::now();
        const auto start = Clock::now();
        const ZorvelUtilities::AppendResult result = ZorvelUtilities::AppendToFile(path, line, options);
        times.push_back(Micro(Clock::now() - start).count());
        if (!result || result.m_bStood) {
            std::fprintf(stderr, "append %d failed or stood\n", i);
            std::exit(1);
        }
    }
    return times;
}

// A fresh index's first look (a new process's first append) into a file of `lines` recent lines.
std::vector<double> TimeFirstLooks(int lines, int looks) {
    const TempDir dir;
    const std::wstring path = ZorvelUtilities::FromUtf8(dir.Path() + "/events.jsonl");
    {
        std::string all;
        for (int i = 0; i < lines; ++i) {
            all += EventLine("20270104T120000000-2-" + std::to_string(i));
        }
        ZorvelUtilities::AppendOptions plain;
        plain.m_CreateFolders = true;
        if (!ZorvelUtilities::AppendToFile(path, all, plain)) {
            std::fprintf(stderr, "the file of %d lines could not be written\n", lines);
            std::exit(1);
        }
    }
    std::vector<double> times;
    for (int i = 0; i < looks; ++i) {
        ZorvelUtilities::RecordedIdIndex index(path);
        ZorvelUtilities::AppendOptions options;
        options.m_LockWaitMs = 1000;
        options.m_TimeStampAt = 9;
        options.m_pRecordedIds = &index;
        const std::string id = "20270104T120000000-3-" + std::to_string(i);
        options.m_Id = id;
        options.m_IdTime = std::chrono::system_clock::now();
        const auto start = Clock::now();
        if (!ZorvelUtilities::AppendToFile(path, EventLine(id), options)) {
            std::fprintf(stderr, "first look %d failed\n", i);
            std::exit(1);
        }
        times.push_back(Micro(Clock::now() - start).count());
    }
    return times;
}

void PrintRow(const char* label, const std::vector<double>& samples) {
    std::printf("  %-34s %6zu %9.1f %9.1f %9.1f\n", label, samples.size(), Quantile(samples, 0.1),
                Median(samples), Quantile(samples, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
    const int appends = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int processes = argc > 3 ? std::atoi(argv[3]) : 20;
    if (appends <= 0 || rounds <= 0 || processes <= 0) {
        std::fprintf(stderr, "usage: bench_recording [appends > 0] [rounds > 0] [switch processes > 0]\n");
        return 2;
    }
    std::vector<double> switchReads;
    const TempDir outputDir;
    for (int i = 0; i < processes; ++i) {
        const std::string output = outputDir.Path() + "/read-" + std::to_string(i) + ".txt";
        ChildProcess child = StartChildMode("read-switch", {output});
        std::FILE* result = child.Wait(60000) == 0 ? std::fopen(output.c_str(), "r") : nullptr;
        double took = 0;
        if (result == nullptr || std::fscanf(result, "%lf", &took) != 1) {
            std::fprintf(stderr, "the switch reader failed (telemetry must be on for this benchmark)\n");
            return 1;
        }
        std::fclose(result);
        switchReads.push_back(took);
    }
    std::printf("first read of the telemetry switch in a fresh process (%d processes), microseconds\n",
                processes);
    std::printf("  %-34s %6s %9s %9s %9s\n", "", "count", "p10", "median", "p90");
    PrintRow("environment, then both policies", switchReads);
    std::printf("appends of a %zu-byte line (%d per round, %d rounds), microseconds per append\n", kLineBytes,
                appends, rounds);
    std::printf("  %-34s %6s %9s %9s %9s\n", "", "count", "p10", "median", "p90");
    for (int round = 0; round < rounds; ++round) {
        const AppendTimes far = TimeAppends(appends, 4u * 1024 * 1024);
        const AppendTimes small = TimeAppends(appends, kSmallBound);
        std::printf(" round %d\n", round + 1);
        PrintRow("bound far away (4 MiB)", far.m_Plain);
        PrintRow("bound 64 KiB: appends within", small.m_Plain);
        PrintRow("bound 64 KiB: appends that rotate", small.m_Rotating);
        PrintRow("bound far away, each id looked for", TimeIdempotentAppends(appends));
        PrintRow("first look, 10,000 recent lines", TimeFirstLooks(10000, 20));
    }
    return 0;
}
