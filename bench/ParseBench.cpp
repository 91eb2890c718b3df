// Command lines per second through Master::ParseTelemetryCommandLine (split, descriptor, property
// and metric lists, maps built) and through CommandLineToArgvW alone on the same texts. The parse
// is to cost at most three times the split. Two texts: a typical print event of about 200
// characters, and the longest command line Windows accepts (32,767 characters) filled with pairs.
#include <benchmark/benchmark.h>

#include <cwchar>
#include <string>

#include "TelemetryMaster.h"
#include "Win32Api.h"

namespace {

constexpr std::size_t kLongestCommandLine = 32767;

// A print event as the driver sends it.
const std::wstring& TypicalCommandLine() {
    static const std::wstring line =
        L"Print|1|V3 x \"DriverName|Zorvel Universal PCL6;DriverVersion|3.4.1.2;OS|Windows 10 Pro 22H2;"
        L"Locale|en-US;Color|Mono;Duplex|LongEdge;printer_Id|192.0.2.10;\" "
        L"Pages|3;Copies|2;PaperSize|9;Resolution|600;";
    return line;
}

// 32,767 characters: a quoted property list of 822 distinct pairs whose values hold
// blanks, and a metric list of 439 numbers.
const std::wstring& LongestCommandLine() {
    static const std::wstring line = [] {
        const std::size_t metricBudget = kLongestCommandLine / 4;
        std::wstring metrics = L" ";
        wchar_t buffer[64];
        for (int i = 0;; ++i) {
            std::swprintf(buffer, 64, L"Metric%04d|%d.25;", i, i * 7);
            if (metrics.size() + std::wcslen(buffer) > metricBudget) {
                break;
            }
            metrics += buffer;
        }
        std::wstring properties = L"Print|1|V3 x \"";
        const std::size_t propertyBudget = kLongestCommandLine - metrics.size() - 1;  // closing quote
        for (int i = 0;; ++i) {
            std::swprintf(buffer, 64, L"Property%04d|value number %d;", i, i);
            if (properties.size() + std::wcslen(buffer) > propertyBudget) {
                break;
            }
            properties += buffer;
        }
        // Pad the last value so that the line is exactly the longest length.
        properties.pop_back();
        properties.append(propertyBudget - properties.size() - 1, L'x');
        properties += L";";
        return properties + L"\"" + metrics;
    }();
    return line;
}

const std::wstring& CommandLineFor(const benchmark::State& state) {
    return state.range(0) == 0 ? TypicalCommandLine() : LongestCommandLine();
}

void SetLabels(benchmark::State& state, const std::wstring& line) {
    state.SetLabel(state.range(0) == 0 ? "typical" : "longest");
    state.counters["chars"] = static_cast<double>(line.size());
    state.SetItemsProcessed(state.iterations());  // items: command lines
}

void BM_SplitOnly(benchmark::State& state) {
    const std::wstring& line = CommandLineFor(state);
    for (auto _ : state) {
        int count = 0;
        LPWSTR* ppArgv = CommandLineToArgvW(line.c_str(), &count);
        benchmark::DoNotOptimize(ppArgv);
        if (ppArgv == nullptr) {
            state.SkipWithError("CommandLineToArgvW failed");
            break;
        }
        LocalFree(ppArgv);
    }
    SetLabels(state, line);
}

void BM_ParseAndBuild(benchmark::State& state) {
    const std::wstring& line = CommandLineFor(state);
    for (auto _ : state) {
        TelemetryCommand command;
        const bool parsed = Master::ParseTelemetryCommandLine(line, command);
        benchmark::DoNotOptimize(command);
        if (!parsed) {
            state.SkipWithError("the command line was rejected");
            break;
        }
    }
    SetLabels(state, line);
}

BENCHMARK(BM_SplitOnly)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseAndBuild)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
