// POSIX only: the C library's sockets need no start-up.
#include "NetworkStartup.h"

bool NetworkStartup::Ensure() { return true; }
