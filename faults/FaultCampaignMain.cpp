// fault_campaign: the fault-injection campaign over TelemetryHelper-faults (docs/FAULT_CAMPAIGN.md).
// scripts/fault-campaign builds and runs it natively and under Wine.
//
//   fault_campaign --build NAME [--quick] [--parallel N] [--random N] [--seed N] [--cap N] [--keep DIR]
//                  [--stop-ms N] [--scenario NAME]...
//   fault_campaign --build NAME --repeat SCENARIO PLANS
//   fault_campaign --build NAME --repeat-seed SCENARIO SEED
//   fault_campaign --build NAME --list
//
// Prints each violation with what repeats it, then one summary line. Exit code 0 when no run
// violated a promise, 1 when one did, 2 for a wrong command line. --list prints the names of the
// scenarios this build runs, one a line, so that a script can deal them out among runners.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Campaign.h"
#include "ProcessPaths.h"
#include "Timings.h"

namespace {

int Usage(const std::string& problem) {
    std::cerr
        << "fault_campaign: " << problem << "\n"
        << "usage: fault_campaign --build NAME [--quick] [--parallel N] [--random N] [--seed N] [--cap N]\n"
        << "         [--keep DIR] [--stop-ms N] [--scenario NAME]...\n"
        << "       fault_campaign --build NAME --repeat SCENARIO PLANS\n"
        << "       fault_campaign --build NAME --repeat-seed SCENARIO SEED\n"
        << "       fault_campaign --build NAME --list\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CampaignSettings settings;
    settings.m_Program = ProgramPathFromLinuxPath(TELEMETRY_FAULTS_PROGRAM);
    settings.m_FirstRulesPeer = ProgramPathFromLinuxPath(TELEMETRY_FIRST_RULES_PEER);
    settings.m_Native = TELEMETRY_FAULT_CAMPAIGN_NATIVE != 0;
    CampaignTimings& timings = settings.m_Timings;
    timings.m_ReadMs = g_dwChannelReadWaitMs;
    timings.m_WriteMs = g_dwChannelWriteWaitMs;
    timings.m_JoinMs = g_dwSenderThreadJoinMs;
    // A master holds events that nothing durable takes for its hold bound, then serves its end: the
    // program's own bound (ten read waits) is shortened to two, so that a run whose disk stays full
    // does not last ten reads; what a disk that clears within it shows is the same.
    timings.m_HoldMs = 2 * g_dwChannelReadWaitMs;
    // An append tries the events file's lock for 1 s, a wait the build does not divide
    // (TelemetryEventRecorder.cpp; docs/HAND_OFF.md: "one append (the events file's lock tried for
    // 1 s)").
    timings.m_AppendLockMs = 1000;
    // What the machine adds (a loaded machine's starts, a sanitizer's, Wine's) is measured: each
    // process's start from its first record, and the delay of every wake by one probe for the whole
    // campaign (LagProbe.h).
    const LagProbe lag;
    settings.m_pLag = &lag;
    CampaignOptions options;
    std::vector<const Scenario*> scenarios;
    std::string repeatScenario;
    std::string repeatPlans;
    std::string repeatSeed;
    unsigned stopMs = 0;
    bool list = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(arg + " needs a value");
            }
            return args[++i];
        };
        try {
            if (arg == "--build") {
                options.m_Build = value();
            } else if (arg == "--quick") {
                options.m_Quick = true;
            } else if (arg == "--parallel") {
                options.m_Parallel = static_cast<unsigned>(std::stoul(value()));
            } else if (arg == "--random") {
                options.m_RandomRuns = static_cast<unsigned>(std::stoul(value()));
            } else if (arg == "--seed") {
                options.m_RandomSeed = static_cast<unsigned>(std::stoul(value()));
            } else if (arg == "--cap") {
                options.m_CountdownCap = static_cast<unsigned>(std::stoul(value()));
            } else if (arg == "--keep") {
                options.m_KeepDir = value();
            } else if (arg == "--stop-ms") {
                stopMs = static_cast<unsigned>(std::stoul(value()));
            } else if (arg == "--list") {
                list = true;
            } else if (arg == "--scenario") {
                const Scenario* scenario = FindScenario(value());
                if (scenario == nullptr) {
                    return Usage("no scenario " + args[i]);
                }
                scenarios.push_back(scenario);
            } else if (arg == "--repeat") {
                repeatScenario = value();
                repeatPlans = value();
            } else if (arg == "--repeat-seed") {
                repeatScenario = value();
                repeatSeed = value();
            } else {
                return Usage("unknown argument " + arg);
            }
        } catch (const std::exception& error) {
            return Usage(error.what());
        }
    }
    if (options.m_Quick) {
        // Past its third pass a point repeats, in the main, what its first three did.
        options.m_CountdownCap = std::min(options.m_CountdownCap, 3u);
    }
    if (options.m_Build.empty()) {
        return Usage("--build names the campaign (native, wine)");
    }
    // A stop outlasts the bound of every process that may wait for the stopped one on a quiet
    // machine, with a start's time (sanitizers natively, Wine): 4.9 s natively, 6.4 s under Wine,
    // the lengths of every plan that earlier runs printed.
    timings.m_StopMs = stopMs != 0 ? stopMs : timings.LifeMs() + (settings.m_Native ? 1500 : 3000);

    Campaign campaign(settings, options);
    if (!repeatScenario.empty()) {
        const Scenario* scenario = FindScenario(repeatScenario);
        if (scenario == nullptr) {
            return Usage("no scenario " + repeatScenario);
        }
        if (repeatSeed.empty()) {
            campaign.Repeat(*scenario, repeatPlans);
        } else {
            campaign.RepeatSeed(*scenario, static_cast<unsigned>(std::stoul(repeatSeed)));
        }
        return campaign.PrintSummary() ? 0 : 1;
    }
    if (scenarios.empty()) {
        for (const Scenario& scenario : Scenarios()) {
            scenarios.push_back(&scenario);
        }
    }
    std::erase_if(scenarios, [&settings](const Scenario* scenario) {
        return !settings.m_Native && scenario->m_NativeOnly;
    });
    if (list) {
        for (const Scenario* scenario : scenarios) {
            std::cout << scenario->m_Name << "\n";
        }
        return 0;
    }
    std::cout << "fault campaign [" << options.m_Build << "]: read " << timings.m_ReadMs << " ms, write "
              << timings.m_WriteMs << " ms, join " << timings.m_JoinMs << " ms, append lock "
              << timings.m_AppendLockMs << " ms, hold " << timings.m_HoldMs << " ms, a process's life "
              << timings.LifeMs() << " ms and the machine's measured delay, a stop " << timings.m_StopMs
              << " ms\n";
    const auto begin = std::chrono::steady_clock::now();
    campaign.Run(scenarios);
    std::cout
        << "time [" << options.m_Build << "]: "
        << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count()
        << " s, the machine's delay " << static_cast<long long>(lag.LagMs()) << " ms in all (longest "
        << static_cast<long long>(lag.LongestMs()) << " ms)\n";
    return campaign.PrintSummary() ? 0 : 1;
}
