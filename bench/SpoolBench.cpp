// The spool's cost per message, as the master pays it: an Append for every command line it takes
// (before it frees the channel's buffer) and a Settle once the event line is written. Command line:
// the process benchmarks' typical 200-character print event. The spool lives in a fresh folder
// under the system's temporary folder (TMPDIR); put TMPDIR on the disk of the events file to
// measure that disk.
//
//   BM_Append                one Append; every 1,000 the entries are settled (untimed), so the
//                            file is cut back as in a master that keeps up
//   BM_Settle                one Settle of 1,000 pending ones (the file passes 256 KiB, so the
//                            last of each 1,000 cuts it back)
//   BM_AppendThenSettle      both, one after the other: an idle master's every event; the file
//                            is cut back each time it has grown past 256 KiB
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Spool.h"
#include "TempDir.h"
#include "TextEncoding.h"
#include "TypicalEvent.h"

namespace {

constexpr int kBatch = 1'000;

std::unique_ptr<Spool> OpenBenchSpool(const TempDir& folder, benchmark::State& state) {
    unsigned long dwError = 0;
    std::unique_ptr<Spool> spool =
        Spool::Open(ZorvelUtilities::FromUtf8(folder.Path()) + L"/events.jsonl.spool", dwError);
    if (spool == nullptr) {
        state.SkipWithError(("no spool: error " + std::to_string(dwError)).c_str());
    }
    return spool;
}

void BM_Append(benchmark::State& state) {
    const TempDir folder;
    std::unique_ptr<Spool> spool = OpenBenchSpool(folder, state);
    if (spool == nullptr) {
        return;
    }
    std::wstring commandLine = TypicalCommandLine(0);
    std::vector<std::string> ids;
    ids.reserve(kBatch);
    for (auto _ : state) {
        WriteSequence(commandLine, static_cast<int>(ids.size()));
        ids.push_back(spool->Append(commandLine).m_Id);
        if (ids.size() == kBatch) {
            state.PauseTiming();
            for (const std::string& id : ids) {
                spool->Settle(id);
            }
            ids.clear();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Settle(benchmark::State& state) {
    const TempDir folder;
    std::unique_ptr<Spool> spool = OpenBenchSpool(folder, state);
    if (spool == nullptr) {
        return;
    }
    const std::wstring commandLine = TypicalCommandLine(0);
    std::vector<std::string> ids;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == ids.size()) {
            state.PauseTiming();
            ids.clear();
            for (int i = 0; i < kBatch; ++i) {
                ids.push_back(spool->Append(commandLine).m_Id);
            }
            next = 0;
            state.ResumeTiming();
        }
        spool->Settle(ids[next++]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AppendThenSettle(benchmark::State& state) {
    const TempDir folder;
    std::unique_ptr<Spool> spool = OpenBenchSpool(folder, state);
    if (spool == nullptr) {
        return;
    }
    const std::wstring commandLine = TypicalCommandLine(0);
    for (auto _ : state) {
        spool->Settle(spool->Append(commandLine).m_Id);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Append);
BENCHMARK(BM_Settle);
BENCHMARK(BM_AppendThenSettle);

}  // namespace

BENCHMARK_MAIN();
