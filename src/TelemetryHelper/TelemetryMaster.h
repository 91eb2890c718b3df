// Master: the coordination of the instances of the helper (which process serves, how a later one
// hands over its event) and the static event builder that the sender thread runs.
#pragma once

#include <memory>
#include <string>

#include "CZString.h"
#include "TelemetryCommand.h"
#include "Win32Api.h"
#include "ZSharedMemory.h"

class TelemetryUtil;

// Handle of the named mutex "ZrvOrgV3DrvTelemHlprLock" while this process holds it, else null.
// Main thread only.
extern HANDLE g_hMasterMutex;

class Master {
public:
    Master();
    virtual ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    // True when this instance is to hand off (the name is held, or the mutex could not be made).
    bool IsProcessStateRunning();
    // Hands the command line to the running master; serves as master itself when that fails.
    bool SendMessageToExistingInstance(const std::wstring& commandLine);
    // Serves as master until the channel stays silent with nothing queued. False only when the
    // channel could not be set up.
    bool ProcessMessageFromNewInstance(const std::wstring& commandLine);

    // Event builder, sender thread only.
    static bool SendTelemetryImpl(const std::wstring& commandLine);
    static bool ParseTelemetryCommandLine(const std::wstring& commandLine, TelemetryCommand& command);
    static void ResolvePrinterIdentity(TelemetryUtil& telemetry, PropertyMap& properties);

private:
    // Why this process serves; decides whether it may put the first free-buffer signal in
    // circulation (see ProcessMessageFromNewInstance).
    enum class ServeReason { CreatedName, HandOffNotSetUp, HandOffNotWritten };

    std::unique_ptr<ZSharedMemory> m_SharedMemPtr;         // the open channel, null when none is open
    CZString m_MutexName;                                  // "ZrvOrgV3DrvTelemHlprLock", never changed
    ServeReason m_ServeReason = ServeReason::CreatedName;  // set before each service loop
};
