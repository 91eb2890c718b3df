// bench_event_pingpong: round trips per second between two processes over two named auto-reset
// events, the floor for the channel's hand-off. A plain program that prints its own rate, so the
// same source runs natively (our Linux layer) and as a Windows exe under Wine (the system's events).
//
//   bench_event_pingpong [round trips, default 20000]
#include "Win32Api.h"

#include "ChildMode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 30'000;  // a partner that does not answer within this is gone
constexpr int kWarmUpRounds = 1'000;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The second process. args: ping name, pong name, round trips. Answers every ping with a pong.
int Pong(const std::vector<std::string>& args) {
    HANDLE hPing = OpenEventW(SYNCHRONIZE, FALSE, Wide(args.at(0)).c_str());
    HANDLE hPong = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args.at(1)).c_str());
    if (hPing == nullptr || hPong == nullptr) {
        return 2;
    }
    const int rounds = std::stoi(args.at(2));
    int result = 0;
    for (int i = 0; i < rounds; ++i) {
        if (WaitForSingleObject(hPing, kWaitMs) != WAIT_OBJECT_0 || !SetEvent(hPong)) {
            result = 1;
            break;
        }
    }
    CloseHandle(hPong);
    CloseHandle(hPing);
    return result;
}

bool RunRounds(HANDLE hPing, HANDLE hPong, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        if (!SetEvent(hPing) || WaitForSingleObject(hPong, kWaitMs) != WAIT_OBJECT_0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    RunRequestedChildMode({{"pong", &Pong}});
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20'000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: bench_event_pingpong [round trips > 0]\n");
        return 2;
    }
    const std::string prefix = "EventPingPongBench." + std::to_string(GetCurrentProcessId());
    HANDLE hPing = CreateEventW(nullptr, FALSE, FALSE, Wide(prefix + ".Ping").c_str());
    HANDLE hPong = CreateEventW(nullptr, FALSE, FALSE, Wide(prefix + ".Pong").c_str());
    if (hPing == nullptr || hPong == nullptr) {
        const DWORD dwErr = GetLastError();
        std::fprintf(stderr, "cannot create the events: error %lu\n", static_cast<unsigned long>(dwErr));
        return 1;
    }
    ChildProcess partner =
        StartChildMode("pong", {prefix + ".Ping", prefix + ".Pong", std::to_string(kWarmUpRounds + rounds)});
    // The warm-up also waits out the partner's start.
    if (!RunRounds(hPing, hPong, kWarmUpRounds)) {
        std::fprintf(stderr, "the partner process did not answer\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool bCompleted = RunRounds(hPing, hPong, rounds);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const std::optional<int> partnerExit = partner.Wait(kWaitMs);
    CloseHandle(hPong);
    CloseHandle(hPing);
    if (!bCompleted || partnerExit != 0) {
        std::fprintf(stderr, "the ping-pong broke off\n");
        return 1;
    }
    std::printf("event_pingpong: %d round trips in %.3f s: %.0f round trips/s, %.1f us per round trip\n",
                rounds, elapsed.count(), rounds / elapsed.count(), elapsed.count() * 1e6 / rounds);
    return 0;
}
