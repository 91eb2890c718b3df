// Campaign: runs the scenarios under faults and keeps the tally. For each scenario, a counting run
// (no faults of its own) tells which points each instance passes and how often; then the countdown
// injects each fault at each pass of each point of each target instance in turn (the n-th pass for
// n = 1, 2... until a run no longer reaches it), and the random mode puts several faults, drawn
// from a seed, into one run. Each run is judged by the oracle (Oracle.h); a violation is printed
// with what repeats it.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CampaignRun.h"
#include "Scenario.h"

struct CampaignOptions {
    std::string m_Build;           // "native" or "wine": names the campaign in what repeats a run
    unsigned m_Parallel = 1;       // runs at once (natively two; Wine shares its named objects)
    bool m_Quick = false;          // the subset CI runs (Scenario::m_QuickCountdown, m_QuickStops)
    unsigned m_RandomRuns = 0;     // per scenario
    unsigned m_RandomSeed = 1;     // of the first random run
    unsigned m_CountdownCap = 40;  // the last pass the countdown tries at one point
    std::string m_KeepDir;         // where the folders of violating runs are kept; empty: nowhere
};

class Campaign {
public:
    Campaign(CampaignSettings settings, CampaignOptions options);

    void Run(const std::vector<const Scenario*>& scenarios);
    // One run with the given plans ("<instance>=<plan>&..."), judged and printed.
    void Repeat(const Scenario& scenario, const std::string& plans);
    // The random run of that seed, drawn from a counting run of the scenario.
    void RepeatSeed(const Scenario& scenario, unsigned seed);
    // The one summary line; true when no run violated a promise.
    bool PrintSummary() const;

private:
    using PassCounts = std::map<int, std::map<std::pair<std::string, std::string>, unsigned>>;

    // One run, judged and counted; its folder is kept (--keep) when it violated a promise, or always
    // when bKeep (a repeated run, made to be looked at).
    RunOutcome RunOnce(const Scenario& scenario, const std::map<int, std::string>& plans,
                       const std::string& note, bool bKeep = false);
    // The countdown of one fault at one point of one instance.
    void Countdown(const Scenario& scenario, int target, const std::string& thread, const std::string& point,
                   const std::string& fault);
    std::map<int, std::string> RandomPlans(const PassCounts& counts, unsigned seed) const;
    void RunJobs(std::vector<std::function<void()>> jobs);

    const CampaignSettings m_Settings;
    const CampaignOptions m_Options;

    mutable std::mutex m_Mutex;      // guards what follows
    std::set<std::string> m_Points;  // every point a counting run passed
    unsigned m_Runs = 0;
    unsigned m_FaultsInjected = 0;
    unsigned m_Violations = 0;
    std::map<std::string, unsigned> m_Apart;  // by class: times the oracle counted it (Oracle.h)
    unsigned m_KeptRuns = 0;
};
