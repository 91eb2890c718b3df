#include "LagProbe.h"

#include <algorithm>
#include <cmath>

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

LagProbe::LagProbe()
    : m_Begin(Clock::now()), m_OwnCpuBeginMs(CallingThreadCpuMs()), m_Thread([this] { Run(); }) {}

long long LagProbe::OwnWorkMs() const {
    return static_cast<long long>(std::ceil(std::max(0.0, CallingThreadCpuMs() - m_OwnCpuBeginMs)));
}

LagProbe::~LagProbe() {
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStopping = true;
    }
    m_Stop.notify_all();
    m_Thread.join();
}

double LagProbe::NowMs() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - m_Begin).count();
}

void LagProbe::Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(kStepMs);
    while (!m_Stop.wait_until(lock, due, [this] { return m_bStopping; })) {
        const Clock::time_point woke = Clock::now();
        if (woke < due) {
            continue;  // a wake before its time: not late, wait on
        }
        const double rawMs = std::chrono::duration<double, std::milli>(woke - due).count();
        // What every wake costs, however quiet the machine, is the timer's, not the machine's.
        m_FloorMs = m_FloorMs < 0 ? rawMs : std::min(m_FloorMs, rawMs);
        const double lateMs = rawMs - m_FloorMs;
        const double wokeMs = std::chrono::duration<double, std::milli>(woke - m_Begin).count();
        if (lateMs > 0) {
            Add(wokeMs - lateMs, wokeMs);
        }
        // The next step counts from this wake: a long stall is one lateness, not a burst of steps
        // that each make up for it.
        due = woke + std::chrono::milliseconds(kStepMs);
    }
}

void LagProbe::Add(double fromMs, double toMs) {
    m_TotalMs += toMs - fromMs;
    m_LongestMs = std::max(m_LongestMs, toMs - fromMs);
    const auto last = static_cast<std::size_t>(std::max(0.0, toMs) / kSlotMs);
    if (m_SlotLagMs.size() <= last) {
        m_SlotLagMs.resize(last + 1, 0.0);
    }
    for (auto slot = static_cast<std::size_t>(std::max(0.0, fromMs) / kSlotMs); slot <= last; ++slot) {
        const double slotBegin = static_cast<double>(slot) * kSlotMs;
        const double overlap = std::min(toMs, slotBegin + kSlotMs) - std::max(fromMs, slotBegin);
        if (overlap > 0) {
            m_SlotLagMs[slot] += overlap;
        }
    }
}

long long LagProbe::LagMs() const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<long long>(std::ceil(m_TotalMs)) + kStepMs;
}

double LagProbe::LongestMs() const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LongestMs;
}

double LagProbe::LagBetweenMs(double fromMs, double toMs) const {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    double lag = kStepMs;
    if (toMs <= fromMs || m_SlotLagMs.empty()) {
        return lag;
    }
    const std::size_t first = static_cast<std::size_t>(std::max(0.0, fromMs) / kSlotMs);
    const std::size_t last = std::min(m_SlotLagMs.size() - 1, static_cast<std::size_t>(toMs / kSlotMs));
    for (std::size_t slot = first; slot <= last; ++slot) {
        // A slot that the span covers in part counts whole: the lateness within a slot is not told
        // apart, and a bound errs toward the machine.
        lag += m_SlotLagMs[slot];
    }
    return lag;
}
