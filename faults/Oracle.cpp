#include "Oracle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace {

constexpr char kLostText[] = " events could be neither written nor kept in a spool, and are lost";
// What a master says when it ends without its sender, of the events that nothing kept.
constexpr char kLostWithSenderText[] = " events that nothing keeps are lost with it";
// A command line that cannot be split without shell32 (Windows), one event each.
constexpr char kNotRecordedText[] = "its event is not recorded";
// A master that reads its switch as off records and keeps nothing (and discards what it took over).
constexpr char kOffText[] = "Telemetry is off";
// A message that nothing durable takes (a full disk) is held in its master's memory: a kill of that
// master loses it, and nothing can say so.
constexpr char kHeldText[] = "could be neither kept in the spool nor written yet is held";
// A line that could not be written, to be tried again: an event held from then on.
constexpr char kTriedAgainText[] = "Not Processed, kept to be tried again";
// Between an event's being taken to be sent and the line of its first failed attempt: that attempt.
constexpr double kAttemptMs = 50;
// A writer's message is signalled: its wait for the answer starts.
constexpr char kSignalledText[] = "ZSharedMemory::Write() Writing Complete...";
// The reader's sets of the answer event: a message kept, a text declined.
constexpr const char* kAnswerSetPoints[] = {"SetEvent in ZSharedMemory::AnswerClaimed",
                                            "SetEvent in ZSharedMemory::Decline"};
// A reader that answered a message only after its writer's wait had run out (and the writer had
// given it up): late, as a stopped or starved reader is, so that writer could not be told in time.
constexpr char kLateReaderText[] = "the message's writer gave up its wait before it was claimed";
// A writer's answer did not come within its wait.
constexpr char kNoAnswerText[] = "received no answer in 30 sec wait";
// The last line of every instance of ours that ends as it should.
constexpr char kEndText[] = "END : TelemetryHelper::WinMain";
// A writer's waits in Write: for the turn and, beside a reader that does not answer, for the
// free-buffer signal's return as its answer (a reader of ours answers through WaitForAnswer).
constexpr char kWriteWaitPoint[] = "WaitForSingleObject in ZSharedMemory::Write";
// The steps an instance of the first rules logs (tests/FirstRulesPeer/FirstRulesPeer.cpp).
constexpr char kHandedOverStep[] = " handed over";
constexpr char kLostOwnEventStep[] = " lost its own event";

std::string ExitText(int exitCode) {
    static const std::map<int, std::string> kSignals{
        {134, "SIGABRT"}, {137, "SIGKILL"}, {139, "SIGSEGV"}, {143, "SIGTERM"}, {153, "SIGXFSZ"}};
    const auto found = kSignals.find(exitCode);
    return std::to_string(exitCode) + (found != kSignals.end() ? " (" + found->second + ")" : std::string());
}

std::string Name(const InstanceOutcome& instance) {
    if (instance.m_FirstRules) {
        return "instance " + std::to_string(instance.m_Index) + " of the first rules (" + instance.m_Role +
               ")";
    }
    return (instance.m_FollowUp ? "the follow-up instance " : "instance ") + std::to_string(instance.m_Index);
}

// True when the writer handed its text to a reader that does not answer: it waited in Write for the
// turn and then for the turn's return as its answer.
bool WroteToAReaderThatDoesNotAnswer(const InstanceOutcome& instance) {
    const auto counts = instance.m_Trace.PassCounts();
    const auto found = counts.find({"main", kWriteWaitPoint});
    return found != counts.end() && found->second >= 2;
}

// Killed by its plan, or by the scenario as a plan would.
bool WasKilled(const InstanceOutcome& instance) {
    return instance.m_Trace.Killed() || instance.m_KilledByRunner;
}

