// The one place that decides where the BSD socket calls of this library come from: Winsock 2 on
// Windows, the C library elsewhere. Nothing but this include choice belongs here; the calls whose
// names or semantics differ live in the *Windows.cpp / *Posix.cpp files of this folder.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
