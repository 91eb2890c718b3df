/*
 * Turns a process's tab-separated trace into passes and injected faults, then answers questions
 * about them. ReadTrace sorts the lines by first field and field count, and skips those that fit
 * no known form. The queries read only the vectors it filled, so they reflect the trace as it
 * stood at that read.
 */
#include "RunTrace.h"

#include <fstream>
#include <sstream>

namespace {

// A tab at the line's end adds no empty last field, and an empty line gives no fields at all.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

bool ProcessTrace::Passed(const std::string& point) const {
    for (const TracedPass& pass : m_Passes) {
        if (pass.m_Point == point) {
            return true;
        }
    }
    return false;
}

bool ProcessTrace::Killed() const {
    for (const TracedFault& fault : m_Fired) {
        if (fault.m_Fault == "kill") {
            return true;
        }
    }
    return false;
}

unsigned ProcessTrace::StoppedMs() const {
    unsigned total = 0;
    for (const TracedFault& fault : m_Fired) {
        // "stop:900" adds 900: the number starts after the five characters of the prefix.
        if (fault.m_Fault.rfind("stop:", 0) == 0) {
            total += static_cast<unsigned>(std::stoul(fault.m_Fault.substr(5)));
        }
    }
    return total;
}

std::map<std::pair<std::string, std::string>, unsigned> ProcessTrace::PassCounts() const {
    std::map<std::pair<std::string, std::string>, unsigned> counts;
    for (const TracedPass& pass : m_Passes) {
        unsigned& count = counts[{pass.m_Thread, pass.m_Point}];
        // A new key starts at 0, so the highest pass number wins whatever the order of the lines.
        count = std::max(count, pass.m_Pass);
    }
    return counts;
}

ProcessTrace ReadTrace(const std::string& path) {
    ProcessTrace trace;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    // A last line without its line end is one being written: not read yet.
    while (std::getline(file, line) && !file.eof()) {
        // Binary mode keeps a '\r', which would otherwise end the point's name and defeat Passed's
        // exact comparison.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() == 4 && fields[0] == "pass") {
            trace.m_Passes.push_back(
                TracedPass{fields[1], static_cast<unsigned>(std::stoul(fields[2])), fields[3]});
        } else if (fields.size() == 5 && fields[0] == "fired") {
            trace.m_Fired.push_back(TracedFault{
                fields[1], TracedPass{fields[2], static_cast<unsigned>(std::stoul(fields[3])), fields[4]}});
        } else if (!fields.empty() && fields[0] == "plan-error") {
            trace.m_PlanError = true;
        }
    }
    return trace;
}
