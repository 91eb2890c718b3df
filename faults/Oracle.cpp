#include "Oracle.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace {

constexpr char kLostText[] = " events could be neither written nor kept in a spool, and are lost";
// A command line that cannot be split without shell32 (Windows), one event each.
constexpr char kNotRecordedText[] = "its event is not recorded";
// A master that reads its switch as off records and keeps nothing (and discards what it took over).
constexpr char kOffText[] = "Telemetry is off";
// A reader that claimed a message and could not tell its writer: both record it, under one id.
constexpr char kNotToldText[] = "could not be told that its message is kept";
// A message that nothing durable takes (a full disk) is held in its master's memory: a kill of that
// master loses it, and nothing can say so.
constexpr char kHeldText[] = "could be neither kept in the spool nor written yet is held";

std::string ExitText(int exitCode) {
    static const std::map<int, std::string> kSignals{
        {134, "SIGABRT"}, {137, "SIGKILL"}, {139, "SIGSEGV"}, {143, "SIGTERM"}, {153, "SIGXFSZ"}};
    const auto found = kSignals.find(exitCode);
    return std::to_string(exitCode) + (found != kSignals.end() ? " (" + found->second + ")" : std::string());
}

std::string Name(const InstanceOutcome& instance) {
    return (instance.m_FollowUp ? "the follow-up instance " : "instance ") + std::to_string(instance.m_Index);
}

// How many events the logs of the run give up as lost.
unsigned LoggedLosses(const RunOutcome& run) {
    unsigned lost = 0;
    for (const InstanceOutcome& instance : run.m_Instances) {
        for (const std::string& line : instance.m_LogTexts) {
            if (line.find(kNotRecordedText) != std::string::npos) {
                ++lost;
                continue;
            }
            const std::size_t at = line.find(kLostText);
            if (at == std::string::npos) {
                continue;
            }
            const std::size_t numberStart = line.find_last_of(' ', at - 1) + 1;
            lost += static_cast<unsigned>(std::stoul(line.substr(numberStart, at - numberStart)));
        }
    }
    return lost;
}

// How many messages killed masters held in memory when they were killed.
unsigned HeldByKilled(const RunOutcome& run) {
    unsigned held = 0;
    for (const InstanceOutcome& instance : run.m_Instances) {
        if (!instance.m_Trace.Killed()) {
            continue;
        }
        for (const std::string& line : instance.m_LogTexts) {
            held += line.find(kHeldText) != std::string::npos ? 1 : 0;
        }
    }
    return held;
}

// How many log lines of the run hold `text`.
unsigned CountLogLines(const RunOutcome& run, const char* text) {
    unsigned count = 0;
    for (const InstanceOutcome& instance : run.m_Instances) {
        for (const std::string& line : instance.m_LogTexts) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

Judgement JudgeRun(const RunOutcome& run) {
    Judgement judgement;
    std::vector<std::string>& violations = judgement.m_Violations;

    std::set<int> required(run.m_DeliveredBefore.begin(), run.m_DeliveredBefore.end());
    std::set<int> raised(required);
    for (const InstanceOutcome& instance : run.m_Instances) {
        raised.insert(instance.m_Sequence);
        if (instance.m_Trace.m_PlanError) {
            violations.push_back("plan: " + Name(instance) + " could not read its plan");
        }
        if (instance.m_Overdue) {
            violations.push_back("bound: " + Name(instance) + " still ran " +
                                 std::to_string(int(instance.m_EndMs)) +
                                 " ms into the run, past its bound of " +
                                 std::to_string(int(instance.m_BoundMs)) + " ms, and was killed there");
            continue;
        }
        if (instance.m_EndMs > instance.m_BoundMs) {
            violations.push_back(
                "bound: " + Name(instance) + " ended " + std::to_string(int(instance.m_EndMs)) +
                " ms into the run, past its bound of " + std::to_string(int(instance.m_BoundMs)) + " ms");
        }
        const int exitCode = instance.m_ExitCode.value_or(-1);
        if (exitCode == 0) {
            required.insert(instance.m_Sequence);
        } else if (!(instance.m_Trace.Killed() && exitCode == 137)) {
            violations.push_back("exit: " + Name(instance) + " ended with exit code " + ExitText(exitCode));
        }
    }

    std::map<int, int> recorded;
    std::map<int, std::set<std::string>> ids;  // the event ids each Seq was recorded under
    for (std::size_t i = 0; i < run.m_EventLines.size(); ++i) {
        const std::string& line = run.m_EventLines[i];
        try {
            const nlohmann::json event = nlohmann::json::parse(line);
            const nlohmann::json& properties = event.at("properties");
            if (properties.contains("Seq")) {
                const int sequence = std::stoi(properties.at("Seq").get<std::string>());
                ++recorded[sequence];
                ids[sequence].insert(event.value("id", std::string()));
            }
        } catch (const std::exception&) {
            violations.push_back("events file: line " + std::to_string(i + 1) +
                                 " is not one JSON event: " + line.substr(0, 120));
        }
    }

    unsigned lossesExcused = LoggedLosses(run);
    unsigned notToldExcused = CountLogLines(run, kNotToldText);
    unsigned heldExcused = HeldByKilled(run);
    const bool bOff = CountLogLines(run, kOffText) != 0;
    for (const auto& [sequence, count] : recorded) {
        if (raised.count(sequence) == 0) {
            violations.push_back("recorded once: an event with Seq " + std::to_string(sequence) +
                                 " that no instance raised");
        } else if (count == 2 && notToldExcused != 0 && ids[sequence].size() == 1 &&
                   !ids[sequence].begin()->empty()) {
            --notToldExcused;
            judgement.m_Excused.push_back(
                "Seq " + std::to_string(sequence) +
                " recorded twice under one id, its writer not told, as the log says");
        } else if (count > 1) {
            violations.push_back("recorded once: the event of Seq " + std::to_string(sequence) +
                                 " is recorded " + std::to_string(count) + " times");
        }
    }
    for (const int sequence : required) {
        if (recorded.count(sequence) != 0) {
            continue;
        }
        if (lossesExcused != 0) {
            --lossesExcused;
            judgement.m_Excused.push_back("Seq " + std::to_string(sequence) +
                                          " not recorded, logged as lost");
        } else if (heldExcused != 0) {
            --heldExcused;
            judgement.m_Excused.push_back("Seq " + std::to_string(sequence) +
                                          " not recorded: held in memory by a master that was killed, "
                                          "nothing durable taking it");
        } else if (bOff) {
            judgement.m_Excused.push_back("Seq " + std::to_string(sequence) +
                                          " not recorded: a master's log says telemetry is off");
        } else {
            violations.push_back("recorded once: the event of Seq " + std::to_string(sequence) +
                                 ", whose instance ended with 0, is not recorded, and no log says why");
        }
    }

    for (const std::string& report : run.m_SanitizerReports) {
        violations.push_back("sanitizer: " + report);
    }
    return judgement;
}
