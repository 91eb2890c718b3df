// POSIX only: the splitter comes from our Win32 layer and the sockets from the C library, both
// linked in; there is nothing to load.
#include "SystemLibraries.h"

bool SystemLibraries::LoadCommandLineSplitter() { return true; }

bool SystemLibraries::LoadNetwork() { return true; }
