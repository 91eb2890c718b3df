#include "CampaignRun.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr char kServingPoint[] = "SetEvent in Master::IssueFirstFreeBufferSignal";
constexpr unsigned kPollMs = 10;  // a look at the instances; their bounds are hundreds of ms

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

}  // namespace

CampaignRun::CampaignRun(const CampaignSettings& settings, std::string scenario,
                         std::map<int, std::string> plans, std::string basePlan)
    : m_Settings(settings),
      m_Scenario(std::move(scenario)),
      m_Plans(std::move(plans)),
      m_BasePlan(std::move(basePlan)),
      m_EventsPath(m_Dir.Path() + "/events.jsonl"),
      m_Begin(std::chrono::steady_clock::now()) {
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

void CampaignRun::Start(int index, const StartOptions& options) {
    Instance instance;
    InstanceOutcome& outcome = instance.m_Outcome;
    outcome.m_Index = index;
    outcome.m_Sequence = index;
    outcome.m_FollowUp = options.m_WithoutFaults;
    if (!options.m_WithoutFaults) {
        std::string plan = m_BasePlan;
        if (const auto found = m_Plans.find(index); found != m_Plans.end()) {
            plan += (plan.empty() ? "" : ";") + found->second;
        }
        outcome.m_Plan = plan;
    }
    ChildProcess::Environment environment{
        {"Z3UTIL_TELEMETRY_FILE", m_EventsPath},
        {"Z3UTIL_DEBUG_LOG", LogPath(index)},
        {"TELEMETRY_FAULT_TRACE", TracePath(index)},
        {"TELEMETRY_FAULT_PLAN", outcome.m_Plan},
        {"TELEMETRY_TEST_HELD_EVENTS_MS", std::to_string(m_Settings.m_Timings.m_HoldMs)}};
    if (m_Settings.m_Native) {
        environment.emplace_back("XDG_RUNTIME_DIR", Dir() + "/runtime");
        environment.emplace_back("ASAN_OPTIONS", "log_path=" + Dir() + "/asan:detect_leaks=1");
        environment.emplace_back("UBSAN_OPTIONS",
                                 "log_path=" + Dir() + "/ubsan:print_stacktrace=1:halt_on_error=1");
    }
    std::vector<std::string> args{"Print|1|V3", "x", "Seq|" + std::to_string(outcome.m_Sequence) + ";",
                                  "Pages|1;"};
    std::string program = m_Settings.m_Program;
    if (options.m_FileSizeLimit != 0 && m_Settings.m_Native) {
        args.insert(args.begin(), {"--fsize=" + std::to_string(options.m_FileSizeLimit), program});
        program = "/usr/bin/prlimit";  // it execs the program: the same process, with the limit
    }
    outcome.m_StartMs = NowMs();
    instance.m_Process = ChildProcess::Start(program, args, environment);
    m_Instances.push_back(std::move(instance));
}

void CampaignRun::Watch() {
    const double now = NowMs();
    const auto lastStartBy = [this](double time) {
        double last = 0;
        for (const Instance& instance : m_Instances) {
            if (instance.m_Outcome.m_StartMs <= time) {
                last = std::max(last, instance.m_Outcome.m_StartMs);
            }
        }
        return last;
    };
    for (Instance& instance : m_Instances) {
        if (!instance.m_Running) {
            continue;
        }
        InstanceOutcome& outcome = instance.m_Outcome;
        outcome.m_Trace = ReadTrace(TracePath(outcome.m_Index));
        const double boundNow =
            lastStartBy(now) + m_Settings.m_Timings.LifeMs() + outcome.m_Trace.StoppedMs();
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
        outcome.m_Trace = ReadTrace(TracePath(outcome.m_Index));
        outcome.m_BoundMs = lastStartBy(now) + m_Settings.m_Timings.LifeMs() + outcome.m_Trace.StoppedMs();
    }
}

void CampaignRun::WaitUntilServing(int index, unsigned maxMs) {
    const double until = NowMs() + maxMs;
    for (;;) {
        Watch();
        for (const Instance& instance : m_Instances) {
            const InstanceOutcome& outcome = instance.m_Outcome;
            if (outcome.m_Index == index && (!instance.m_Running || outcome.m_Trace.Passed(kServingPoint) ||
                                             !outcome.m_Trace.m_Fired.empty())) {
                return;
            }
        }
        if (NowMs() > until) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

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

RunOutcome CampaignRun::Finish(const std::function<void()>& beforeFollowUp) {
    WaitForAll();
    if (beforeFollowUp) {
        beforeFollowUp();
    }
    StartOptions followUp;
    followUp.m_WithoutFaults = true;
    Start(kFollowUpIndex, followUp);
    WaitForAll();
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
        instance.m_Outcome.m_LogTexts = ReadLines(LogPath(instance.m_Outcome.m_Index));
        outcome.m_Instances.push_back(std::move(instance.m_Outcome));
    }
    outcome.m_EventLines = ReadLines(m_EventsPath);
    outcome.m_SanitizerReports = SanitizerReports(Dir());
    outcome.m_Ms = NowMs();
    return outcome;
}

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
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            plans[std::stoi(entry.substr(0, equals))] = entry.substr(equals + 1);
        }
    }
    return plans;
}
