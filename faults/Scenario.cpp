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

// Later instances that hand over to a master in one burst.
constexpr unsigned kBurstGapMs = 20;
// Later instances that keep a master serving through a passing fault, each within a read window of
// the one before.
constexpr int kSpreadSize = 5;
constexpr unsigned kSpreadGapMs = 100;
// The disk clears after the fourth of them: the first three hand over to a master that cannot keep
// their events, the last one after it can again.
constexpr unsigned kDiskClearsAfterMs = 350;
constexpr char kDiskCleared[] = "disk-cleared";
// The quick subset's random runs of the scenarios with the first rules, the stopped writer and the
// disk that clears: a few, so that the subset stays within CI's budget.
constexpr unsigned kNewScenarioQuickRandomRuns = 2;
// Until the runner makes that file in the run's folder ("{run}", FaultPlan.h).
const std::string kUntilDiskCleared = std::string("|until:{run}/") + kDiskCleared;

std::wstring CommandLine(int sequence) { return ZorvelUtilities::FromUtf8(EventCommandLine(sequence)); }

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
        run.Pause(kBurstGapMs);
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
                               "{\"Seq\":\"102\",\"Pad\":\"" +
                               EventPad(102) + "\"},\"metrics\":{\"Pages\":1}}");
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

// A master of the first rules; once it has made the election name, three later instances of ours
// hand over to it.
RunOutcome ToAMasterOfTheFirstRules(CampaignRun& run) {
    run.StartFirstRules(0, "elect");
    run.WaitUntilElected(0, kServeWaitMs);
    for (int i = 1; i <= 3; ++i) {
        run.Start(i);
        run.Pause(kBurstGapMs);
    }
    return run.Finish({});
}

// A master of ours; once it serves, three writers of the first rules hand over
// to it.
RunOutcome FromWritersOfTheFirstRules(CampaignRun& run) {
    run.Start(0);
    // Serving, not only past its election call: a master held off the core between that call and
    // its end (a busy machine) would have a writer of the first rules make the names first, and
    // ours would hand over to it, which is another scenario.
    run.WaitUntilServing(0, kServeWaitMs);
    for (int i = 1; i <= 3; ++i) {
        run.StartFirstRules(i, "elect");
        run.Pause(kBurstGapMs);
    }
    return run.Finish({});
}

// A master of ours and, once it serves, one of the first rules told to serve beside it (the
// election would make it a writer); with it, writers of both kinds by turns, each a fifth of a read
// window after the one before, so that ours keeps serving while the other does. The first writer of
// ours starts once the master has made the election name.
RunOutcome BothKindsOfMaster(CampaignRun& run) {
    run.Start(0);
    run.WaitUntilElected(0, kServeWaitMs);
    run.Start(2);
    run.WaitUntilServing(0, kServeWaitMs);
    run.StartFirstRules(1, "serve");
    for (int i = 3; i <= 7; ++i) {
        run.Pause(run.ReadMs() / 5);
        if (i % 2 == 0) {
            run.Start(i);
        } else {
            run.StartFirstRules(i, "elect");
        }
    }
    return run.Finish({});
}

// A master, and one later instance whose Write a stop may hold for longer than two read windows
// (the countdown's stop, Scenario::m_CountdownStopReadWindows). Once a read window has passed, three
// more later instances follow, the last one about when the stopped one goes on: the first ones wait
// for the signal that the master issues again after two silent reads without it.
RunOutcome WriterStopped(CampaignRun& run) {
    const unsigned readMs = run.ReadMs();
    run.Start(0);
    run.WaitUntilElected(0, kServeWaitMs);
    run.Start(1);
    if (run.WaitUntilFired(1, kServeWaitMs)) {
        run.Pause(readMs + readMs / 10);
    }
    for (int i = 2; i <= 4; ++i) {
        run.Start(i);
        run.Pause(readMs * 8 / 10);
    }
    return run.Finish({});
}

// Every write to a file fails (the scenario's plan, until the runner makes the file kDiskCleared)
// while a master serves five later instances 100 ms apart; the disk clears after the fourth.
RunOutcome DiskFullForAWhile(CampaignRun& run) {
    run.Start(0);
    run.WaitUntilElected(0, kServeWaitMs);
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 1; i <= kSpreadSize; ++i) {
        if (i == kSpreadSize) {
            run.PauseUntil(begin + std::chrono::milliseconds(kDiskClearsAfterMs));
            // The moment goes into the record: whether the master had ended by then is for its log
            // to say (Oracle.cpp), not for a look at its process, which can outlast its end.
            run.MarkFaultPassed();
            AppendLine(run.RunPath(kDiskCleared), "cleared");
        }
        run.PauseUntil(begin + std::chrono::milliseconds((i - 1) * kSpreadGapMs));
        run.Start(i);
    }
    return run.Finish({});
}

