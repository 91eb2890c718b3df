/*
 * Makes one run: starts a scenario's processes in a folder of the run's own, watches them against
 * time bounds, and gathers what they wrote into a RunOutcome. Start and StartFirstRules prepare an
 * instance and hand it to Launch; from then on Watch is where its state is updated and its end
 * recorded, so each waiting method calls it again and again. The processes report through trace,
 * log and event files, which are reread at each look. Times are milliseconds since the run began,
 * except those named Utc. Finish comes last, as it moves the instances out. Nothing here locks, so
 * one thread must drive a run.
 */
#include "CampaignRun.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

// This point and the next are looked up in an instance's trace by their text. If the text no
// longer names a point the program passes, the waits for it end only with the instance or the time
// limit.
constexpr char kServingPoint[] = "SetEvent in Master::IssueFirstFreeBufferSignal";
constexpr char kElectionPoint[] = "CreateMutexW in Master::IsProcessStateRunning";
constexpr unsigned kPollMs = 10;  // a look at the instances; their bounds are hundreds of ms

// A missing file gives no lines, which the polling callers rely on, since they look before a
// process has written anything. A last line still being written is returned as far as it goes.
// Binary mode with the '\r' removed by hand gives the same lines on either platform.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The first line that says what a sanitizer found, from each of its report files in the folder.
std::vector<std::string> SanitizerReports(const std::string& dir) {
    std::vector<std::string> reports;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("asan.", 0) != 0 && name.rfind("ubsan.", 0) != 0) {
            continue;
        }
        // A report file counts even when none of its lines matches; this text then stands for it.
        std::string summary = name + ": (empty report)";
        for (const std::string& line : ReadLines(entry.path().string())) {
            if (line.find("ERROR:") != std::string::npos ||
                line.find("runtime error:") != std::string::npos ||
                line.find("SUMMARY:") != std::string::npos) {
                summary = name + ": " + line;
                break;
            }
        }
        reports.push_back(summary);
    }
    return reports;
}

// Every "{run}" of a plan: the run's folder.
std::string WithRunFolder(std::string plan, const std::string& dir) {
    constexpr std::string_view kRun = "{run}";
    // The search resumes behind the inserted folder, so a folder name that itself held "{run}"
    // could not loop forever. In "a{run}b" with "/t/r" the match is at 1, the text becomes
    // "a/t/rb", and the search goes on at 5.
    for (std::size_t at = plan.find(kRun); at != std::string::npos; at = plan.find(kRun, at + dir.size())) {
        plan.replace(at, kRun.size(), dir);
    }
    return plan;
}

// The size test must come first: with a shorter text the unsigned subtraction would wrap and
// compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool NonEmptyFile(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(path), error);
    return !error && size != 0;
}

constexpr long kDayMs = 24L * 3600 * 1000;

}  // namespace

// Starts again from 0 at midnight UTC; RunOutcome::RunMsOfUtc undoes that wrap.
long UtcMsOfDayNow() {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<long>(sinceEpoch.count() % kDayMs);
}

// Both times count from the run's begin, while the lag meter has a zero of its own, hence the
// shift by m_BeginLagMs. Without a meter the lag is 0.
double RunOutcome::LagBetweenMs(double fromMs, double toMs) const {
    return m_pLag == nullptr ? 0.0 : m_pLag->LagBetweenMs(m_BeginLagMs + fromMs, m_BeginLagMs + toMs);
}

// Takes a time of day below kDayMs and gives it relative to the begin. With a begin at 86399000,
// one second before midnight, a time of 500 gives 1500. A time 200 ms before the begin first gives
// 86399800, more than half a day, and so becomes -200.
double RunOutcome::RunMsOfUtc(long utcMs) const {
    // Runs last seconds: a time more than half a day before the begin is one after midnight.
    long ms = (utcMs - m_BeginUtcMs + kDayMs) % kDayMs;
    if (ms > kDayMs / 2) {
        ms -= kDayMs;
    }
    return static_cast<double>(ms);
}

// Depends on the sequence alone, so the expected pad can be made again from the number. Sequence
// 12 gives 3 + 5 * 2 = 13 times 'm'. Lengths run from 3 to 48, and length and letter repeat
// together only after 130 sequences. The sequence must not be negative.
std::string EventPad(int sequence) {
    return std::string(3 + 5 * static_cast<std::size_t>(sequence % 10),
                       static_cast<char>('a' + sequence % 26));
}

