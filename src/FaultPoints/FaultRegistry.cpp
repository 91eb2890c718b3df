/*
 * Keeps the per-process state behind the fault points: pass counts, plan, trace, thread ordinals
 * and the handles to be passed over. The first call of Instance builds it from the environment. A
 * wrapper then calls Pass before its call, which counts, traces and looks up the fault under one
 * lock, and hands a kill or stop to AfterCall once the real call is done.
 */
#include "FaultRegistry.h"

#include "FaultActions.h"
#include "FaultSiteName.h"

namespace FaultPoints {
namespace {

thread_local unsigned t_ThreadOrdinal = 0;  // 0: a thread the program did not start (main)

std::string ThreadName() {
    return t_ThreadOrdinal == 0 ? std::string("main") : "thread " + std::to_string(t_ThreadOrdinal);
}

}  // namespace

// The language makes the first construction happen once even when several threads arrive together.
FaultRegistry& FaultRegistry::Instance() {
    // Never destroyed: points are passed until the very end of the process, static destructors
    // included.
    static FaultRegistry* const pRegistry = new FaultRegistry();
    return *pRegistry;
}

// Without a plan variable the plan stays empty, and passes are still counted and traced.
FaultRegistry::FaultRegistry()
    : m_Trace(EnvironmentText("TELEMETRY_FAULT_TRACE").value_or(std::string())),
      m_DebugLogPath(EnvironmentText("Z3UTIL_DEBUG_LOG")) {
    std::string error;
    const std::optional<std::string> planText = EnvironmentText("TELEMETRY_FAULT_PLAN");
    if (!planText) {
        return;
    }
    if (std::optional<FaultPlan> plan = FaultPlan::Parse(*planText, error)) {
        m_Plan = std::move(*plan);
    } else {
        // A plan that cannot be read must not pass for a run without faults.
        m_Trace.Write("plan-error\t" + error + "\n");
        KillThisProcess();
    }
}

// The key is the pointer, not the text, which works because __PRETTY_FUNCTION__ has static storage
// and its address does not change. The returned reference stays valid when later names are added.
const std::string& FaultRegistry::SiteName(const char* prettyFunction) {
    auto found = m_SiteNames.find(prettyFunction);
    if (found == m_SiteNames.end()) {
        found = m_SiteNames.emplace(prettyFunction, FaultSiteName(prettyFunction)).first;
    }
    return found->second;
}

Fault FaultRegistry::Pass(const char* call, const char* prettyFunction) {
    // Held for the whole pass, so the trace lines appear in the order of the counts and no other
    // thread changes the plan between the two steps below.
    const std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string point = std::string(call) + " in " + SiteName(prettyFunction);
    const std::string thread = ThreadName();
    // A new key starts at zero, so the first pass is 1, as plans count. The thread is part of the
    // key: main's second pass of a point does not advance any other thread's count.
    const unsigned pass = ++m_Passes[thread + "\t" + point];
    const std::string where = thread + "\t" + std::to_string(pass) + "\t" + point + "\n";
    m_Trace.Write("pass\t" + where);
    // Comes before At, so an entry whose file is already there does not fire in this pass.
    m_Plan.EndEntriesWhoseFileExists(&PathExists);
    const Fault fault = m_Plan.At(point, thread, pass);
    if (fault.m_Kind != FaultKind::None) {
        // Written before the fault is done: a kill cannot take back a finished write.
        m_Trace.Write("fired\t" + FaultText(fault) + "\t" + where);
    }
    return fault;
}

// Runs without the lock, after Pass has released it. An error does nothing here, as the caller has
// already returned it in place of the call.
void FaultRegistry::AfterCall(const Fault& fault) {
    if (fault.m_Kind == FaultKind::Kill) {
        KillThisProcess();
    }
    if (fault.m_Kind == FaultKind::Stop) {
        StopThisProcess(fault.m_StopMs);
    }
}

// Compares the text exactly, so another spelling of the same path is not recognised. No lock is
// needed, since the path is set in the constructor and stays.
bool FaultRegistry::IsDebugLogPath(std::string_view utf8Path) const {
    return m_DebugLogPath.has_value() && *m_DebugLogPath == utf8Path;
}

// The system reuses handle values, so a closed log handle has to be taken out, or calls on the
// next file with that value would be passed over. Repeating either change does no harm.
void FaultRegistry::SetUnobserved(std::intptr_t handle, bool unobserved) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (unobserved) {
        m_Unobserved.insert(handle);
    } else {
        m_Unobserved.erase(handle);
    }
}

bool FaultRegistry::IsUnobserved(std::intptr_t handle) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Unobserved.count(handle) != 0;
}

void FaultRegistry::NameThisThread(unsigned ordinal) { t_ThreadOrdinal = ordinal; }

unsigned FaultRegistry::NextThreadOrdinal() {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Incremented first, so ordinals start at 1 and 0 remains the mark of main.
    return ++m_ThreadsStarted;
}

}  // namespace FaultPoints
