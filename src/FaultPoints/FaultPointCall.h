// One call made at a fault point: what every wrapper of the fault build does around its call.
#pragma once

#include <cerrno>

#include "FaultRegistry.h"
#include "Win32Api.h"

namespace FaultPoints {

// What a failing Win32 call returns, with its error as the thread's last error.
template <typename T>
T FailedWithLastError(T value, DWORD dwErr) {
    SetLastError(dwErr);
    return value;
}

// What a failing POSIX call returns, with its errno.
template <typename T>
T FailedWithErrno(T value, int err) {
    errno = err;
    return value;
}

// Asks the registry about this pass of "<call> in <site>". On an error fault `fail()` stands in for
// the call (it returns what the call returns when it fails and sets its error); otherwise the call
// is made (`real()`), and a kill or a stop follows it. The caller sees the call's own error state
// (errno, GetLastError) either way.
template <typename Fail, typename Call>
auto AtFaultPoint(const char* call, const char* prettyFunction, Fail&& fail, Call&& real)
    -> decltype(real()) {
    FaultRegistry& registry = FaultRegistry::Instance();
    const Fault fault = registry.Pass(call, prettyFunction);
    if (fault.m_Kind == FaultKind::Error) {
        return fail();
    }
    auto result = real();
    if (fault.m_Kind != FaultKind::None) {
        const int savedErrno = errno;
        const DWORD dwErr = GetLastError();
        registry.AfterCall(fault);
        SetLastError(dwErr);
        errno = savedErrno;
    }
    return result;
}

// A call that has no failure to inject (closing a valid handle does not fail): only a kill or a
// stop after it; an error in a plan is the call itself there.
template <typename Call>
auto AtFaultPointWithoutError(const char* call, const char* prettyFunction, Call&& real) -> decltype(real()) {
    return AtFaultPoint(call, prettyFunction, real, real);
}

}  // namespace FaultPoints
