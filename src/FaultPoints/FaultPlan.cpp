/*
 * Turns the text of a fault plan into entries, answers which fault applies to a given pass, and
 * writes entries back as text. Parse cuts the text at ';' and each entry at '|', checks the fields
 * in order and gives up the whole plan at the first bad one. At then walks the entries in the
 * order they were written, skipping those that EndEntriesWhoseFileExists has ended, so that call
 * has to come before At for a new file to count in the same pass. Nothing here locks; a caller
 * with several threads must do so.
 */
#include "FaultPlan.h"

#include <charconv>

namespace FaultPoints {
namespace {

constexpr std::string_view kWildcardSite = " in *";

// Keeps empty parts and returns at least one: "a;;b" gives three parts and "" gives one. The parts
// are views into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// Accepts decimal digits and nothing else: "12x", "-1", " 5" and a number too large for unsigned
// all give nothing, because from_chars must succeed and also reach the end of the text.
std::optional<unsigned> Number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Fault> ParseFault(std::string_view text) {
    if (text == "error") {
        return Fault{FaultKind::Error, 0};
    }
    if (text == "kill") {
        return Fault{FaultKind::Kill, 0};
    }
    constexpr std::string_view kStop = "stop:";
    if (text.substr(0, kStop.size()) == kStop) {
        // "stop:250" is a stop of 250 ms. "stop:0" falls through and is refused like an unknown
        // fault.
        if (const std::optional<unsigned> ms = Number(text.substr(kStop.size())); ms && *ms != 0) {
            return Fault{FaultKind::Stop, *ms};
        }
    }
    return std::nullopt;
}

bool PointMatches(std::string_view pattern, std::string_view point) {
    if (pattern.size() > kWildcardSite.size() &&
        pattern.substr(pattern.size() - kWildcardSite.size()) == kWildcardSite) {
        // "<call> in *": the call at any site.
        const std::string_view call = pattern.substr(0, pattern.size() - kWildcardSite.size() + 4);
        return point.substr(0, call.size()) == call;
    }
    return pattern == point;
}

}  // namespace

std::optional<FaultPlan> FaultPlan::Parse(std::string_view text, std::string& error) {
    std::vector<PlanEntry> entries;
    // Split would return one empty entry for an empty text, which would then be refused. An empty
    // text is a valid plan without faults.
    if (text.empty()) {
        return FaultPlan();
    }
    // A ';' at the end of the text leaves an empty last entry, which fails the field count. Since
    // the text is cut before anything else, a path can hold neither ';' nor '|'.
    for (const std::string_view entryText : Split(text, ';')) {
        const std::vector<std::string_view> fields = Split(entryText, '|');
        if (fields.size() != 4 && fields.size() != 5) {
            error =
                "a plan entry has four fields, <fault>|<point>|<thread>|<pass>, and maybe until:<path>: " +
                std::string(entryText);
            return std::nullopt;
        }
        PlanEntry entry;
        const std::optional<Fault> fault = ParseFault(fields[0]);
        if (!fault) {
            error = "no such fault (error, kill, stop:<ms>): " + std::string(fields[0]);
            return std::nullopt;
        }
        entry.m_Fault = *fault;
        if (fields[1].find(" in ") == std::string_view::npos) {
            error = "a point is \"<call> in <site>\": " + std::string(fields[1]);
            return std::nullopt;
        }
        // Copied into strings, so the plan does not depend on the caller's text. The thread is
        // taken as written, without a check of its form.
        entry.m_Point = fields[1];
        entry.m_Thread = fields[2];
        if (fields[3] != "*") {
            const std::optional<unsigned> pass = Number(fields[3]);
            // Zero is refused because m_Pass uses it for "every pass", the value that stays in
            // place for "*".
            if (!pass || *pass == 0) {
                error = "a pass is a number from 1, or *: " + std::string(fields[3]);
                return std::nullopt;
            }
            entry.m_Pass = *pass;
        }
        if (fields.size() == 5) {
            constexpr std::string_view kUntil = "until:";
            // An empty path is refused because an empty m_UntilFile means an entry without an end.
            if (fields[4].substr(0, kUntil.size()) != kUntil || fields[4].size() == kUntil.size()) {
                error = "a fifth field is until:<path>: " + std::string(fields[4]);
                return std::nullopt;
            }
            entry.m_UntilFile = fields[4].substr(kUntil.size());
        }
        entries.push_back(std::move(entry));
    }
    return FaultPlan(std::move(entries));
}

// Order decides between overlapping entries. With "kill|ReadFile in *|main|3;error|ReadFile in
// *|*|*", the third pass on main is a kill and the others are errors; the other way round, the
// kill would never be reached.
Fault FaultPlan::At(std::string_view point, std::string_view thread, unsigned pass) const {
    for (const PlanEntry& entry : m_Entries) {
        if (!entry.m_bOver && (entry.m_Pass == 0 || entry.m_Pass == pass) &&
            (entry.m_Thread == "*" || entry.m_Thread == thread) && PointMatches(entry.m_Point, point)) {
            return entry.m_Fault;
        }
    }
    return Fault{};
}

void FaultPlan::EndEntriesWhoseFileExists(const std::function<bool(const std::string&)>& exists) {
    for (PlanEntry& entry : m_Entries) {
        // The flag stays set once the file was seen, so deleting the file does not bring the entry
        // back. `exists` is asked only for entries that still wait, which spares the rest a file
        // system call.
        if (!entry.m_UntilFile.empty() && !entry.m_bOver && exists(entry.m_UntilFile)) {
            entry.m_bOver = true;
        }
    }
}

// Whether an entry is over is not written, so a plan parsed from this text starts with all its
// entries in force.
std::string FaultPlan::Text() const {
    std::string text;
    for (const PlanEntry& entry : m_Entries) {
        if (!text.empty()) {
            text += ';';
        }
        text += PlanEntryText(entry);
    }
    return text;
}

std::string FaultText(const Fault& fault) {
    switch (fault.m_Kind) {
        case FaultKind::Error:
            return "error";
        case FaultKind::Kill:
            return "kill";
        case FaultKind::Stop:
            return "stop:" + std::to_string(fault.m_StopMs);
        case FaultKind::None:
            break;
    }
    return std::string();
}

std::string PlanEntryText(const PlanEntry& entry) {
    return FaultText(entry.m_Fault) + "|" + entry.m_Point + "|" + entry.m_Thread + "|" +
           (entry.m_Pass == 0 ? std::string("*") : std::to_string(entry.m_Pass)) +
           (entry.m_UntilFile.empty() ? std::string() : "|until:" + entry.m_UntilFile);
}

}  // namespace FaultPoints
