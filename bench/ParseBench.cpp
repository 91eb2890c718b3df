// Command lines per second through Master::ParseTelemetryCommandLine (split, descriptor, property
// and metric lists, maps built) and through CommandLineToArgvW alone on the same texts. The parse
// is to cost at most three times the split. Texts: a typical print event of about 200 characters,
// and the longest command line Windows accepts (32,767 characters) filled with pairs, once with
// its keys in order and once with the same pairs scrambled.
//
// A third figure, the maps alone, is what any parse pays on top of the split with the maps the
// telemetry library takes: the same pairs, already cut out and converted, inserted the way the
// parse inserts them, and the maps destroyed again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cwchar>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TelemetryCommand.h"
#include "TelemetryMaster.h"
#include "Win32Api.h"

namespace {

constexpr std::size_t kLongestCommandLine = 32767;

using TextPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// A command line and the pairs it carries, in the order it carries them.
struct BenchText {
    std::wstring line;
    TextPairs properties;
    TextPairs metrics;  // values as written; the maps-only figure converts them once beforehand
};

std::size_t ListLength(const TextPairs& pairs) {
    std::size_t length = 0;
    for (const auto& [key, value] : pairs) {
        length += key.size() + value.size() + 2;  // '|' and ';'
    }
    return length;
}

std::wstring ListText(const TextPairs& pairs) {
    std::wstring text;
    text.reserve(ListLength(pairs));
    for (const auto& [key, value] : pairs) {
        text.append(key).append(1, L'|').append(value).append(1, L';');
    }
    return text;
}

// The property list quoted (its values hold blanks), the metric list bare.
std::wstring PrintCommandLine(const TextPairs& properties, const TextPairs& metrics) {
    return L"Print|1|V3 x \"" + ListText(properties) + L"\" " + ListText(metrics);
}

// A print event as the driver sends it.
BenchText TypicalText() {
    BenchText text;
    text.properties = {{L"DriverName", L"Zorvel Universal PCL6"},
                       {L"DriverVersion", L"3.4.1.2"},
                       {L"OS", L"Windows 10 Pro 22H2"},
                       {L"Locale", L"en-US"},
                       {L"Color", L"Mono"},
                       {L"Duplex", L"LongEdge"},
                       {L"printer_Id", L"192.0.2.10"}};
    text.metrics = {{L"Pages", L"3"}, {L"Copies", L"2"}, {L"PaperSize", L"9"}, {L"Resolution", L"600"}};
    text.line = PrintCommandLine(text.properties, text.metrics);
    return text;
}

// 32,767 characters: a quoted property list of 822 distinct pairs whose values hold blanks, and a
// metric list of 439 numbers, a quarter of the line. The keys are numbered in order; scrambled, the
// same pairs come in an order fixed by a seeded shuffle.
BenchText LongestText(bool bScrambled) {
    const std::wstring prefix = L"Print|1|V3 x \"";
    wchar_t key[32];
    wchar_t value[32];

    BenchText text;
    const std::size_t metricBudget = kLongestCommandLine / 4 - 1;  // after the blank before the list
    for (int i = 0;; ++i) {
        std::swprintf(key, 32, L"Metric%04d", i);
        std::swprintf(value, 32, L"%d.25", i * 7);
        if (ListLength(text.metrics) + std::wcslen(key) + std::wcslen(value) + 2 > metricBudget) {
            break;
        }
        text.metrics.emplace_back(key, value);
    }
    const std::size_t propertyBudget =
        kLongestCommandLine - prefix.size() - 2 - ListLength(text.metrics);  // closing quote, blank
    for (int i = 0;; ++i) {
        std::swprintf(key, 32, L"Property%04d", i);
        std::swprintf(value, 32, L"value number %d", i);
        if (ListLength(text.properties) + std::wcslen(key) + std::wcslen(value) + 2 > propertyBudget) {
            break;
        }
        text.properties.emplace_back(key, value);
    }
    // Pad the last value so that the line is exactly the longest length.
    text.properties.back().second.append(propertyBudget - ListLength(text.properties), L'x');

    if (bScrambled) {
        std::mt19937 generator(20261216);
        std::shuffle(text.properties.begin(), text.properties.end(), generator);
        std::shuffle(text.metrics.begin(), text.metrics.end(), generator);
    }
    text.line = PrintCommandLine(text.properties, text.metrics);
    return text;
}

const BenchText& TextFor(const benchmark::State& state) {
    static const BenchText typical = TypicalText();
    static const BenchText longest = LongestText(false);
    static const BenchText scrambled = LongestText(true);
    switch (state.range(0)) {
        case 0:
            return typical;
        case 1:
            return longest;
        default:
            return scrambled;
    }
}

void SetLabels(benchmark::State& state, const BenchText& text) {
    static constexpr const char* kLabels[] = {"typical", "longest", "longest, scrambled"};
    state.SetLabel(kLabels[state.range(0)]);
    state.counters["chars"] = static_cast<double>(text.line.size());
    state.counters["pairs"] = static_cast<double>(text.properties.size() + text.metrics.size());
    state.SetItemsProcessed(state.iterations());  // items: command lines
}

void BM_SplitOnly(benchmark::State& state) {
    const BenchText& text = TextFor(state);
    for (auto _ : state) {
        int count = 0;
        LPWSTR* ppArgv = CommandLineToArgvW(text.line.c_str(), &count);
        benchmark::DoNotOptimize(ppArgv);
        if (ppArgv == nullptr) {
            state.SkipWithError("CommandLineToArgvW failed");
            break;
        }
        LocalFree(ppArgv);
    }
    SetLabels(state, text);
}

void BM_ParseAndBuild(benchmark::State& state) {
    const BenchText& text = TextFor(state);
    for (auto _ : state) {
        TelemetryCommand command;
        const bool parsed = Master::ParseTelemetryCommandLine(text.line, command);
        benchmark::DoNotOptimize(command);
        if (!parsed) {
            state.SkipWithError("the command line was rejected");
            break;
        }
    }
    SetLabels(state, text);
}

void BM_MapsOnly(benchmark::State& state) {
    const BenchText& text = TextFor(state);
    std::vector<std::pair<std::wstring, double>> metrics;
    for (const auto& [key, value] : text.metrics) {
        metrics.emplace_back(key, std::wcstod(value.c_str(), nullptr));
    }
    for (auto _ : state) {
        TelemetryCommand command;
        for (const auto& [key, value] : text.properties) {
            command.m_Properties.try_emplace(command.m_Properties.end(), key, value);
        }
        for (const auto& [key, value] : metrics) {
            command.m_Metrics.try_emplace(command.m_Metrics.end(), key, value);
        }
        benchmark::DoNotOptimize(command);
    }
    SetLabels(state, text);
}

BENCHMARK(BM_SplitOnly)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ParseAndBuild)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_MapsOnly)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
