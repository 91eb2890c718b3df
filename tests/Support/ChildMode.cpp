// Child modes of test executables; see ChildMode.h.
#include "ChildMode.h"

#include "ProcessPaths.h"

#include <cstdlib>

namespace {

// Passes a mode name and its arguments from a parent test process to a second run of the same
// executable through environment variables. The parent side packs them into entries and starts its
// own executable without command-line arguments; the child side reads them back, looks the mode up
// in the caller's table and exits with the function's result. Both sides build the variable names
// from the constants below, so {"a", "b"} travels as a count of 2 plus entries ending in 0 and 1.
constexpr const char* kModeVariable = "TELEMETRY_TEST_CHILD_MODE";
constexpr const char* kArgCountVariable = "TELEMETRY_TEST_CHILD_ARGC";
constexpr const char* kArgVariablePrefix = "TELEMETRY_TEST_CHILD_ARG";

}  // namespace

ChildProcess::Environment ChildModeEnvironment(const std::string& mode,
                                               const std::vector<std::string>& args) {
    ChildProcess::Environment env{{kModeVariable, mode}, {kArgCountVariable, std::to_string(args.size())}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        env.emplace_back(kArgVariablePrefix + std::to_string(i), args[i]);
    }
    return env;
}

ChildProcess StartChildMode(const std::string& mode, const std::vector<std::string>& args,
                            const ChildProcess::Environment& extraEnv) {
    ChildProcess::Environment env = ChildModeEnvironment(mode, args);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return ChildProcess::Start(SelfExecutablePath(), {}, env);
}

bool RunRequestedChildMode(const std::map<std::string, ChildModeFunction>& modes) {
    const std::optional<std::string> mode = GetEnvironmentVariableUtf8(kModeVariable);
    if (!mode || mode->empty()) {
        return false;
    }
    std::vector<std::string> args;
    const std::size_t count =
        std::strtoul(GetEnvironmentVariableUtf8(kArgCountVariable).value_or("0").c_str(), nullptr, 10);
    for (std::size_t i = 0; i < count; ++i) {
        args.push_back(GetEnvironmentVariableUtf8(kArgVariablePrefix + std::to_string(i)).value_or(""));
    }
    const auto it = modes.find(*mode);
    // std::exit ends the process here, so the caller regains control only when no mode was
    // requested.
    std::exit(it == modes.end() ? kUnknownChildModeExitCode : it->second(args));
}
