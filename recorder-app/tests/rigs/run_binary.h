// Runs a program with arguments and extra environment, and collects its output and status.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trevalon::testing {

struct RunResult {
    int exit_status = -1;  // -1 when killed by a signal or at the time limit
    int signal = 0;        // the signal that ended the program, if one did
    std::string out;
    std::string err;
};

// Called with everything the program has written to its standard output so far.
using OutputWatcher = std::function<void(const std::string& out)>;

// `env` entries replace or add variables; a value of nullopt removes the variable.
RunResult run_binary(const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env = {},
                     std::chrono::seconds limit = std::chrono::seconds(120),
                     const OutputWatcher& watch_out = {});

// Which of the program's output pipes the reader closes, and when: what a reader that goes
// away mid-run (`2> >(timeout 2 cat)`) does to it.
struct PipeClosing {
    std::chrono::milliseconds after;
    bool out = false;
    bool err = false;
};

// As run_binary, with SIGPIPE at its default action in the program, and the pipes named in
// `closing` closed by the reader once `closing.after` has passed.
RunResult run_binary_closing(const std::string& path, const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env,
                             PipeClosing closing,
                             std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace trevalon::testing
