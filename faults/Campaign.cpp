/*
 * Turns scenarios and recorded pass counts into batches of faulted runs, and turns each run's
 * judgement into tallies and printed lines. Run fills one job list with counting runs and a second
 * with countdowns and random runs; the first batch must end before the second is built, because
 * the second is derived from its counts. RunOnce is the path every run takes: it makes the run,
 * has it judged, and then updates the shared tallies and prints under m_Mutex. Its callers read
 * the returned outcome to decide what comes next, such as whether a countdown goes on.
 */
#include "Campaign.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "Oracle.h"

namespace {

// Calls that cannot fail on a handle the program holds: a kill or a stop only.
bool HasError(const std::string& point) {
    // rfind with position 0 can match only at the start, so each test asks whether the point
    // begins with that call: "CloseHandle in X" gives false, while "X CloseHandle in Y" gives
    // true.
    return point.rfind("CloseHandle in ", 0) != 0 && point.rfind("UnmapViewOfFile in ", 0) != 0;
}

unsigned FiredIn(const RunOutcome& run) {
    unsigned fired = 0;
    for (const InstanceOutcome& instance : run.m_Instances) {
        fired += static_cast<unsigned>(instance.m_Trace.m_Fired.size());
    }
    return fired;
}

// Returns a pointer into the run passed in, so it is valid only as long as that run is. Follow-ups
// are skipped, and null means that no other instance has the index.
const InstanceOutcome* FindInstance(const RunOutcome& run, int index) {
    for (const InstanceOutcome& instance : run.m_Instances) {
        if (instance.m_Index == index && !instance.m_FollowUp) {
            return &instance;
        }
    }
    return nullptr;
}

}  // namespace

Campaign::Campaign(CampaignSettings settings, CampaignOptions options)
    : m_Settings(std::move(settings)), m_Options(std::move(options)) {}

RunOutcome Campaign::RunOnce(const Scenario& scenario, const std::map<int, std::string>& plans,
                             const std::string& note, bool bKeep) {
    RunOutcome outcome;
    Judgement judgement;
    std::string dir;
    // Declared outside the loop so that the run, and with it the object that holds its folder, is
    // still alive when the folder is copied below. A second attempt's emplace destroys the first
    // run before it builds the new one.
    std::optional<CampaignRun> run;
    // A process that the system could not start (Wine has refused one in a thousand, error 1359)
    // says nothing of the program: such a run is made once more before it counts.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            run.emplace(m_Settings, scenario.m_Name, plans, scenario.BasePlan(m_Settings.m_Native));
            dir = run->Dir();
            outcome = scenario.m_Script(*run);
            judgement = JudgeRun(outcome, scenario.m_Promises());
            // Only an exception leads to the second attempt. A run that was made and judged ends
            // the loop here, whatever violations it has.
            break;
        } catch (const std::exception& error) {
            // What the failed attempt left is dropped, but the scenario and plans are put back, so
            // the lines printed below can still name what to repeat. If the second attempt fails
            // too, its message stands as the run's one violation.
            outcome = RunOutcome();
            outcome.m_Scenario = scenario.m_Name;
            outcome.m_Plans = PlansText(plans);
            judgement = Judgement();
            judgement.m_Violations.push_back(std::string("campaign: the run could not be made: ") +
                                             error.what());
        }
    }

    // Taken only now, so that scripts run in parallel while tallies and output do not mix. It is
    // held to the end of the method: a caller must not hold m_Mutex already, since std::mutex
    // cannot be locked twice by one thread.
    const std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Runs;
    m_FaultsInjected += FiredIn(outcome);
    m_Violations += static_cast<unsigned>(judgement.m_Violations.size());
    // Counts each occurrence, while the printing below goes through a set and names each class
    // once per run. For a, a, b the tally grows by two for a and one for b, and two entries are
    // printed.
    for (const std::string& apart : judgement.m_Apart) {
        ++m_Apart[apart];
    }
    std::string kept;
    // Folder numbers are drawn under the lock, so no two runs of this campaign share one. The
    // filesystem calls report through an error code, so a failed copy does not throw and the
    // tallies and printing still go on.
    if ((bKeep || !judgement.m_Violations.empty()) && !m_Options.m_KeepDir.empty() && !dir.empty()) {
        kept = m_Options.m_KeepDir + "/run-" + std::to_string(++m_KeptRuns);
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::u8path(m_Options.m_KeepDir), error);
        std::filesystem::copy(std::filesystem::u8path(dir), std::filesystem::u8path(kept),
                              std::filesystem::copy_options::recursive, error);
    }
    if (judgement.m_Violations.empty() && !kept.empty()) {
        std::cout << "kept: " << kept << "\n";
    }
    for (const std::string& apart :
         std::set<std::string>(judgement.m_Apart.begin(), judgement.m_Apart.end())) {
        std::cout << "apart [" << m_Options.m_Build << "] " << scenario.m_Name << ": " << apart
                  << "\n  plan: " << outcome.m_Plans << "\n  repeat: scripts/fault-campaign --repeat "
                  << m_Options.m_Build << " " << scenario.m_Name << " '" << outcome.m_Plans << "'\n";
    }
    if (!judgement.m_Violations.empty()) {
        const std::string plansText = outcome.m_Plans.empty() ? std::string() : outcome.m_Plans;
        for (const std::string& violation : judgement.m_Violations) {
            std::cout << "violation [" << m_Options.m_Build << "] " << scenario.m_Name << ": " << violation
                      << "\n";
        }
        std::cout << "  plan: " << (plansText.empty() ? "none but the scenario's" : plansText)
                  << (note.empty() ? "" : "  (" + note + ")") << "\n"
                  << "  repeat: scripts/fault-campaign --repeat " << m_Options.m_Build << " "
                  << scenario.m_Name << " '" << plansText << "'\n";
        if (!kept.empty()) {
            std::cout << "  kept: " << kept << "\n";
        }
        std::cout.flush();
    }
    // Progress goes to stderr, apart from the results on stdout.
    if (m_Runs % 50 == 0) {
        std::cerr << "[" << m_Options.m_Build << "] " << m_Runs << " runs, " << m_Violations
                  << " violations\n";
    }
    return outcome;
}

