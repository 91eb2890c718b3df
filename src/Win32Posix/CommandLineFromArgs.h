// Linux only. The inverse of CommandLineToArgvW for the Linux entry point: argv[1..], already
// decoded to wide text, becomes the one command line (the text after the program name) that a
// Windows program receives and that CommandLineToArgvW splits back into exactly those arguments.
#pragma once

#include <span>
#include <string>

// Arguments are written in order, separated by one blank. The first is written for the
// program-name rule, the others for the ordinary rule; each is quoted only when it must be.
// No arguments give the empty command line.
//
// The program-name rule cannot carry a double quote in a first argument that starts with one or
// that also holds a blank or tab (its quotes delimit and nothing escapes them). Such a first
// argument is written without its double quotes, so that it stays one argument and every later
// argument still comes back exactly.
std::wstring BuildCommandLineFromArgs(std::span<const std::wstring> arguments);
