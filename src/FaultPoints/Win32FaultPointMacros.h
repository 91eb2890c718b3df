// Included by Win32Api.h in the fault build only (TELEMETRY_FAULT_POINTS, set by CMake for the
// *_faults copies of the libraries): from here on each Win32 call of the program is its fault
// point's wrapper, named by the call and the function that makes it.
#pragma once

#include "Win32FaultPoints.h"
#if defined(_WIN32)
#include "Win32FileFaultPoints.h"
#endif

// The site of a call: the compiler's full name of the function that makes it.
#define TELEMETRY_FAULT_SITE __PRETTY_FUNCTION__

#define CreateMutexW(...) ::FaultPoints::CreateMutexW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define CreateEventW(...) ::FaultPoints::CreateEventW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define OpenEventW(...) ::FaultPoints::OpenEventW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define OpenProcess(...) ::FaultPoints::OpenProcess(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define GetProcessTimes(...) ::FaultPoints::GetProcessTimes(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define SetEvent(...) ::FaultPoints::SetEvent(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define CreateFileMappingW(...) ::FaultPoints::CreateFileMappingW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define MapViewOfFile(...) ::FaultPoints::MapViewOfFile(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define UnmapViewOfFile(...) ::FaultPoints::UnmapViewOfFile(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define WaitForSingleObject(...) ::FaultPoints::WaitForSingleObject(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define ReleaseMutex(...) ::FaultPoints::ReleaseMutex(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define CloseHandle(...) ::FaultPoints::CloseHandle(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define _beginthreadex(...) ::FaultPoints::BeginThreadEx(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define CommandLineToArgvW(...) ::FaultPoints::CommandLineToArgvW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#if defined(_WIN32)
#define CreateFileW(...) ::FaultPoints::CreateFileW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define LockFileEx(...) ::FaultPoints::LockFileEx(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define WriteFile(...) ::FaultPoints::WriteFile(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define ReadFile(...) ::FaultPoints::ReadFile(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define SetEndOfFile(...) ::FaultPoints::SetEndOfFile(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define DeleteFileW(...) ::FaultPoints::DeleteFileW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define MoveFileExW(...) ::FaultPoints::MoveFileExW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define LoadLibraryExW(...) ::FaultPoints::LoadLibraryExW(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#endif
