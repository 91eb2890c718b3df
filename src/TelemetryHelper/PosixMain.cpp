// The Linux entry: rebuilds the Windows-style command line from argv[1..] (UTF-8) and runs the same
// wWinMain as the Windows program.
#include <string>
#include <vector>

#include "CommandLineFromArgs.h"
#include "TextEncoding.h"
#include "Win32Api.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

int main(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(ZorvelUtilities::FromUtf8(argv[i]));
    }
    std::wstring commandLine = BuildCommandLineFromArgs(arguments);
    return wWinMain(nullptr, nullptr, commandLine.data(), 0);
}
