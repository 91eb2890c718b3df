// NetworkStartup: makes the socket library usable before the first socket or resolver call.
// Winsock needs WSAStartup once per process; the C library needs nothing.
#pragma once

class NetworkStartup {
public:
    // True when sockets and the resolver can be used. Safe to call from any thread, any number of
    // times; the start-up itself runs at most once per process and is never undone (the process
    // end releases it).
    static bool Ensure();
};