// Tries pass 1, 2, 3 and so on, one run each, until a run fires nothing in the target. A point
// passed three times thus takes four runs, the last of which only shows that the end is reached. A
// run without the target instance also ends it, as does one that could not be made.
void Campaign::Countdown(const Scenario& scenario, int target, const std::string& thread,
                         const std::string& point, const std::string& fault) {
    for (unsigned pass = 1; pass <= m_Options.m_CountdownCap; ++pass) {
        const std::string plan = fault + "|" + point + "|" + thread + "|" + std::to_string(pass);
        const RunOutcome outcome = RunOnce(scenario, {{target, plan}}, "");
        const InstanceOutcome* instance = FindInstance(outcome, target);
        // The run went through without reaching the fault: every pass of the point is done.
        if (instance == nullptr || instance->m_Trace.m_Fired.empty()) {
            return;
        }
    }
}

// The same counts and seed must give the same plans, since that is what makes a seed repeatable.
// Hence the plain modulo on mt19937, whose sequence the standard fixes, unlike the results of its
// distributions. Adding, removing or reordering a draw changes what every seed means.
std::map<int, std::string> Campaign::RandomPlans(const PassCounts& counts, unsigned seed) const {
    std::mt19937 random(seed);
    std::vector<int> instances;
    for (const auto& [index, points] : counts) {
        // An instance without points must stay out: the draw below takes a remainder by the number
        // of its points, which may not be zero.
        if (!points.empty()) {
            instances.push_back(index);
        }
    }
    std::map<int, std::string> plans;
    if (instances.empty()) {
        return plans;
    }
    // Two or three faults: the remainder is 0 or 1.
    const unsigned faults = 2 + random() % 2;
    bool bStopped = false;  // one stop per run: each costs its whole length
    for (unsigned i = 0; i < faults; ++i) {
        const int index = instances[random() % instances.size()];
        const auto& points = counts.at(index);
        auto chosen = points.begin();
        std::advance(chosen, static_cast<long>(random() % points.size()));
        const auto& [thread, point] = chosen->first;
        // Passes count from 1, so a point passed 5 times gives 1 to 5. The count must not be zero.
        const unsigned pass = 1 + random() % chosen->second;
        std::vector<std::string> faultsHere{"kill"};
        if (HasError(point)) {
            faultsHere.push_back("error");
        }
        if (!bStopped) {
            faultsHere.push_back("stop:" + std::to_string(m_Settings.m_Timings.m_StopMs));
        }
        const std::string fault = faultsHere[random() % faultsHere.size()];
        bStopped = bStopped || fault.rfind("stop:", 0) == 0;
        std::string& plan = plans[index];
        // Faults that fall on the same instance are joined with ";", as in
        // "kill|p|t|2;error|q|t|1", so the map holds one plan per instance and may hold fewer
        // plans than faults drawn.
        plan += (plan.empty() ? "" : ";") + fault + "|" + point + "|" + thread + "|" + std::to_string(pass);
    }
    return plans;
}