// Two faults at once (a random run of the full campaign found them): a later instance stopped with
// the turn past the bound, after its wait for the turn (a stop of the campaign's length); meanwhile
// its master, having found the signal gone for two silent reads, restores it and is killed right
// after. The writer, let go, finds no reader.
RunOutcome WriterStoppedWhileItsMasterIsKilled(CampaignRun& run) {
    run.Start(0, StartOptions{.m_ScenarioPlan = "kill|SetEvent in Master::RestoreFreeBufferSignal|main|1"});
    run.WaitUntilElected(0, kServeWaitMs);
    run.Start(1, StartOptions{.m_ScenarioPlan = "stop:" + std::to_string(run.StopMs()) +
                                                "|WaitForSingleObject in ZSharedMemory::Write|main|1"});
    return run.Finish({});
}

}  // namespace

bool Scenario::CountsDown(const std::string& point) const {
    if (m_CountdownSites.empty()) {
        return true;
    }
    const std::size_t in = point.find(" in ");
    const std::string site = in == std::string::npos ? std::string() : point.substr(in + 4);
    return std::find(m_CountdownSites.begin(), m_CountdownSites.end(), site) != m_CountdownSites.end();
}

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
        {.m_Name = "full-disk-clears",
         .m_What = "every write to a file fails until the disk clears, while a master serves five later "
                   "instances 100 ms apart; it clears after the fourth",
         .m_QuickRandomCap = kNewScenarioQuickRandomRuns,
         .m_Targets = {0},
         .m_BasePlanNative =
             "error|pwrite in *|*|*" + kUntilDiskCleared + ";error|writev in *|*|*" + kUntilDiskCleared,
         .m_BasePlanWindows = "error|WriteFile in *|*|*" + kUntilDiskCleared,
         .m_Promises = &OursAloneNothingLost,
         .m_Script = &DiskFullForAWhile},
        {.m_Name = "writer-stopped",
         .m_What = "a later instance stopped at each pass of its Write's calls for three read windows; once "
                   "the master restored the signal, three more later instances hand over",
         .m_QuickRandomCap = kNewScenarioQuickRandomRuns,
         .m_Targets = {1},
         .m_CountdownSites = {"ZSharedMemory::Write", "ZSharedMemory::IsReadEventHandleValid",
                              "ZSharedMemory::OpenAnswerChannel", "ZSharedMemory::PassTurnAsEmptyMessage",
                              "ZSharedMemory::WriteBesideFirstRules", "ZSharedMemory::TakeBlock",
                              "ZSharedMemory::WriteThroughBlock", "ZSharedMemory::WaitForAnswer",
                              "ZSharedMemory::PassTurnIfAddressed", "ZSharedMemory::EmptyOwnMessage",
                              "ZSharedMemory::GiveUp", "ZSharedMemory::GiveUpBesideFirstRules"},
         .m_CountdownStopReadWindows = 3,
         .m_Script = &WriterStopped},
        {.m_Name = "writer-stopped-master-killed",
         .m_What = "a later instance stopped past the bound with the turn while its master restores the "
                   "signal and is killed",
         .m_QuickRandomCap = 0,
         .m_Targets = {},
         .m_Script = &WriterStoppedWhileItsMasterIsKilled},
        {.m_Name = "to-first-rules-master",
         .m_What = "a master of the first rules; once it serves, three later instances of ours",
         .m_QuickRandomCap = kNewScenarioQuickRandomRuns,
         .m_Targets = {1, 3},
         .m_Promises = &OursToAMasterOfTheFirstRules,
         .m_Script = &ToAMasterOfTheFirstRules},
        {.m_Name = "from-first-rules-writers",
         .m_What = "a master of ours; once it serves, three writers of the first rules",
         .m_QuickRandomCap = kNewScenarioQuickRandomRuns,
         .m_Targets = {0},
         .m_Promises = &WritersOfTheFirstRulesToOurMaster,
         .m_Script = &FromWritersOfTheFirstRules},
        {.m_Name = "both-masters",
         .m_What = "a master of ours and one of the first rules serving beside it; six writers of both kinds "
                   "by turns",
         .m_QuickRandomCap = kNewScenarioQuickRandomRuns,
         .m_Targets = {0, 2},
         .m_Promises = &BothKindsOfMasterAtOnce,
         .m_Script = &BothKindsOfMaster},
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
