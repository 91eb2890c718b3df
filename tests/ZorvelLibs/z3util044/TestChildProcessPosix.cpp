// POSIX only: posix_spawn of /proc/self/exe with an explicit environment.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "TestChildProcess.h"
#include "TextEncoding.h"

extern char** environ;

namespace {

// A parent entry is dropped when its name is in extra, so the child gets that name only with the
// new value. Comparing with the "=" included matches whole names: an extra "AB" drops "AB=1" but
// keeps "ABC=1".
std::vector<std::string> ChildEnvironment(const TestEnvironment& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            replaced = replaced || text.rfind(ZorvelUtilities::ToUtf8(name) + "=", 0) == 0;
        }
        if (!replaced) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        entries.push_back(ZorvelUtilities::ToUtf8(name) + "=" + ZorvelUtilities::ToUtf8(value));
    }
    return entries;
}

}  // namespace

std::vector<int> RunSelfAsChildren(const std::vector<TestEnvironment>& children, unsigned timeoutMs) {
    std::vector<pid_t> pids;
    for (const TestEnvironment& extra : children) {
        std::vector<std::string> entries = ChildEnvironment(extra);
        std::vector<char*> envp;
        // envp only points into the strings of entries, so entries must not change before
        // posix_spawn returns.
        for (std::string& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        char program[] = "/proc/self/exe";
        char* argv[] = {program, nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) {
            pid = -1;
        }
        pids.push_back(pid);
    }
    // One deadline covers the whole group, so waiting for several children does not multiply
    // timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<int> codes;
    for (const pid_t pid : pids) {
        int code = -1;
        // A pid of -1 must not get in here: waitpid would take it as any child and kill as every
        // process that may be signalled.
        while (pid > 0) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                // A child ended by a signal has no exit code and reports -1 as well.
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            // The deadline is tested only after waitpid, so a child that has already ended still
            // gives its code when its turn comes late. After the kill, the blocking waitpid reaps
            // the child so that no zombie stays behind.
            if (done < 0 || std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        codes.push_back(code);
    }
    return codes;
}
