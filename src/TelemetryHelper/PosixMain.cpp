// The Linux entry: rebuilds the Windows-style command line from argv[1..] (UTF-8) and runs the same
// wWinMain as the Windows program.
#include <csignal>
#include <string>
#include <vector>

#include "CommandLineFromArgs.h"
#include "TextEncoding.h"
#include "Win32Api.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

int main(int argc, char** argv) {
    // Signals the system sends for something the program does end it by default, where Windows
    // gives the call an error instead: a write past a file-size limit (SIGXFSZ; the write then fails
    // with EFBIG), a write into a pipe nobody reads (SIGPIPE; EPIPE), a write to the terminal from
    // the background (SIGTTOU). Ignored, each becomes the error of the call that caused it, which
    // the program reports and gets past; its exit code stays 0.
    for (const int signalNumber : {SIGXFSZ, SIGPIPE, SIGTTOU}) {
        std::signal(signalNumber, SIG_IGN);
    }
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(ZorvelUtilities::FromUtf8(argv[i]));
    }
    std::wstring commandLine = BuildCommandLineFromArgs(arguments);
    return wWinMain(nullptr, nullptr, commandLine.data(), 0);
}