bool Logged(const InstanceOutcome& instance, const char* text) {
    return std::any_of(instance.m_LogTexts.begin(), instance.m_LogTexts.end(),
                       [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

// How many events one log line gives up as lost.
unsigned LossesOnLine(const std::string& line) {
    if (line.find(kNotRecordedText) != std::string::npos) {
        return 1;
    }
    std::size_t at = line.find(kLostText);
    if (at == std::string::npos) {
        at = line.find(kLostWithSenderText);
    }
    if (at == std::string::npos) {
        return 0;
    }
    const std::size_t numberStart = line.find_last_of(' ', at - 1) + 1;
    return static_cast<unsigned>(std::stoul(line.substr(numberStart, at - numberStart)));
}

// How many events the logs of our instances give up as lost.
unsigned LoggedLosses(const RunOutcome& run) {
    unsigned lost = 0;
    for (const InstanceOutcome& instance : run.m_Instances) {
        if (instance.m_FirstRules) {
            continue;
        }
        for (const std::string& line : instance.m_LogTexts) {
            lost += LossesOnLine(line);
        }
    }
    return lost;
}

// How many messages our killed masters held in memory when they were killed.
unsigned HeldByKilled(const RunOutcome& run) {
    unsigned held = 0;
    for (const InstanceOutcome& instance : run.m_Instances) {
        if (instance.m_FirstRules || !WasKilled(instance)) {
            continue;
        }
        for (const std::string& line : instance.m_LogTexts) {
            held += line.find(kHeldText) != std::string::npos ? 1 : 0;
        }
    }
    return held;
}

// How many log lines of our instances hold `text`.
unsigned CountLogLines(const RunOutcome& run, const char* text) {
    unsigned count = 0;
    for (const InstanceOutcome& instance : run.m_Instances) {
        if (instance.m_FirstRules) {
            continue;
        }
        for (const std::string& line : instance.m_LogTexts) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
    }
    return count;
}

// Where each event was recorded.
struct Recordings {
    unsigned m_Ours = 0;        // lines of our events file
    unsigned m_FirstRules = 0;  // lines of the first rules' events file
};

// The "Seq" of a command line: "Seq|<digits>;".
std::optional<int> SequenceOf(const std::string& text) {
    const std::size_t at = text.find("Seq|");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t end = at + 4;
    while (end < text.size() && end < at + 10 && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    if (end == at + 4 || end >= text.size() || text[end] != ';') {
        return std::nullopt;
    }
    return std::stoi(text.substr(at + 4, end - at - 4));
}

// Exactly the event that EventArgs(sequence) raises: no property or metric of another text.
bool IsTheEventOf(const nlohmann::json& event, int sequence) {
    const nlohmann::json properties{{"Seq", std::to_string(sequence)}, {"Pad", EventPad(sequence)}};
    const nlohmann::json metrics{{"Pages", 1}};
    return event.value("track", std::string()) == "Print" && event.at("properties") == properties &&
           event.at("metrics") == metrics;
}

// The first bytes of one record and nothing else: an append cut short (a file-size limit, a full
// disk) keeps what went out, and the next record starts on a line of its own (AppendFile.h). Two
// writers' bytes run together would show a second record's start.
bool IsStartOfOneRecord(const std::string& line) {
    const std::string start = R"({"time":")";
    return line.rfind(start, 0) == 0 && line.find(start, 1) == std::string::npos;
}

// Whether a text that is not the whole event of its Seq is excused: a text of the first rules that
// two of their writers mixed (TornTextExcuse below); what the judgement says of it, or nothing.
using TornTextExcuse = std::function<std::optional<std::string>(std::optional<int> sequence)>;

void ReadEventsFile(const RunOutcome& run, std::map<int, Recordings>& recorded,
                    std::vector<std::string>& violations, std::vector<std::string>& apart,
                    std::vector<std::string>& excused, const TornTextExcuse& tornExcuse) {
    for (std::size_t i = 0; i < run.m_EventLines.size(); ++i) {
        const std::string& line = run.m_EventLines[i];
        try {
            const nlohmann::json event = nlohmann::json::parse(line);
            const nlohmann::json& properties = event.at("properties");
            if (!properties.contains("Seq")) {
                continue;  // the runner's filler lines (file-size-limit)
            }
            const int sequence = std::stoi(properties.at("Seq").get<std::string>());
            if (!IsTheEventOf(event, sequence)) {
                if (const std::optional<std::string> why = tornExcuse(sequence)) {
                    excused.push_back("line " + std::to_string(i + 1) + " of the events file, " + *why);
                    continue;
                }
                violations.push_back(
                    "torn: line " + std::to_string(i + 1) +
                    " of the events file is not the event of its Seq: " + line.substr(0, 160));
                continue;
            }
            ++recorded[sequence].m_Ours;
        } catch (const std::exception&) {
            if (IsStartOfOneRecord(line)) {
                apart.push_back(kFragmentClass);
            } else {
                violations.push_back("events file: line " + std::to_string(i + 1) +
                                     " is not one JSON event: " + line.substr(0, 120));
            }
        }
    }
}

void ReadFirstRulesEventsFile(const RunOutcome& run, std::map<int, Recordings>& recorded,
                              std::vector<std::string>& violations, std::vector<std::string>& excused,
                              const TornTextExcuse& tornExcuse) {
    for (std::size_t i = 0; i < run.m_FirstRulesEventLines.size(); ++i) {
        const std::string& line = run.m_FirstRulesEventLines[i];
        const std::size_t blank = line.find(' ');
        const std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        const std::optional<int> sequence = SequenceOf(text);
        if (!sequence || text != EventCommandLine(*sequence)) {
            if (const std::optional<std::string> why = tornExcuse(sequence)) {
                excused.push_back("line " + std::to_string(i + 1) + " of the first rules' events file, " + *why);
                continue;
            }
            violations.push_back(
                "torn: line " + std::to_string(i + 1) +
                " of the first rules' events file is not the event of an instance: " + line.substr(0, 160));
            continue;
        }
        ++recorded[*sequence].m_FirstRules;
    }
}

// Milliseconds of the day of a log line's UTC time ("2026-12-16T13:35:35.123Z ..."); nothing when
// the line does not start with one.
std::optional<long> LineMs(const std::string& line) {
    if (line.size() < 24 || line[10] != 'T' || line[23] != 'Z') {
        return std::nullopt;
    }
    try {
        return ((std::stol(line.substr(11, 2)) * 60 + std::stol(line.substr(14, 2))) * 60 +
                std::stol(line.substr(17, 2))) *
                   1000 +
               std::stol(line.substr(20, 3));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "tid=<n>" of a log line.
std::string LineThread(const std::string& line) {
    const std::size_t at = line.find(" tid=");
    return at == std::string::npos ? std::string() : line.substr(at, line.find(' ', at + 1) - at);
}

// True when the writer waited out its whole answer wait: it says so, or the next line of its thread
// came that long after its message was signalled, and longer than the machine's delay between
// them (a writer answered at once that the machine then held logs late).
bool WaitedOutItsAnswer(const RunOutcome& run, const InstanceOutcome& writer, unsigned answerWaitMs) {
    const std::vector<std::string>& lines = writer.m_LogTexts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(kNoAnswerText) != std::string::npos) {
            return true;
        }
        if (lines[i].find(kSignalledText) == std::string::npos) {
            continue;
        }
        const std::string thread = LineThread(lines[i]);
        for (std::size_t next = i + 1; next < lines.size(); ++next) {
            if (LineThread(lines[next]) != thread) {
                continue;
            }
            const std::optional<long> signalled = LineMs(lines[i]);
            const std::optional<long> after = LineMs(lines[next]);
            if (signalled && after) {
                const double fromMs = run.RunMsOfUtc(*signalled);
                const double toMs = run.RunMsOfUtc(*after);
                if (toMs - fromMs >= answerWaitMs + run.LagBetweenMs(fromMs, toMs)) {
                    return true;
                }
            }
            break;
        }
    }
    return false;
}

// When the scenario's fault passed (a disk that clears), whether its master (instance 0) had ended
// by then, from the record: its log's last line, or, without one (killed), when the runner saw it
// gone. A process can outlast its end's line (a Wine process that has logged its end takes a while
// to be gone), so a look at the process at that moment is no witness. The reason, or nothing.
std::optional<std::string> MasterEndedBeforeFaultPassed(const RunOutcome& run) {
    if (!run.m_FaultPassedUtcMs) {
        return std::nullopt;
    }
    const double passedMs = run.RunMsOfUtc(*run.m_FaultPassedUtcMs);
    for (const InstanceOutcome& instance : run.m_Instances) {
        if (instance.m_Index != 0 || instance.m_FirstRules || instance.m_FollowUp) {
            continue;
        }
        std::optional<double> endedMs;
        for (const std::string& line : instance.m_LogTexts) {
            if (line.find(kEndText) != std::string::npos) {
                if (const std::optional<long> ms = LineMs(line)) {
                    endedMs = run.RunMsOfUtc(*ms);
                }
            }
        }
        if (!endedMs && instance.m_ExitCode) {
            endedMs = instance.m_EndMs;
        }
        if (endedMs && *endedMs < passedMs) {
            return "the master had ended " + std::to_string(static_cast<long>(*endedMs)) +
                   " ms into the run, before the disk cleared at " +
                   std::to_string(static_cast<long>(passedMs)) + " ms, so it stayed full for it";
        }
    }
    return std::nullopt;
}

// The events our instances gave up as lost while the scenario's fault still held (a disk that
// clears), from the record: each loss line's own time against the moment the disk cleared, and
// against the first line that says the instance holds an event (the hold bound runs from the
// oldest one held, taken a moment before its first failed attempt's line). An instance that gave
// events up then, past the hold bound, did what the program promises, and its log says why. Beside
// a master that had ended before the disk cleared (above): on a busy machine the runner clears the
// disk late, and a master can give its events up past the hold bound while the disk is still full
// and end just after it cleared.
struct LossesBeforeFaultPassed {
    unsigned m_Count = 0;
    std::string m_Because;  // said of each excused event
};
LossesBeforeFaultPassed LoggedLossesBeforeFaultPassed(const RunOutcome& run) {
    LossesBeforeFaultPassed losses;
    if (!run.m_FaultPassedUtcMs) {
        return losses;
    }
    const double passedMs = run.RunMsOfUtc(*run.m_FaultPassedUtcMs);
    double lastMs = 0;
    for (const InstanceOutcome& instance : run.m_Instances) {
        if (instance.m_FirstRules) {
            continue;
        }
        std::optional<double> heldFromMs;
        for (const std::string& line : instance.m_LogTexts) {
            const std::optional<long> utcMs = LineMs(line);
            if (!utcMs) {
                continue;
            }
            const double ms = run.RunMsOfUtc(*utcMs);
            if (!heldFromMs &&
                (line.find(kTriedAgainText) != std::string::npos || line.find(kHeldText) != std::string::npos)) {
                heldFromMs = ms;
            }
            const unsigned lost = LossesOnLine(line);
            if (lost == 0 || ms >= passedMs || !heldFromMs) {
                continue;
            }
            const double heldMs = ms - *heldFromMs + kAttemptMs + run.LagBetweenMs(*heldFromMs - kAttemptMs, *heldFromMs);
            if (heldMs >= run.m_HoldMs) {
                losses.m_Count += lost;
                lastMs = std::max(lastMs, ms);
            }
        }
    }
    losses.m_Because = "given up past the hold bound, " + std::to_string(static_cast<long>(lastMs)) +
                       " ms into the run at the latest, before the disk cleared at " +
                       std::to_string(static_cast<long>(passedMs)) + " ms";
    return losses;
}

}  // namespace

Judgement JudgeRun(const RunOutcome& run, const ScenarioPromises& promises) {
    Judgement judgement;
    std::vector<std::string>& violations = judgement.m_Violations;

    // What each event must come to, by the kind of its instance and what that instance did.
    struct Raised {
        const RecordingPromise* m_pPromise;
        bool m_bRequired;  // its instance delivered it: at least m_AtLeast
        bool m_bOurs;
        const InstanceOutcome* m_pInstance = nullptr;  // that instance; none for a dead master's entry
    };
    static const RecordingPromise kServedItself{1, 1, false, true, false};  // a master of the first rules
    static const RecordingPromise kLostByItself{0, 1, false, true,
                                                false};  // its set-up failed: the rules lose it
    std::map<int, Raised> raised;
    for (const int sequence : run.m_DeliveredBefore) {
        raised[sequence] = Raised{&promises.m_Ours, true, true};
    }
    bool bOursKilledOrStopped = false;
    bool bFirstRulesServed = false;
    bool bOursServed = false;
    for (const InstanceOutcome& instance : run.m_Instances) {
        bFirstRulesServed = bFirstRulesServed || (instance.m_FirstRules && ServedAsMaster(instance));
        bOursServed = bOursServed || (!instance.m_FirstRules && ServedAsMaster(instance));
        bOursKilledOrStopped =
            bOursKilledOrStopped || WasKilled(instance) || instance.m_Trace.StoppedMs() != 0;
        if (instance.m_Trace.m_PlanError) {
            violations.push_back("plan: " + Name(instance) + " could not read its plan");
        }
        const int exitCode = instance.m_ExitCode.value_or(-1);
        const std::string bound = std::to_string(int(instance.m_BoundMs)) + " ms (the machine's delay " +
                                  std::to_string(int(instance.m_LagMs)) + " ms of it, its start " +
                                  std::to_string(int(instance.m_RunningMs - instance.m_StartMs)) + " ms)";
        if (instance.m_Overdue) {
            violations.push_back("bound: " + Name(instance) + " still ran " +
                                 std::to_string(int(instance.m_EndMs)) +
                                 " ms into the run, past its bound of " + bound + ", and was killed there");
        } else if (instance.m_EndMs > instance.m_BoundMs) {
            violations.push_back("bound: " + Name(instance) + " ended " +
                                 std::to_string(int(instance.m_EndMs)) +
                                 " ms into the run, past its bound of " + bound);
        }
        if (!instance.m_Overdue && exitCode != 0 && !(WasKilled(instance) && exitCode == 137)) {
            violations.push_back("exit: " + Name(instance) + " ended with exit code " + ExitText(exitCode));
        }
        const bool bDelivered = !instance.m_Overdue && exitCode == 0;
        if (!instance.m_FirstRules) {
            raised[instance.m_Sequence] = Raised{&promises.m_Ours, bDelivered, true, &instance};
        } else if (Logged(instance, kHandedOverStep)) {
            raised[instance.m_Sequence] = Raised{&promises.m_HandedOverByFirstRules, bDelivered, false};
        } else {
            raised[instance.m_Sequence] = Raised{
                Logged(instance, kLostOwnEventStep) ? &kLostByItself : &kServedItself, bDelivered, false};
        }
    }

    // A master of ours stopped or killed after it issued its signal, and a master of the first rules
    // that found no turn in time serving meanwhile: that master issues a first signal of its own at
    // its serve, blindly, so two writers of the first rules can write the buffer at once, and a text
    // that one of them is writing over the other's is read as it stands, by that master or by ours
    // once it goes on. Nothing checks a text of the first rules (HAND_OFF.md, "Beside an instance
    // that follows the first rules": "the text, mixed or not, is recorded as the first rules'
    // text"). Only texts whose Seq is a writer of the first rules', and only in such a run.
    const bool bFirstRulesTextsMayMix =
        promises.m_HandedOverByFirstRules.m_KillOrStopExcuses && bOursKilledOrStopped && bFirstRulesServed;
    const TornTextExcuse tornExcuse = [&](std::optional<int> sequence) -> std::optional<std::string> {
        if (!bFirstRulesTextsMayMix || !sequence) {
            return std::nullopt;
        }
        const auto raiser = std::find_if(run.m_Instances.begin(), run.m_Instances.end(),
                                         [&](const InstanceOutcome& instance) {
                                             return instance.m_FirstRules && instance.m_Sequence == *sequence;
                                         });
        if (raiser == run.m_Instances.end()) {
            return std::nullopt;
        }
        return "a text of Seq " + std::to_string(*sequence) +
               " that another writer of the first rules wrote over while it was read: a master of ours "
               "was killed or stopped, and one of the first rules served with a signal of its own";
    };
    std::map<int, Recordings> recorded;
    ReadEventsFile(run, recorded, violations, judgement.m_Apart, judgement.m_Excused, tornExcuse);
    ReadFirstRulesEventsFile(run, recorded, violations, judgement.m_Excused, tornExcuse);

    std::optional<std::string> lossesExcusedBecause;
    unsigned lossesExcused = 0;
    if (promises.m_LoggedLossesExcused) {
        lossesExcused = LoggedLosses(run);
    } else if (const std::optional<std::string> ended = MasterEndedBeforeFaultPassed(run)) {
        lossesExcused = LoggedLosses(run);
        lossesExcusedBecause = ended;
    } else {
        const LossesBeforeFaultPassed before = LoggedLossesBeforeFaultPassed(run);
        lossesExcused = before.m_Count;
        lossesExcusedBecause = before.m_Because;
    }
    unsigned heldExcused = HeldByKilled(run);
    const bool bOff = CountLogLines(run, kOffText) != 0;
    const bool bFirstRulesHandedOver =
        std::any_of(run.m_Instances.begin(), run.m_Instances.end(), [](const InstanceOutcome& instance) {
            return instance.m_FirstRules && Logged(instance, kHandedOverStep);
        });
    for (const auto& [sequence, recordings] : recorded) {
        if (raised.count(sequence) == 0) {
            violations.push_back("recorded once: an event with Seq " + std::to_string(sequence) +
                                 " that no instance raised");
        }
    }
    for (const auto& [sequence, event] : raised) {
        const RecordingPromise& promise = *event.m_pPromise;
        const Recordings recordings = recorded.count(sequence) != 0 ? recorded.at(sequence) : Recordings();
        const unsigned times = recordings.m_Ours + recordings.m_FirstRules;
        const std::string what = "the event of Seq " + std::to_string(sequence);
        if (recordings.m_Ours != 0 && !promise.m_ByOurs) {
            violations.push_back("recorded by whom: " + what +
                                 " stands in our events file, where it may not");
        }
        if (recordings.m_FirstRules != 0 && !promise.m_ByFirstRules) {
            violations.push_back("recorded by whom: " + what +
                                 " was recorded by an instance of the first rules, which it may not be");
        }
        if (times > promise.m_AtMost) {
            if (times == 2 && recordings.m_Ours == 1 && promise.m_TwiceWhereBothServed && bOursServed &&
                bFirstRulesServed) {
                judgement.m_Excused.push_back(what +
                                              " recorded by both kinds of master, which served at once");
            } else if (times == promise.m_AtMost + 1 && promise.m_KillOrStopExcuses && bOursKilledOrStopped) {
                judgement.m_Excused.push_back(what +
                                              " recorded once more: a kill or stop of ours made a writer of "
                                              "the first rules serve beside ours");
            } else {
                violations.push_back("recorded once: " + what + " is recorded " + std::to_string(times) +
                                     " times (" + std::to_string(recordings.m_Ours) +
                                     " in our events file), at most " + std::to_string(promise.m_AtMost) +
                                     " allowed");
            }
        }
        if (!event.m_bRequired || times >= promise.m_AtLeast) {
            continue;
        }
        if (event.m_bOurs && lossesExcused != 0) {
            --lossesExcused;
            judgement.m_Excused.push_back(
                what + " not recorded, logged as lost" +
                (lossesExcusedBecause ? " (" + *lossesExcusedBecause + ")" : std::string()));
        } else if (heldExcused != 0) {
            --heldExcused;
            judgement.m_Excused.push_back(what +
                                          " not recorded: held in memory by a master that was killed, "
                                          "nothing durable taking it");
        } else if (bOff) {
            judgement.m_Excused.push_back(what + " not recorded: a master's log says telemetry is off");
        } else if (promise.m_LossExcusedWhereTheFirstRulesServed && bFirstRulesServed) {
            judgement.m_Excused.push_back(what +
                                          " not recorded: a master of the first rules served, which loses a "
                                          "message filled in while it ends");
        } else if (promise.m_KillOrStopExcuses && bOursKilledOrStopped) {
            judgement.m_Excused.push_back(
                what + " not recorded: its writer of the first rules cannot learn of a kill or stop");
        } else if (promise.m_LossExcusedWhereWrittenOver && bFirstRulesHandedOver &&
                   event.m_pInstance != nullptr && WroteToAReaderThatDoesNotAnswer(*event.m_pInstance)) {
            judgement.m_Excused.push_back(
                what +
                " not recorded: its writer wrote it for a reader that does not answer, "
                "beside a writer of the first rules that may write over it");
        } else {
            violations.push_back("recorded once: " + what + ", whose instance ended with 0, is recorded " +
                                 std::to_string(times) + " times, at least " +
                                 std::to_string(promise.m_AtLeast) + " wanted, and no log says why");
        }
    }

    // A writer told nothing for a whole answer wait, by a reader that could have told it. A reader
    // whose answer's set failed could not: its writer finds the answer in the control block once its
    // wait runs out (HAND_OFF.md). Nor is a writer judged here whose own call a fault failed.
    // Nor in a run where one of ours was stopped (past the bound, as every stop of the campaign is):
    // two writers may then wait for an answer at once, and a set wakes one of them only; HAND_OFF.md
    // promises no loss, no duplicate and no torn text there, not an answer in time. Nor where one of
    // ours was killed: a master killed in its set-up, before its first signal, was a reader too.
    bool bReaderCouldNotTell = false;
    for (const InstanceOutcome& instance : run.m_Instances) {
        const bool bAnswerSetFailed = std::any_of(
            instance.m_Trace.m_Fired.begin(), instance.m_Trace.m_Fired.end(), [](const TracedFault& fault) {
                return fault.m_Fault == "error" &&
                       std::any_of(std::begin(kAnswerSetPoints), std::end(kAnswerSetPoints),
                                   [&](const char* point) { return fault.m_At.m_Point == point; });
            });
        bReaderCouldNotTell = bReaderCouldNotTell || instance.m_Trace.StoppedMs() != 0 ||
                              WasKilled(instance) || (ServedAsMaster(instance) && bAnswerSetFailed);
    }
    unsigned lateReadsExcused = CountLogLines(run, kLateReaderText);
    for (const InstanceOutcome& instance : run.m_Instances) {
        if (promises.m_AnswerMayRunOut || instance.m_FirstRules || bReaderCouldNotTell ||
            !instance.m_Trace.m_Fired.empty() || !WaitedOutItsAnswer(run, instance, run.m_AnswerWaitMs)) {
            continue;
        }
        if (lateReadsExcused != 0) {
            --lateReadsExcused;
            judgement.m_Excused.push_back(Name(instance) +
                                          " waited out its answer: its reader answered only after it had given "
                                          "the message up, as the reader's log says");
        } else {
            violations.push_back(
                "answer: " + Name(instance) +
                " waited out its whole answer wait, though no instance of ours was stopped or killed "
                "and no master of the run failed to set its answer");
        }
    }

    for (const std::string& report : run.m_SanitizerReports) {
        violations.push_back("sanitizer: " + report);
    }
    return judgement;
}
