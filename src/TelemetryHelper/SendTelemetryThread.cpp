#include "SendTelemetryThread.h"

#include <chrono>

#include "EmitDiagnostic.h"
#include "TelemetryMaster.h"
#include "ThreadSafeWStringQueue.h"
#include "Timings.h"

std::atomic<bool> g_bSenderThreadRunning{false};

namespace {
constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\TelemetryMaster";
}  // namespace

void SendOneCommandLine(const std::wstring& commandLine) {
    try {
        Master::SendTelemetryImpl(commandLine);
    } catch (...) {
        // The command line is done with either way: it is never retried.
        ZDBG(L"SendTelemetryThread", kSourceFile,
             "SendTelemetryThread Exception thrown while processing telemetry data : %s", commandLine);
    }
}

unsigned __stdcall SendTelemetryThread(void* /*unused*/) {
    const std::chrono::duration<double, std::milli> waitTime(g_dSenderWaitMs);
    for (;;) {
        {
            // The deadline is taken once: a wake-up that finds the queue empty (the master's
            // shutdown notification among them) sleeps on until it.
            std::unique_lock<std::mutex> lock(g_WorkMutex);
            g_WorkSignal.wait_until(lock, std::chrono::steady_clock::now() + waitTime,
                                    [] { return g_CommandLineQueue.Size() != 0; });
        }
        if (g_StopMutex.try_lock()) {
            g_StopMutex.unlock();
            break;
        }
        while (g_CommandLineQueue.Size() != 0) {
            const std::wstring commandLine = g_CommandLineQueue.PopFront();
            if (!commandLine.empty()) {
                SendOneCommandLine(commandLine);
            }
        }
    }
    g_bSenderThreadRunning = false;
    _endthreadex(0);
    return 0;
}
