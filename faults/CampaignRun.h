// CampaignRun: one run of a scenario against TelemetryHelper-faults. Instances of the program are
// started in a folder of the run's own (events file, one diagnostic log and one fault trace per
// instance; natively a kernel namespace of its own through XDG_RUNTIME_DIR), each with its fault
// plan, and watched until they end: one that outlives its bound is killed there. A follow-up
// instance without faults ends every run, so that what a run left in a spool is recorded before
// the oracle looks (Oracle.h).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RunTrace.h"
#include "TempDir.h"

// The program's timings (of the build under test) and what the campaign adds to them.
struct CampaignTimings {
    unsigned m_ReadMs = 0;   // one channel read
    unsigned m_WriteMs = 0;  // one channel write's wait
    unsigned m_JoinMs = 0;   // the master's final wait for its sender
    unsigned m_HoldMs = 0;   // the hold bound of events nothing durable takes (set for the run)
    unsigned m_SlackMs = 0;  // process start and a loaded machine, on top of every bound
    unsigned m_StopMs = 0;   // how long a stop holds a process: past every other process's bound

    // How long a process may live after the last instance started while it lived: its wait for the
    // turn and its wait for the answer (a write wait each), then a master's life alone (up to three
    // silent reads, the hold of events that nothing durable takes, and the sender's join).
    unsigned LifeMs() const { return 2 * m_WriteMs + 3 * m_ReadMs + m_HoldMs + m_JoinMs + m_SlackMs; }
};

struct CampaignSettings {
    std::string m_Program;  // TelemetryHelper-faults, as ChildProcess::Start takes it
    bool m_Native = true;   // natively: XDG_RUNTIME_DIR per run, sanitizer logs, file-size limits
    CampaignTimings m_Timings;
};

struct InstanceOutcome {
    int m_Index = 0;
    int m_Sequence = 0;    // the "Seq" property of its event
    std::string m_Plan;    // its fault plan, as given
    double m_StartMs = 0;  // since the run began
    double m_EndMs = 0;    // when it was seen ended (or killed for its bound)
    double m_BoundMs = 0;  // when it had to have ended
    std::optional<int> m_ExitCode;
    bool m_Overdue = false;   // still running at its bound, killed by the campaign
    bool m_FollowUp = false;  // the run's last instance, without faults
    ProcessTrace m_Trace;
    std::vector<std::string> m_LogTexts;  // texts of its diagnostic log
};

struct RunOutcome {
    std::string m_Scenario;
    std::string m_Plans;  // "<instance>=<plan>&...", what repeats the run
    std::vector<InstanceOutcome> m_Instances;
    std::vector<int> m_DeliveredBefore;     // events delivered before the run (a dead master's spool)
    std::vector<std::string> m_EventLines;  // the events file, line by line
    std::vector<std::string> m_SanitizerReports;
    double m_Ms = 0;  // the run's wall time
};

// How one instance is started.
struct StartOptions {
    unsigned m_FileSizeLimit = 0;  // bytes (natively, through prlimit); 0: none
    bool m_WithoutFaults = false;  // the follow-up: no plan, not even the scenario's
};

class CampaignRun {
public:
    CampaignRun(const CampaignSettings& settings, std::string scenario, std::map<int, std::string> plans,
                std::string basePlan);
    CampaignRun(const CampaignRun&) = delete;
    CampaignRun& operator=(const CampaignRun&) = delete;

    const std::string& Dir() const { return m_Dir.Path(); }
    // The events file as the program sees it; a scenario may point it elsewhere.
    const std::string& EventsPath() const { return m_EventsPath; }
    void SetEventsPath(std::string path) { m_EventsPath = std::move(path); }
    void AddDeliveredBefore(int sequence) { m_DeliveredBefore.push_back(sequence); }

    // Starts instance `index` (its event's "Seq" is the index) with its plan.
    void Start(int index, const StartOptions& options = {});
    // Watches every instance until `index` serves (its first free-buffer signal), a fault was done
    // to it, it ended, or maxMs passed.
    void WaitUntilServing(int index, unsigned maxMs);
    // Watches every instance until all have ended, killing each that outlives its bound.
    void WaitForAll();
    // Runs the follow-up instance and collects everything the oracle needs.
    RunOutcome Finish(const std::function<void()>& beforeFollowUp);

    static constexpr int kFollowUpIndex = 9;
    // A follow-up whose sender did not end within the master's join (a loaded machine: the
    // campaign's join is a hundredth of the shipped one) leaves its own event in its spool; the next
    // master must record it, so up to this many more follow-ups are started, one after the other.
    static constexpr int kMoreFollowUps = 2;

private:
    struct Instance {
        InstanceOutcome m_Outcome;
        ChildProcess m_Process;
        bool m_Running = true;
    };

    double NowMs() const;
    // One look at every running instance: ended, or past its bound (killed then).
    void Watch();
    std::string LogPath(int index) const;
    std::string TracePath(int index) const;

    const CampaignSettings& m_Settings;
    std::string m_Scenario;
    std::map<int, std::string> m_Plans;  // by instance
    std::string m_BasePlan;              // every instance's but the follow-up's
    TempDir m_Dir;
    std::string m_EventsPath;
    std::vector<int> m_DeliveredBefore;
    std::vector<Instance> m_Instances;
    std::chrono::steady_clock::time_point m_Begin;
};

// "<instance>=<plan>&..." and back.
std::string PlansText(const std::map<int, std::string>& plans);
std::map<int, std::string> ParsePlansText(const std::string& text);
