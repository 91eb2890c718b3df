// Windows only: Winsock 2.2 is started once, on first use, and kept for the life of the process.
#include "NetworkStartup.h"

#include "SocketApi.h"

namespace {

bool StartWinsock() {
    WSADATA wsaData{};
    // WSAStartup reports its error as its result, not through WSAGetLastError.
    const int err = WSAStartup(MAKEWORD(2, 2), &wsaData);
    return err == 0;
}

}  // namespace

bool NetworkStartup::Ensure() {
    // A function-local static is initialized exactly once even when threads race to it.
    static const bool started = StartWinsock();
    return started;
}
