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

}  // namespace trevalon::testing
