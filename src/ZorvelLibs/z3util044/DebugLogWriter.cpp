/*
 * Appends finished log lines to the shared file and keeps track of those that failed. Write takes
 * the pending drop count, puts a notice from DroppedLine in front of the line when there is one,
 * and hands both to AppendToFile. The outcome updates the atomic members that steer later calls:
 * whether to wait for the lock, what to report as lost, and whether a failed rotation was already
 * mentioned.
 */
#include "DebugLogWriter.h"

#include <utility>

#include "AppendFile.h"
#include "DebugLogLine.h"
#include "ProcessIdentity.h"
#include "UtcTimestamp.h"
#include "ZorvelDebugMessage.h"
#include "ZorvelUtilities.h"

namespace ZorvelUtilities {
namespace {

constexpr wchar_t kMethod[] = L"DebugLogWriter::Write";
constexpr wchar_t kSourceFile[] = L"src\\ZorvelLibs\\z3util044\\DebugLogWriter";
constexpr unsigned long kLockViolation = 33;  // ERROR_LOCK_VIOLATION: the lock was not had in time

}  // namespace

DebugLogWriter::DebugLogWriter(std::wstring path, FileRotation rotation, bool showMethod, bool showFileName,
                               unsigned lockWaitMs)
    : m_Path(std::move(path)),
      m_Rotation(rotation),
      m_ShowMethod(showMethod),
      m_ShowFileName(showFileName),
      m_LockWaitMs(lockWaitMs) {}

std::string DebugLogWriter::OwnLine(const CZString& text, unsigned sourceLine) const {
    return FormatDebugLogLine(CurrentUtcTimestamp(), CurrentProcessNumber(), CurrentThreadNumber(),
                              ZorvelDebugMessage(text, m_ShowFileName ? CZString(kSourceFile) : CZString(),
                                                 sourceLine, m_ShowMethod ? CZString(kMethod) : CZString()));
}

std::string DebugLogWriter::DroppedLine(unsigned dropped) const {
    // Only the latest error is kept, so the reason given is that of the last drop even when
    // earlier ones failed differently.
    const unsigned long dwError = m_LastDropError;
    const CZString why = dwError == kLockViolation
                             ? formatString(
                                   L"the log was at its bound of %llu bytes while another process held "
                                   L"its lock",
                                   m_Rotation.m_MaxBytes)
                             : FormatLastErrorDisplayString(dwError, true);
    return OwnLine(formatString(L"This process dropped %u log line%s before this one: %s", dropped,
                                dropped == 1 ? L"" : L"s", why),
                   __LINE__);
}

void DebugLogWriter::Write(const std::string& line) noexcept {
    try {
        AppendOptions options;
        options.m_AllowDevice = true;
        options.m_LockWaitMs = m_bLockTimedOut ? 0 : m_LockWaitMs;
        options.m_WriteUnlockedOnTimeout = true;
        options.m_Rotation = m_Rotation;
        // Taken before the append and given back when it fails, so that threads that write at the
        // same time count every line once.
        const unsigned dropped = m_Dropped.exchange(0);
        // Notice and line go out in one append, so they share one result and a failure puts the
        // whole count back.
        const std::string record = dropped == 0 ? line : DroppedLine(dropped) + line;
        const AppendResult result = AppendToFile(m_Path, record, options);
        // Checked before success, since a line may be written without the lock after the wait ran
        // out.
        if (result.m_bLockTimedOut) {
            m_bLockTimedOut = true;
        }
        if (!result) {
            // Stored before the count rises, so a thread that takes the count also finds a reason
            // for it.
            m_LastDropError = result.m_Error;
            // Added rather than assigned, as other threads may have counted drops meanwhile. With
            // 3 taken above and this line lost too, 4 go back.
            m_Dropped += dropped + 1;
            return;
        }
        // The flag is touched only when a rotation failed, and exchange lets a single thread
        // through to write the note.
        if (result.m_NotRotated && !m_bNotRotatedSaid.exchange(true)) {
            const std::wstring why = DescribeRotationFailure(m_Rotation, result.m_NotRotated);
            AppendToFile(m_Path, OwnLine(formatString(L"The log %s", why), __LINE__), options);
        }
    } catch (...) {
        // A line that cannot be built is dropped; it cannot even be counted for sure.
    }
}

}  // namespace ZorvelUtilities
