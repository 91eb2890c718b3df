/*
 * Plays one process of the hand-off, from its arguments to its exit code. Run takes part in the
 * election and then either writes its text into the channel or serves. A writer that fails goes on
 * to serve within the same call, using the same channel object, so the channel is closed after a
 * failed write before it is opened again as a master.
 */
#include "FirstRulesPeer.h"

#include <cstdio>

#include "AppendFile.h"
#include "TextEncoding.h"

namespace {

constexpr wchar_t kElectionName[] = L"ZrvOrgV3DrvTelemHlprLock";
constexpr DWORD kRulesWaitMs = 30000;

// One line per record, whatever the text holds.
std::string Escaped(const std::string& text) {
    // The backslash is escaped too, so that a backslash followed by the letter n in the text stays
    // distinct from a line end.
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Appends one line with one write; false when it could not be written.
bool AppendLine(const std::string& path, const std::string& line) {
    return static_cast<bool>(ZorvelUtilities::AppendToFile(ZorvelUtilities::FromUtf8(path), line + "\n",
                                                           ZorvelUtilities::AppendOptions()));
}

std::string Pid() { return std::to_string(GetCurrentProcessId()); }

}  // namespace

// m_Options is declared before m_dwWaitMs and so is filled when the wait is computed from it. The
// divisor must not be 0, which the parser sees to; 10 gives waits of 3,000 ms.
FirstRulesPeer::FirstRulesPeer(FirstRulesOptions options)
    : m_Options(std::move(options)), m_dwWaitMs(kRulesWaitMs / m_Options.m_Divisor) {}

void FirstRulesPeer::Run() {
    if (m_Options.m_Text.empty()) {
        return;  // an empty command line does nothing at all
    }
    // The election is held even when the role already decides, so an instance told to serve or to
    // write holds the name as well.
    const bool bRunning = IsProcessStateRunning();
    if (m_Options.m_Role == FirstRulesRole::Serve ||
        (m_Options.m_Role == FirstRulesRole::Elect && !bRunning)) {
        Log(m_Options.m_Role == FirstRulesRole::Serve ? "told to serve" : "made the name: serves");
        ProcessMessageFromNewInstance();
    } else {
        Log(m_Options.m_Role == FirstRulesRole::Write ? "told to write" : "found the name: hands over");
        SendMessageToExistingInstance();
    }
    // Lets go of the name where it is still held: after a hand-over, or when the channel could not
    // be opened for serving.
    m_hName.Reset();
    Log("ends");
}

bool FirstRulesPeer::IsProcessStateRunning() {
    m_hName.Reset(CreateMutexW(nullptr, FALSE, kElectionName));
    // Read before anything is logged, since a later call may replace it. With a valid handle, this
    // code alone tells a new name from one that existed.
    const DWORD dwErr = GetLastError();
    if (m_hName == nullptr) {
        Log("the name could not be made: error " + std::to_string(dwErr));
        return true;
    }
    return dwErr == ERROR_ALREADY_EXISTS;
}

void FirstRulesPeer::SendMessageToExistingInstance() {
    std::string failure;
    if (!m_Channel.Open(true, failure)) {
        Log("could not hand over: " + failure + "; serves");
        ProcessMessageFromNewInstance();
        return;
    }
    const bool bWritten = m_Channel.Write(m_Options.m_Text, m_dwWaitMs, failure);
    m_Channel.Close();
    if (bWritten) {
        Log("handed over");
        return;
    }
    Log("could not hand over: " + failure + "; serves");
    ProcessMessageFromNewInstance();
}

void FirstRulesPeer::ProcessMessageFromNewInstance() {
    std::string failure;
    if (!m_Channel.Open(false, failure)) {
        // The rules send nothing then, not even the master's own event.
        Log("lost its own event: the channel could not be set up: " + failure);
        return;
    }
    // Recorded before the first signal goes out, so that this event precedes those handed over to
    // this master.
    Record(m_Options.m_Text);
    m_Channel.SignalFreeBuffer();
    Log("serving");
    for (;;) {
        std::u16string text;
        if (!m_Channel.Read(text, m_dwWaitMs)) {
            break;
        }
        Log("read " + std::to_string(text.size()) + " units");
        // An empty message is logged but not recorded, and it does not end the serving; only a
        // failed read does.
        if (!text.empty()) {
            Record(text);
        }
    }
    Log("stops at a silent read, nothing queued");
    m_hName.Reset();
    m_Channel.Close();
}

void FirstRulesPeer::Record(const std::u16string& text) {
    const std::string line = Pid() + " " + Escaped(ZorvelUtilities::ToUtf8(ZorvelUtilities::FromUtf16(text)));
    // A failed append is logged and nothing more: serving goes on and the exit code stays 0.
    if (!AppendLine(m_Options.m_Record, line)) {
        Log("could not record an event in " + m_Options.m_Record);
    }
}

void FirstRulesPeer::Log(const std::string& step) {
    if (!m_Options.m_Log.empty()) {
        AppendLine(m_Options.m_Log, Pid() + " " + step);
    }
}

int RunFirstRulesPeer(const std::vector<std::string>& args) {
    std::string problem;
    std::optional<FirstRulesOptions> options = ParseFirstRulesOptions(args, problem);
    if (!options) {
        std::fprintf(stderr, "FirstRulesPeer: %s\n%s", problem.c_str(), FirstRulesUsage());
        return 2;
    }
    FirstRulesPeer(std::move(*options)).Run();
    return 0;
}
