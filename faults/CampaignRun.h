// CampaignRun: one run of a scenario against TelemetryHelper-faults. Instances of the program are
// started in a folder of the run's own (events file, one diagnostic log and one fault trace per
// instance; natively a kernel namespace of its own through XDG_RUNTIME_DIR), each with its fault
// plan, and watched until they end: one that outlives its bound is killed there. Beside them a
// scenario may start instances that follow the rules as first written (FirstRulesPeer, no faults
// of their own; their events file and logs in the same folder). A follow-up instance without
// faults ends every run, so that what a run left in a spool is recorded before the oracle looks
// (Oracle.h).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LagProbe.h"
#include "RunTrace.h"
#include "TempDir.h"

// The program's timings (of the build under test), from which the bound of a process's life
// follows (docs/HAND_OFF.md, "The bound of each process's life"). No slack is added to them: what
// the machine adds is measured during the run (CampaignSettings::m_pLag, and each process's start
// from its first record).
struct CampaignTimings {
    unsigned m_ReadMs = 0;        // one channel read
    unsigned m_WriteMs = 0;       // one channel write's wait
    unsigned m_JoinMs = 0;        // the master's final wait for its sender
    unsigned m_HoldMs = 0;        // the hold bound of events nothing durable takes (set for the run)
    unsigned m_AppendLockMs = 0;  // an append's wait for the events file's lock (not divided)
    unsigned m_StopMs = 0;        // how long a stop holds a process: past every other process's bound

    // How long a process may live after the last instance started while it lived: its wait for the
    // turn and its wait for the answer (a write wait each), then a master's life alone (up to three
    // silent reads, the hold of events that nothing durable takes, and the sender's join), and the
    // one append whose lock it may wait for (an instance that records its own event, a master's
    // send still under way at its end).
    unsigned LifeMs() const { return 2 * m_WriteMs + 3 * m_ReadMs + m_HoldMs + m_JoinMs + m_AppendLockMs; }
};

struct CampaignSettings {
    std::string m_Program;         // TelemetryHelper-faults, as ChildProcess::Start takes it
    std::string m_FirstRulesPeer;  // FirstRulesPeer, the same way
    bool m_Native = true;          // natively: XDG_RUNTIME_DIR per run, sanitizer logs, file-size limits
    CampaignTimings m_Timings;
    // The machine's own delay, measured for the whole campaign by one probe (owned by the campaign,
    // it outlives every run); nothing: none is added.
    const LagProbe* m_pLag = nullptr;
};

// The event that instance (or spool entry) `sequence` raises: a print event told apart by its "Seq"
// property, with a "Pad" property of a length and a letter of its own, so that a text two writers ran
// together never passes for the text of either.
std::vector<std::string> EventArgs(int sequence);
// The same as one command line, as it is handed over: the arguments joined by blanks.
std::string EventCommandLine(int sequence);
// The "Pad" property of that event.
std::string EventPad(int sequence);

struct InstanceOutcome {
    int m_Index = 0;
    bool m_FirstRules = false;  // an instance of FirstRulesPeer, not of the program
    std::string m_Role;         // of an instance of the first rules: elect, serve, write
    int m_Sequence = 0;         // the "Seq" property of its event
    std::string m_Plan;         // its fault plan, as given
    double m_StartMs = 0;       // since the run began: when it was started
    // When its first record was seen (its first pass of a fault point, or of the first rules its
    // first step logged): what came before (the system's start of a process, the sanitizers' or
    // Wine's own start) is the machine's, measured per process. Until then: m_StartMs.
    double m_RunningMs = 0;
    double m_EndMs = 0;             // when it was seen ended (or killed for its bound)
    double m_BoundMs = 0;           // when it had to have ended
    double m_LagMs = 0;             // of which the machine's delay measured over its life
    bool m_KilledByRunner = false;  // the scenario ended it (ChildProcess::Kill), as a plan's kill would
    std::optional<int> m_ExitCode;
    bool m_Overdue = false;   // still running at its bound, killed by the campaign
    bool m_FollowUp = false;  // the run's last instance, without faults
    ProcessTrace m_Trace;
    std::vector<std::string> m_LogTexts;  // its diagnostic log (of the first rules: its steps), line by line
};

// True when the instance served as a master in its run (issued its first free-buffer signal), from
// what it left: its trace, or the steps an instance of the first rules logs.
bool ServedAsMaster(const InstanceOutcome& instance);

struct RunOutcome {
    std::string m_Scenario;
    std::string m_Plans;  // "<instance>=<plan>&...", what repeats the run
    std::vector<InstanceOutcome> m_Instances;
    std::vector<int> m_DeliveredBefore;     // events delivered before the run (a dead master's spool)
    std::vector<std::string> m_EventLines;  // the events file, line by line
    std::vector<std::string> m_FirstRulesEventLines;  // the first rules' events file: "<pid> <text>"
    std::vector<std::string> m_SanitizerReports;
    unsigned m_AnswerWaitMs = 0;  // a writer's wait for its answer (one write wait) in the build under test
    unsigned m_HoldMs = 0;        // the hold bound of events that nothing durable takes, the same way
    // When the scenario's fault passed (the runner cleared the disk), as the UTC time of day in ms
    // that the logs' lines carry; nothing: the scenario's fault does not pass.
    std::optional<long> m_FaultPassedUtcMs;
    long m_BeginUtcMs = 0;             // the run's begin (m_StartMs 0) as the same UTC time of day
    double m_Ms = 0;                   // the run's wall time
    const LagProbe* m_pLag = nullptr;  // the campaign's probe (it outlives the outcome)
    double m_BeginLagMs = 0;           // the run's begin on the probe's clock

