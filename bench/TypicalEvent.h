// The event every process-level benchmark sends: a print event of 200 characters as the driver's
// launcher starts it, told apart by a six-digit sequence number in its "Seq" property. It names no
// printer address, so the master sends it without any network query (that cost is measured
// separately).
#pragma once

#include <string>
#include <vector>

inline constexpr int kMaxSequence = 999'999;  // six digits keep every command line the same length

// The program's arguments (argv[1..]).
std::vector<std::string> TypicalEventArgs(int sequence);

// The command line the program receives for those arguments (what a later instance hands over).
std::wstring TypicalCommandLine(int sequence);

// Where the six digits stand in TypicalCommandLine, so a loop can renumber a line in place.
std::size_t TypicalSequenceOffset();
void WriteSequence(std::wstring& commandLine, int sequence);
