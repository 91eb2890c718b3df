/*
 * Keeps one process-wide list of recorded calls beside the scripted answers, so a test can read
 * back through Names and CallsNamed what Record appended.
 */
#include "CallRecorder.h"

#include <stdexcept>
#include <utility>

CallRecorder& CallRecorder::Instance() {
    static CallRecorder recorder;
    return recorder;
}

void CallRecorder::Reset() {
    m_Calls.clear();
    // Assigned in place: a reference taken earlier from Answers() stays valid and now reads the
    // defaults.
    m_Answers = DoubleAnswers();
}

void CallRecorder::Record(RecordedCall call) {
    // Decided before the move below, after which call.m_Name can no longer be relied on.
    const bool mustThrow = !m_Answers.m_ThrowFrom.empty() && m_Answers.m_ThrowFrom == call.m_Name;
    m_Calls.push_back(std::move(call));
    if (mustThrow) {
        throw std::runtime_error("thrown by the test double of " + m_Answers.m_ThrowFrom);
    }
}

std::vector<std::string> CallRecorder::Names() const {
    std::vector<std::string> names;
    for (const RecordedCall& call : m_Calls) {
        names.push_back(call.m_Name);
    }
    return names;
}

std::vector<RecordedCall> CallRecorder::CallsNamed(const std::string& name) const {
    std::vector<RecordedCall> calls;
    for (const RecordedCall& call : m_Calls) {
        if (call.m_Name == name) {
            calls.push_back(call);
        }
    }
    return calls;
}
