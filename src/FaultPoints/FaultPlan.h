// FaultPlan: which pass of which fault point fails, ends the process or stops it. A process of the
// fault build is given its plan as text in TELEMETRY_FAULT_PLAN (docs/FAULT_CAMPAIGN.md):
//
//   <fault>|<point>|<thread>|<pass>[|until:<path>][;<fault>|<point>|<thread>|<pass>[|until:<path>]...]
//
// fault: "error" (the call fails as the system fails it there), "kill" (the process ends at once
// after the call, as SIGKILL or TerminateProcess end it) or "stop:<ms>" (the whole process is
// frozen after the call for that long, as a debugger would hold it); point: "<call> in <site>" as
// the trace names it, or "<call> in *" for that call at every site; thread: "main", "thread <n>"
// (the n-th thread the program started) or "*"; pass: the pass of that point on that thread,
// counted from 1, or "*" for every pass. An entry with "until:<path>" holds only until a file of
// that path exists, and never again from then on: a passing fault (a disk full for a while) whose end
// the campaign's runner decides by making the file, for every process of the run at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FaultPoints {

enum class FaultKind { None, Error, Kill, Stop };

struct Fault {
    FaultKind m_Kind = FaultKind::None;
    unsigned m_StopMs = 0;  // how long a Stop holds the process
};

struct PlanEntry {
    Fault m_Fault;
    std::string m_Point;      // "<call> in <site>", or "<call> in *"
    std::string m_Thread;     // "main", "thread <n>" or "*"
    unsigned m_Pass = 0;      // from 1; 0 stands for every pass
    std::string m_UntilFile;  // the entry holds until a file of this path exists; empty: always
    bool m_bOver = false;     // the file was seen: the entry holds no more
};

class FaultPlan {
public:
    FaultPlan() = default;
    explicit FaultPlan(std::vector<PlanEntry> entries) : m_Entries(std::move(entries)) {}

    // The plan of the text; nothing, with the reason in `error`, when an entry cannot be read.
    static std::optional<FaultPlan> Parse(std::string_view text, std::string& error);

    // What the first matching entry that still holds says for this pass; FaultKind::None when none.
    Fault At(std::string_view point, std::string_view thread, unsigned pass) const;
    // Ends each entry whose file `exists` says is there now. Cheap when no entry waits for a file.
    void EndEntriesWhoseFileExists(const std::function<bool(const std::string&)>& exists);

    const std::vector<PlanEntry>& Entries() const { return m_Entries; }
    bool Empty() const { return m_Entries.empty(); }
    // The plan as Parse reads it.
    std::string Text() const;

private:
    std::vector<PlanEntry> m_Entries;
};

// "error", "kill", "stop:<ms>"; empty for FaultKind::None.
std::string FaultText(const Fault& fault);
// "<fault>|<point>|<thread>|<pass>[|until:<path>]".
std::string PlanEntryText(const PlanEntry& entry);

}  // namespace FaultPoints