// Returns only when every job is done, which is what lets jobs hold references to the caller's
// locals. At least one worker is started even when m_Parallel is 0. A job must not let an
// exception out, because that would end the whole program.
void Campaign::RunJobs(std::vector<std::function<void()>> jobs) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::max(1u, m_Options.m_Parallel); ++i) {
        workers.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker. Each worker also draws
            // one index past the end, which is how it learns to stop.
            for (std::size_t job = next++; job < jobs.size(); job = next++) {
                jobs[job]();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void Campaign::Run(const std::vector<const Scenario*>& scenarios) {
    // Counting: which points each instance passes, and how often, with no fault of the run's own.
    std::map<std::string, PassCounts> counts;
    std::set<std::string> broken;  // scenarios that fail without an injected fault of their own
    std::vector<std::function<void()>> jobs;
    for (const Scenario* scenario : scenarios) {
        jobs.push_back([this, scenario, &counts, &broken] {
            const RunOutcome outcome = RunOnce(*scenario, {}, "counting run");
            const Judgement judgement = JudgeRun(outcome, scenario->m_Promises());
            // Guards the two local maps as well as m_Points, as these jobs run side by side. It
            // must come after RunOnce, which locks the same mutex itself.
            const std::lock_guard<std::mutex> lock(m_Mutex);
            PassCounts& scenarioCounts = counts[scenario->m_Name];
            for (const InstanceOutcome& instance : outcome.m_Instances) {
                if (instance.m_FollowUp) {
                    continue;
                }
                scenarioCounts[instance.m_Index] = instance.m_Trace.PassCounts();
                for (const TracedPass& pass : instance.m_Trace.m_Passes) {
                    m_Points.insert(pass.m_Point);
                }
            }
            if (!judgement.m_Violations.empty()) {
                broken.insert(scenario->m_Name);
            }
        });
    }
    RunJobs(std::move(jobs));

    // A moved-from vector is valid but its content is unspecified; clearing it makes it surely
    // empty for the second batch.
    jobs.clear();
    const std::string stop = "stop:" + std::to_string(m_Settings.m_Timings.m_StopMs);
    for (const Scenario* scenario : scenarios) {
        if (broken.count(scenario->m_Name) != 0) {
            std::cout << "note [" << m_Options.m_Build << "] " << scenario->m_Name
                      << ": fails without a fault of its own (above), so no faults are injected into it\n";
            continue;
        }
        // The random jobs keep this reference beyond the loop. That holds because std::map does
        // not move its elements on insertion and counts lives until the second RunJobs returns.
        const PassCounts& scenarioCounts = counts[scenario->m_Name];
        for (const int target : scenario->m_Targets) {
            // In quick mode a scenario counts down on its first target only, and only if it asks
            // for that.
            if (m_Options.m_Quick && (!scenario->m_QuickCountdown || target != scenario->m_Targets.front())) {
                continue;
            }
            const auto found = scenarioCounts.find(target);
            if (found == scenarioCounts.end()) {
                continue;
            }
            for (const auto& entry : found->second) {
                const auto& [thread, point] = entry.first;
                if (!scenario->CountsDown(point)) {
                    continue;
                }
                // The stop must stay last, because quick mode drops it with pop_back; this is why
                // "error" is inserted at the front.
                std::vector<std::string> faults{"kill", stop};
                if (HasError(point)) {
                    faults.insert(faults.begin(), "error");
                }
                if (m_Options.m_Quick && !(scenario->m_QuickStops && m_Settings.m_Native)) {
                    faults.pop_back();  // no stops: each costs its whole length
                }
                // Replaces the whole list, in quick mode too, so kill and error are not tried.
                // With 2 windows and an m_ReadMs of 500 the one fault is "stop:1000".
                if (scenario->m_CountdownStopReadWindows != 0) {
                    faults = {"stop:" + std::to_string(scenario->m_CountdownStopReadWindows *
                                                       m_Settings.m_Timings.m_ReadMs)};
                }
                for (const std::string& fault : faults) {
                    // A whole countdown is one job, as each pass depends on the outcome of the one
                    // before. Thread and point are copied by name because C++17 cannot capture
                    // structured bindings directly.
                    jobs.push_back([this, scenario, target, thread = thread, point = point, fault] {
                        Countdown(*scenario, target, thread, point, fault);
                    });
                }
            }
        }
        const unsigned randomRuns = m_Options.m_Quick
                                        ? std::min(m_Options.m_RandomRuns, scenario->m_QuickRandomCap)
                                        : m_Options.m_RandomRuns;
        for (unsigned i = 0; i < randomRuns; ++i) {
            // Seeds follow each other: a first seed of 1 and three runs give 1, 2 and 3, the same
            // in every scenario.
            const unsigned seed = m_Options.m_RandomSeed + i;
            jobs.push_back([this, scenario, seed, &scenarioCounts] {
                RunOnce(*scenario, RandomPlans(scenarioCounts, seed),
                        "random, seed " + std::to_string(seed) + ": scripts/fault-campaign --repeat-seed " +
                            m_Options.m_Build + " " + scenario->m_Name + " " + std::to_string(seed));
            });
        }
    }
    RunJobs(std::move(jobs));
}

void Campaign::Repeat(const Scenario& scenario, const std::string& plans) {
    const RunOutcome outcome = RunOnce(scenario, ParsePlansText(plans), "repeated", true);
    for (const InstanceOutcome& instance : outcome.m_Instances) {
        std::cout << (instance.m_FollowUp     ? "follow-up "
                      : instance.m_FirstRules ? "first-rules "
                                              : "instance ")
                  << instance.m_Index << (instance.m_FirstRules ? " (" + instance.m_Role + ")" : "")
                  << ": exit "
                  << (instance.m_ExitCode ? std::to_string(*instance.m_ExitCode) : std::string("none"))
                  << ", started " << static_cast<int>(instance.m_StartMs) << " ms (running from "
                  << static_cast<int>(instance.m_RunningMs) << " ms), ended "
                  << static_cast<int>(instance.m_EndMs) << " ms (bound "
                  << static_cast<int>(instance.m_BoundMs) << " ms, the machine's delay "
                  << static_cast<int>(instance.m_LagMs) << " ms of it), " << instance.m_Trace.m_Passes.size()
                  << " passes";
        const std::vector<TracedFault>& fired = instance.m_Trace.m_Fired;
        // Lists the first three faults and sums up the rest: five fired give three entries and "2
        // more faults".
        for (std::size_t i = 0; i < fired.size() && i < 3; ++i) {
            std::cout << "; " << fired[i].m_Fault << " at " << fired[i].m_At.m_Point << " #"
                      << fired[i].m_At.m_Pass << " (" << fired[i].m_At.m_Thread << ")";
        }
        if (fired.size() > 3) {
            std::cout << "; " << fired.size() - 3 << " more faults";
        }
        std::cout << "\n";
    }
    // Judged a second time because RunOnce returns only the outcome and does not print what was
    // excused.
    for (const std::string& excused : JudgeRun(outcome, scenario.m_Promises()).m_Excused) {
        std::cout << "excused: " << excused << "\n";
    }
}

// Counts afresh instead of taking stored counts. The drawn plans match the campaign's only if this
// counting run passes the same points equally often, since each draw is a remainder by those
// counts.
void Campaign::RepeatSeed(const Scenario& scenario, unsigned seed) {
    const RunOutcome counting = RunOnce(scenario, {}, "counting run");
    PassCounts counts;
    for (const InstanceOutcome& instance : counting.m_Instances) {
        if (!instance.m_FollowUp) {
            counts[instance.m_Index] = instance.m_Trace.PassCounts();
        }
    }
    const std::map<int, std::string> plans = RandomPlans(counts, seed);
    std::cout << "seed " << seed << ": " << PlansText(plans) << "\n";
    Repeat(scenario, PlansText(plans));
}

// The result depends on all runs so far, counting runs included, so a scenario that fails without
// injected faults also makes it false.
bool Campaign::PrintSummary() const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    std::cout << "fault campaign (" << m_Options.m_Build << "): " << m_Points.size() << " points, "
              << m_FaultsInjected << " faults injected, " << m_Runs << " runs, " << m_Violations
              << " violations\n";
    for (const auto& [apart, count] : m_Apart) {
        std::cout << "counted apart (" << m_Options.m_Build << "): " << count << " x " << apart << "\n";
    }
    for (const std::string& point : m_Points) {
        std::cout << "point [" << m_Options.m_Build << "] " << point << "\n";
    }
    return m_Violations == 0;
}