    // The machine's delay between two moments of the run (ms since its begin); 0 without a probe.
    double LagBetweenMs(double fromMs, double toMs) const;
    // A log line's UTC time of day (ms) as ms since the run's begin.
    double RunMsOfUtc(long utcMs) const;
};

// How one instance is started.
struct StartOptions {
    unsigned m_FileSizeLimit = 0;  // bytes (natively, through prlimit); 0: none
    bool m_WithoutFaults = false;  // the follow-up: no plan, not even the scenario's
    std::string m_ScenarioPlan;    // this instance's faults that the scenario itself is made of
};

class CampaignRun {
public:
    CampaignRun(const CampaignSettings& settings, std::string scenario, std::map<int, std::string> plans,
                std::string basePlan);
    CampaignRun(const CampaignRun&) = delete;
    CampaignRun& operator=(const CampaignRun&) = delete;

    const std::string& Dir() const { return m_Dir.Path(); }
    unsigned ReadMs() const { return m_Settings.m_Timings.m_ReadMs; }  // one read window of the build
    unsigned StopMs() const { return m_Settings.m_Timings.m_StopMs; }  // the campaign's stop
    // The events file as the program sees it; a scenario may point it elsewhere.
    const std::string& EventsPath() const { return m_EventsPath; }
    void SetEventsPath(std::string path) { m_EventsPath = std::move(path); }
    void AddDeliveredBefore(int sequence) { m_DeliveredBefore.push_back(sequence); }

    // A file in the run's folder, as the program sees it (the "{run}" of a plan stands for the folder).
    std::string RunPath(const std::string& name) const { return Dir() + "/" + name; }

    // Starts instance `index` (its event's "Seq" is the index) with its plan.
    void Start(int index, const StartOptions& options = {});
    // Starts instance `index` as one that follows the rules as first written, in that role
    // (FirstRulesOptions.h: elect, serve, write), with the timings of the build under test.
    void StartFirstRules(int index, const std::string& role);
    // Watches every instance until `index` serves (its first free-buffer signal), a fault was done
    // to it, it ended, or maxMs passed.
    void WaitUntilServing(int index, unsigned maxMs);
    // Watches every instance until a fault was done to `index`, it ended, or maxMs passed: true for
    // the fault.
    bool WaitUntilFired(int index, unsigned maxMs);
    // Watches every instance until `index` has made (or found) the election name, it ended, or maxMs
    // passed. A later instance started after that waits for its turn (a write wait), where one started
    // once the master serves may come after the master's first read window, on a slow machine.
    void WaitUntilElected(int index, unsigned maxMs);
    // Waits that long (or until then) while it watches every instance, so that each one's first
    // record is seen when it comes, and a process past its bound is killed there.
    void Pause(unsigned ms) { PauseUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)); }
    void PauseUntil(std::chrono::steady_clock::time_point until);
    // Watches every instance until all have ended, killing each that outlives its bound.
    void WaitForAll();
    // Watches every instance until `index` has logged `text`, it ended, or maxMs passed: true for
    // the text.
    bool WaitUntilLogged(int index, const std::string& text, unsigned maxMs);
    // Kills instance `index` now, as a plan's kill would (the oracle counts it as one).
    void Kill(int index);
    // The scenario's fault passes now (a disk that clears): the oracle judges the logs' losses by
    // their times against this moment.
    void MarkFaultPassed();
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
    // Watches every instance until `done` holds for instance `index`, it ended, or maxMs passed;
    // what `done` says then.
    bool WaitFor(int index, unsigned maxMs, const std::function<bool(const InstanceOutcome&)>& done);
    // One look at every running instance: ended, or past its bound (killed then).
    void Watch();
    std::string LogPath(int index) const;
    std::string TracePath(int index) const;
    std::string FirstRulesEventsPath() const { return RunPath("first-rules-events.txt"); }
    // Starts the process of instance `index` and watches it from now on.
    void Launch(InstanceOutcome outcome, const std::string& program, const std::vector<std::string>& args,
                ChildProcess::Environment environment);

    const CampaignSettings& m_Settings;
    std::string m_Scenario;
    std::map<int, std::string> m_Plans;  // by instance
    std::string m_BasePlan;              // every instance's but the follow-up's
    TempDir m_Dir;
    std::string m_EventsPath;
    std::vector<int> m_DeliveredBefore;
    std::optional<long> m_FaultPassedUtcMs;
    std::vector<Instance> m_Instances;
    std::chrono::steady_clock::time_point m_Begin;
    long m_BeginUtcMs = 0;    // m_Begin as the UTC time of day in ms
    double m_BeginLagMs = 0;  // m_Begin on the probe's clock
};

// The UTC time of day in ms now, as the diagnostic log's lines give it.
long UtcMsOfDayNow();

// "<instance>=<plan>&..." and back.
std::string PlansText(const std::map<int, std::string>& plans);
std::map<int, std::string> ParsePlansText(const std::string& text);