std::vector<std::string> EventArgs(int sequence) {
    return {"Print|1|V3", "x", "Seq|" + std::to_string(sequence) + ";Pad|" + EventPad(sequence) + ";",
            "Pages|1;"};
}

// Joined by single blanks without quoting, which is enough as no argument holds a blank: sequence
// 0 gives "Print|1|V3 x Seq|0;Pad|aaa; Pages|1;".
std::string EventCommandLine(int sequence) {
    std::string text;
    for (const std::string& arg : EventArgs(sequence)) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

// Meant for the outcome of a finished run: a first-rules instance is known by its log, and
// m_LogTexts is filled only in Finish. WaitUntilServing therefore reads the log file itself.
bool ServedAsMaster(const InstanceOutcome& instance) {
    if (instance.m_FirstRules) {
        return std::any_of(instance.m_LogTexts.begin(), instance.m_LogTexts.end(),
                           [](const std::string& step) { return EndsWith(step, " serving"); });
    }
    return instance.m_Trace.Passed(kServingPoint);
}

// m_EventsPath is built from m_Dir, so m_Dir must be declared before it. The three begin values
// are the same moment on three clocks, which is what allows converting between them.
CampaignRun::CampaignRun(const CampaignSettings& settings, std::string scenario,
                         std::map<int, std::string> plans, std::string basePlan)
    : m_Settings(settings),
      m_Scenario(std::move(scenario)),
      m_Plans(std::move(plans)),
      m_BasePlan(std::move(basePlan)),
      m_EventsPath(m_Dir.Path() + "/events.jsonl"),
      m_Begin(std::chrono::steady_clock::now()),
      m_BeginUtcMs(UtcMsOfDayNow()),
      m_BeginLagMs(settings.m_pLag != nullptr ? settings.m_pLag->NowMs() : 0.0) {
    // The folder serves as XDG_RUNTIME_DIR, which by its specification only the owner may access.
    // These calls throw on failure, so Campaign::RunOnce sees a run that could not be made.
    if (m_Settings.m_Native) {
        std::filesystem::create_directory(m_Dir.Path() + "/runtime");
        std::filesystem::permissions(m_Dir.Path() + "/runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
}

double CampaignRun::NowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_Begin).count();
}

std::string CampaignRun::LogPath(int index) const { return Dir() + "/log-" + std::to_string(index) + ".txt"; }

std::string CampaignRun::TracePath(int index) const {
    return Dir() + "/trace-" + std::to_string(index) + ".txt";
}

// Joins up to three plans with ";": the base plan, the one the script gives, and the one for this
// index. A start without faults skips all three, so even the base plan does not apply and the
// variable is passed empty. The index is also the event's sequence.
void CampaignRun::Start(int index, const StartOptions& options) {
    InstanceOutcome outcome;
    outcome.m_Index = index;
    outcome.m_Sequence = index;
    outcome.m_FollowUp = options.m_WithoutFaults;
    if (!options.m_WithoutFaults) {
        std::string plan = m_BasePlan;
        if (!options.m_ScenarioPlan.empty()) {
            plan += (plan.empty() ? "" : ";") + options.m_ScenarioPlan;
        }
        if (const auto found = m_Plans.find(index); found != m_Plans.end()) {
            plan += (plan.empty() ? "" : ";") + found->second;
        }
        // Only the instance's copy gets the real folder. m_Plans keeps "{run}", so the plans
        // printed for a repeat fit the new folder of that later run.
        outcome.m_Plan = WithRunFolder(plan, Dir());
    }
    ChildProcess::Environment environment{
        {"Z3UTIL_TELEMETRY_FILE", m_EventsPath},
        {"Z3UTIL_DEBUG_LOG", LogPath(index)},
        {"TELEMETRY_FAULT_TRACE", TracePath(index)},
        {"TELEMETRY_FAULT_PLAN", outcome.m_Plan},
        {"TELEMETRY_TEST_HELD_EVENTS_MS", std::to_string(m_Settings.m_Timings.m_HoldMs)}};
    std::vector<std::string> args = EventArgs(outcome.m_Sequence);
    std::string program = m_Settings.m_Program;
    if (options.m_FileSizeLimit != 0 && m_Settings.m_Native) {
        // The program's path must go into the arguments before the variable is overwritten, or
        // prlimit would be told to start itself. The result is "--fsize=N", the program, then the
        // event's arguments. Outside native runs the limit is ignored.
        args.insert(args.begin(), {"--fsize=" + std::to_string(options.m_FileSizeLimit), program});
        program = "/usr/bin/prlimit";  // it execs the program: the same process, with the limit
    }
    Launch(std::move(outcome), program, args, std::move(environment));
}

void CampaignRun::StartFirstRules(int index, const std::string& role) {
    InstanceOutcome outcome;
    outcome.m_Index = index;
    outcome.m_Sequence = index;
    outcome.m_FirstRules = true;
    outcome.m_Role = role;
    // The divisor is an integer quotient: an m_ReadMs of 300 gives 100. m_ReadMs must not be 0. No
    // plan or trace path is passed to this peer, so Watch and the waits go by its log instead.
    ChildProcess::Environment environment{
        {"FIRST_RULES_DIVISOR", std::to_string(30000 / m_Settings.m_Timings.m_ReadMs)},
        {"FIRST_RULES_RECORD", FirstRulesEventsPath()},
        {"FIRST_RULES_LOG", LogPath(index)}};
    std::vector<std::string> args{"--role", role, "--"};
    const std::vector<std::string> event = EventArgs(outcome.m_Sequence);
    args.insert(args.end(), event.begin(), event.end());
    Launch(std::move(outcome), m_Settings.m_FirstRulesPeer, args, std::move(environment));
}

void CampaignRun::Launch(InstanceOutcome outcome, const std::string& program,
                         const std::vector<std::string>& args, ChildProcess::Environment environment) {
    if (m_Settings.m_Native) {
        environment.emplace_back("XDG_RUNTIME_DIR", Dir() + "/runtime");
        // The sanitizers add a dot and the process id to log_path, which gives the "asan." and
        // "ubsan." names that SanitizerReports looks for. The two prefixes must change together.
        environment.emplace_back("ASAN_OPTIONS", "log_path=" + Dir() + "/asan:detect_leaks=1");
        environment.emplace_back("UBSAN_OPTIONS",
                                 "log_path=" + Dir() + "/ubsan:print_stacktrace=1:halt_on_error=1");
    }
    Instance instance;
    instance.m_Outcome = std::move(outcome);
    instance.m_Outcome.m_StartMs = NowMs();
    // Equal start and running times mean "not yet seen running"; Watch tests for exactly that
    // equality.
    instance.m_Outcome.m_RunningMs = instance.m_Outcome.m_StartMs;
    instance.m_Process = ChildProcess::Start(program, args, environment);
    m_Instances.push_back(std::move(instance));
}

// One look at all running instances: updates their traces, records those that ended, and kills
// those over their bound. The bound counts from the latest instance to begin running, so a later
// start also extends the time of earlier ones. If A ran from 50 and B from 450, with a LifeMs of
// 1000, both have until 1450, plus their own stops and the machine's lag since their start.
void CampaignRun::Watch() {
    const double now = NowMs();
    // The last instance that began to run by `time`, counted from when it began (its first record):
    // a master waits for what that one hands over.
    const auto lastRunningBy = [this](double time) {
        double last = 0;
        for (const Instance& instance : m_Instances) {
            if (instance.m_Outcome.m_StartMs <= time) {
                last = std::max(last, instance.m_Outcome.m_RunningMs);
            }
        }
        return last;
    };
    const auto lagOver = [this](const InstanceOutcome& outcome, double until) {
        return m_Settings.m_pLag == nullptr
                   ? 0.0
                   : m_Settings.m_pLag->LagBetweenMs(m_BeginLagMs + outcome.m_StartMs, m_BeginLagMs + until);
    };
    for (Instance& instance : m_Instances) {
        if (!instance.m_Running) {
            continue;
        }
        InstanceOutcome& outcome = instance.m_Outcome;
        outcome.m_Trace = ReadTrace(TracePath(outcome.m_Index));
        // Set once, at the first look that finds a trace record, a plan error or, for first rules,
        // a log with content. It is therefore as coarse as the polling.
        if (outcome.m_RunningMs == outcome.m_StartMs &&
            (outcome.m_FirstRules ? NonEmptyFile(LogPath(outcome.m_Index))
                                  : !outcome.m_Trace.m_Passes.empty() || outcome.m_Trace.m_PlanError)) {
            outcome.m_RunningMs = now;
        }
        const double boundNow = lastRunningBy(now) + m_Settings.m_Timings.LifeMs() +
                                outcome.m_Trace.StoppedMs() + lagOver(outcome, now);
        // Asked before the bound is checked, so a process that ended by itself is not marked
        // overdue even if this look comes late.
        if (const std::optional<int> exitCode = instance.m_Process.Wait(0)) {
            outcome.m_ExitCode = exitCode;
        } else if (now > boundNow) {
            instance.m_Process.Kill();
            outcome.m_ExitCode = instance.m_Process.Wait(60000);
            outcome.m_Overdue = true;
        } else {
            continue;
        }
        instance.m_Running = false;
        outcome.m_EndMs = now;
        // Read again now that the process has ended: it may have written records after the first
        // read. The final bound below is worked out from this complete trace.
        outcome.m_Trace = ReadTrace(TracePath(outcome.m_Index));
        outcome.m_LagMs = lagOver(outcome, now);
        outcome.m_BoundMs = lastRunningBy(now) + m_Settings.m_Timings.LifeMs() + outcome.m_Trace.StoppedMs() +
                            outcome.m_LagMs;
    }
}

// Returns what done says of the instance, also when that has already ended, so false means either
// an end without the condition or a timeout. The first look comes before any sleep. An index that
// was never started uses up the whole time. done can be called twice in one look and should change
// nothing.
bool CampaignRun::WaitFor(int index, unsigned maxMs,
                          const std::function<bool(const InstanceOutcome&)>& done) {
    const double from = NowMs();
    for (;;) {
        Watch();
        for (const Instance& instance : m_Instances) {
            if (instance.m_Outcome.m_Index == index && (!instance.m_Running || done(instance.m_Outcome))) {
                return done(instance.m_Outcome);
            }
        }
        // maxMs and the delay the machine added meanwhile: on a busy machine a start takes longer.
        const double now = NowMs();
        const double lagMs = m_Settings.m_pLag == nullptr
                                 ? 0.0
                                 : m_Settings.m_pLag->LagBetweenMs(m_BeginLagMs + from, m_BeginLagMs + now);
        if (now > from + maxMs + lagMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// A fired fault also ends the wait, as a killed or stopped instance may never get to serve. The
// result is not passed on, so the script continues either way.
void CampaignRun::WaitUntilServing(int index, unsigned maxMs) {
    WaitFor(index, maxMs, [this](const InstanceOutcome& outcome) {
        if (outcome.m_FirstRules) {
            const std::vector<std::string> steps = ReadLines(LogPath(outcome.m_Index));
            return std::any_of(steps.begin(), steps.end(),
                               [](const std::string& step) { return EndsWith(step, " serving"); });
        }
        return outcome.m_Trace.Passed(kServingPoint) || !outcome.m_Trace.m_Fired.empty();
    });
}

// Unlike the wait for serving, this one does not end on a fired fault, only on the election, the
// instance's end or the time limit.
void CampaignRun::WaitUntilElected(int index, unsigned maxMs) {
    WaitFor(index, maxMs, [this](const InstanceOutcome& outcome) {
        if (outcome.m_FirstRules) {
            return !ReadLines(LogPath(outcome.m_Index)).empty();  // its first step says what it became
        }
        return outcome.m_Trace.Passed(kElectionPoint);
    });
}

bool CampaignRun::WaitUntilFired(int index, unsigned maxMs) {
    return WaitFor(index, maxMs,
                   [](const InstanceOutcome& outcome) { return !outcome.m_Trace.m_Fired.empty(); });
}

bool CampaignRun::WaitUntilLogged(int index, const std::string& text, unsigned maxMs) {
    return WaitFor(index, maxMs, [this, &text](const InstanceOutcome& outcome) {
        const std::vector<std::string> lines = ReadLines(LogPath(outcome.m_Index));
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    });
}

// An instance already recorded as ended is left alone and gets no mark. The look at the end
// records the death if the process is gone by then; otherwise a later look does.
void CampaignRun::Kill(int index) {
    for (Instance& instance : m_Instances) {
        if (instance.m_Outcome.m_Index == index && instance.m_Running) {
            instance.m_Process.Kill();
            instance.m_Outcome.m_KilledByRunner = true;
        }
    }
    Watch();
}

void CampaignRun::MarkFaultPassed() { m_FaultPassedUtcMs = UtcMsOfDayNow(); }

// Keeps looking while it pauses, so that ends are recorded close to when they happen and overdue
// instances are still killed. The shorter of the two durations is slept, so the last sleep is not
// a full poll when less time is left.
void CampaignRun::PauseUntil(std::chrono::steady_clock::time_point until) {
    for (;;) {
        Watch();
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(kPollMs)));
    }
}

// Needs no time limit of its own, because Watch kills whatever passes its bound.
void CampaignRun::WaitForAll() {
    for (;;) {
        Watch();
        if (std::none_of(m_Instances.begin(), m_Instances.end(),
                         [](const Instance& instance) { return instance.m_Running; })) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

namespace {
// What a master logs when it ends without its sender thread, whose events then wait in its spool.
constexpr char kSenderOutlivedJoinText[] = "The sender thread did not end within its wait";
}  // namespace

// Waits for the faulted instances, lets the caller act while nothing runs, and only then starts a
// follow-up without faults. The files are gathered after the last process has ended, so none is
// read half written.
RunOutcome CampaignRun::Finish(const std::function<void()>& beforeFollowUp) {
    WaitForAll();
    if (beforeFollowUp) {
        beforeFollowUp();
    }
    StartOptions followUp;
    followUp.m_WithoutFaults = true;
    Start(kFollowUpIndex, followUp);
    WaitForAll();
    // Another follow-up runs only while the previous one logged that its sender outlived the wait,
    // at most kMoreFollowUps times. For more = 1 the log read is that of kFollowUpIndex and the
    // new index is 10 higher, so each has log and trace files of its own.
    for (int more = 1; more <= kMoreFollowUps; ++more) {
        const std::vector<std::string> lastLog = ReadLines(LogPath(kFollowUpIndex + (more - 1) * 10));
        if (std::none_of(lastLog.begin(), lastLog.end(), [](const std::string& line) {
                return line.find(kSenderOutlivedJoinText) != std::string::npos;
            })) {
            break;
        }
        Start(kFollowUpIndex + more * 10, followUp);
        WaitForAll();
    }

    RunOutcome outcome;
    outcome.m_Scenario = m_Scenario;
    outcome.m_Plans = PlansText(m_Plans);
    outcome.m_DeliveredBefore = m_DeliveredBefore;
    for (Instance& instance : m_Instances) {
        // The log is read before the move on the next line, which empties the run's own record; no
        // other method should be called on the run after this.
        instance.m_Outcome.m_LogTexts = ReadLines(LogPath(instance.m_Outcome.m_Index));
        outcome.m_Instances.push_back(std::move(instance.m_Outcome));
    }
    outcome.m_EventLines = ReadLines(m_EventsPath);
    outcome.m_FirstRulesEventLines = ReadLines(FirstRulesEventsPath());
    outcome.m_SanitizerReports = SanitizerReports(Dir());
    outcome.m_AnswerWaitMs = m_Settings.m_Timings.m_WriteMs;
    outcome.m_HoldMs = m_Settings.m_Timings.m_HoldMs;
    outcome.m_FaultPassedUtcMs = m_FaultPassedUtcMs;
    outcome.m_BeginUtcMs = m_BeginUtcMs;
    outcome.m_pLag = m_Settings.m_pLag;
    outcome.m_BeginLagMs = m_BeginLagMs;
    outcome.m_Ms = NowMs();
    return outcome;
}

// The map's order makes equal plans give equal text, as in "1=kill|p|t|2&3=error|q|t|1". A plan
// must not hold "&", because ParsePlansText splits there.
std::string PlansText(const std::map<int, std::string>& plans) {
    std::string text;
    for (const auto& [index, plan] : plans) {
        text += (text.empty() ? "" : "&") + std::to_string(index) + "=" + plan;
    }
    return text;
}

std::map<int, std::string> ParsePlansText(const std::string& text) {
    std::map<int, std::string> plans;
    std::istringstream stream(text);
    std::string entry;
    while (std::getline(stream, entry, '&')) {
        // Splits at the first "=", so a plan may itself hold one. An entry without it is dropped,
        // a repeated index keeps its last plan, and an index that is not a number makes stoi
        // throw. Empty text gives no plans.
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            plans[std::stoi(entry.substr(0, equals))] = entry.substr(equals + 1);
        }
    }
    return plans;
}
