// Scopes live on their thread's stack and end in the reverse order of their start, so the thread
// needs only a pointer to the innermost one.
#include "TelemetryEventIdScope.h"

#include <utility>

namespace ZorvelUtilities {
namespace {
thread_local const TelemetryEventIdScope* g_pInnermostEventIdScope = nullptr;  // this thread's, or null
}  // namespace

TelemetryEventIdScope::TelemetryEventIdScope(std::string id)
    : m_Id(std::move(id)), m_pOuter(g_pInnermostEventIdScope) {
    g_pInnermostEventIdScope = this;
}

TelemetryEventIdScope::~TelemetryEventIdScope() { g_pInnermostEventIdScope = m_pOuter; }

std::string_view CurrentTelemetryEventId() noexcept {
    return g_pInnermostEventIdScope != nullptr ? std::string_view(g_pInnermostEventIdScope->Id())
                                               : std::string_view();
}

}  // namespace ZorvelUtilities
