// The entry point: one telemetry event per process. The first instance serves as master; later
// ones hand their command line over and end. The exit code is always 0.
#include <cstdlib>
#include <string>

#include "EmitDiagnostic.h"
#include "SendTelemetryThread.h"
#include "Stopwatch.h"
#include "TelemetryMaster.h"
#include "Win32Api.h"

namespace {
constexpr wchar_t kMethod[] = L"wWinMain";
constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\Main";

int Run(const std::wstring& commandLine) {
    if (commandLine.empty()) {
        return 0;
    }
    ZDBG(kMethod, kSourceFile, "START : TelemetryHelper::WinMain");
    {
        Master master;
        const bool handOff = master.IsProcessStateRunning();
        Stopwatch stopwatch;
        stopwatch.Start();  // the election is not part of the time reported
        if (handOff) {
            master.SendMessageToExistingInstance(commandLine);
            ZDBG(kMethod, kSourceFile,
                 "TimeTaken to TelemetryHelper::WinMain::SendMessageToExistingInstance : %ld",
                 stopwatch.ElapsedMicroseconds());
        } else {
            master.ProcessMessageFromNewInstance(commandLine);
            ZDBG(kMethod, kSourceFile,
                 "TimeTaken to TelemetryHelper::WinMain::ProcessMessageFromNewInstance : %ld",
                 stopwatch.ElapsedMicroseconds());
        }
        // Closing the handle gives up the name. A master has released its ownership already, unless
        // a signal may be in circulation: then the process's end abandons the mutex for the next
        // owner to see (on Windows the owning thread's end abandons it, not a close).
        if (master.AbandonsAtExit()) {
            g_hMasterMutex.LeaveOpen();
        }
        g_hMasterMutex.Reset();
        ZDBG(kMethod, kSourceFile, "END : TelemetryHelper::WinMain");
    }
    return 0;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPWSTR lpCmdLine,
                    int /*nShowCmd*/) {
    const int exitCode = Run(lpCmdLine != nullptr ? std::wstring(lpCmdLine) : std::wstring());
    // A sender thread that outlived the master's bounded wait may still be sending: end the process
    // here, without static destructors, so that it never touches a destroyed global.
    if (g_bSenderThreadRunning) {
        std::_Exit(exitCode);
    }
    return exitCode;
}
