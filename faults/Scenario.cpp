#include "Scenario.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "Spool.h"
#include "TextEncoding.h"

namespace {

// Long enough for a loaded machine to start the master and let it serve.
constexpr unsigned kServeWaitMs = 3000;
constexpr int kBurstSize = 4;
// Above the channel's mapping (64 KiB), which the Linux layer sizes as a file, and every log.
constexpr unsigned kFileSizeLimit = 128 * 1024;

std::wstring CommandLine(int sequence) {
    return L"Print|1|V3 x Seq|" + std::to_wstring(sequence) + L"; Pages|1;";
}

void AppendLine(const std::string& path, const std::string& line) {
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::app);
    file << line << '\n';
}

RunOutcome Alone(CampaignRun& run) {
    run.Start(0);
    return run.Finish({});
}

RunOutcome Burst(CampaignRun& run) {
    run.Start(0);
    run.WaitUntilServing(0, kServeWaitMs);
    for (int i = 1; i <= kBurstSize; ++i) {
        run.Start(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return run.Finish({});
}

// A master that was killed with three events pending: what its spool holds once its instances
// ended with 0. The event of the last was written before the kill, its entry not yet settled.
RunOutcome TakeOver(CampaignRun& run) {
    const std::wstring folder = Spool::FolderFor(ZorvelUtilities::FromUtf8(run.EventsPath()));
    unsigned long dwError = 0;
    {
        const std::unique_ptr<Spool> pSpool = Spool::Open(folder, dwError);
        if (!pSpool) {
            throw std::runtime_error("the dead master's spool could not be made: error " +
                                     std::to_string(dwError));
        }
        for (int sequence = 100; sequence <= 102; ++sequence) {
            const SpoolAppendResult entry = pSpool->Append(CommandLine(sequence));
            if (entry.m_Id.empty()) {
                throw std::runtime_error("the dead master's spool could not be written");
            }
            run.AddDeliveredBefore(sequence);
            if (sequence == 102) {
                AppendLine(run.EventsPath(),
                           "{\"time\":\"2026-01-01T00:00:00.000Z\",\"pid\":1,\"id\":\"" + entry.m_Id +
                               "\",\"track\":\"Print\",\"runEventType\":null,\"properties\":"
                               "{\"Seq\":\"102\"},\"metrics\":{\"Pages\":1}}");
            }
        }
        // Its end leaves the file, with entries pending, unlocked: the spool of a master that is gone.
    }
    run.Start(0);
    run.WaitUntilServing(0, kServeWaitMs);
    run.Start(1);
    return run.Finish({});
}

RunOutcome MasterAndOneMore(CampaignRun& run) {
    run.Start(0);
    run.WaitUntilServing(0, kServeWaitMs);
    run.Start(1);
    return run.Finish({});
}

// The events file 40 bytes short of the file-size limit of every instance but the follow-up: no
// event line fits.
RunOutcome FileSizeLimit(CampaignRun& run) {
    const std::size_t target = kFileSizeLimit - 40;
    const auto fillerLine = [](std::size_t bytes) {
        const std::string head = "{\"properties\":{\"Filler\":\"";
        const std::string tail = "\"}}";
        return head + std::string(bytes - head.size() - tail.size() - 1, 'f') + tail;  // and its line end
    };
    for (std::size_t size = 0; size < target; size += 1000) {
        AppendLine(run.EventsPath(), fillerLine(std::min<std::size_t>(1000, target - size)));
    }
    StartOptions limited;
    limited.m_FileSizeLimit = kFileSizeLimit;
    run.Start(0, limited);
    run.WaitUntilServing(0, kServeWaitMs);
    run.Start(1, limited);
    return run.Finish({});
}

// The events file's folder is a regular file: neither the events file nor the spool beside it can
// be made. Put right before the follow-up.
RunOutcome UnusablePath(CampaignRun& run) {
    const std::string blocker = run.Dir() + "/state";
    AppendLine(blocker, "not a folder");
    run.SetEventsPath(blocker + "/events.jsonl");
    run.Start(0);
    run.WaitUntilServing(0, kServeWaitMs);
    run.Start(1);
    return run.Finish([blocker] { std::filesystem::remove(std::filesystem::u8path(blocker)); });
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios{
        {.m_Name = "alone", .m_What = "one instance alone", .m_Targets = {0}, .m_Script = &Alone},
        {.m_Name = "burst",
         .m_What = "a master, then a burst of four later instances once it serves",
         .m_QuickCountdown = true,
         .m_QuickStops = true,
         .m_Targets = {0, 1, 4},
         .m_Script = &Burst},
        {.m_Name = "take-over",
         .m_What = "a master takes over a dead master's spool of three events, then one later instance",
         .m_QuickCountdown = true,
         .m_Targets = {0, 1},
         .m_Script = &TakeOver},
        {.m_Name = "full-disk",
         .m_What = "every write to a file fails with the disk full; a master and one later instance",
         .m_Targets = {0, 1},
         .m_BasePlanNative = "error|pwrite in *|*|*;error|writev in *|*|*",
         .m_BasePlanWindows = "error|WriteFile in *|*|*",
         .m_Script = &MasterAndOneMore},
        {.m_Name = "file-size-limit",
         .m_What =
             "the events file at the file-size limit (prlimit --fsize) of a master and one later instance",
         .m_NativeOnly = true,
         .m_Targets = {0, 1},
         .m_Script = &FileSizeLimit},
        {.m_Name = "unusable-path",
         .m_What = "the events file's folder is a regular file; a master and one later instance",
         .m_Targets = {0, 1},
         .m_Script = &UnusablePath},
    };
    return scenarios;
}

const Scenario* FindScenario(const std::string& name) {
    for (const Scenario& scenario : Scenarios()) {
        if (scenario.m_Name == name) {
            return &scenario;
        }
    }
    return nullptr;
}
