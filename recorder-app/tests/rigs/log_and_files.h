// What the tests that run the real binary read back: a pattern in its log once it shows, and
// how long a recorded file plays.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "desktop_fixtures/eventually.h"
#include "test_support/command_output.h"
#include "test_support/files.h"

namespace trevalon_test {

// The first match of `pattern` in the program's log (stdout and stderr) once it shows; `text`
// holds the log as last read.
inline std::optional<std::smatch> wait_in_log(const std::filesystem::path& log,
                                              const std::regex& pattern, std::chrono::seconds limit,
                                              std::string& text) {
    std::smatch m;
    bool seen = desktop_fixtures::eventually(
        [&] {
            text = test_support::read_file(log);
            return std::regex_search(text, m, pattern);
        },
        limit, std::chrono::milliseconds(50));
    if (!seen) return std::nullopt;
    return m;
}

// The file's duration as ffprobe reads it, -1 when it cannot.
inline double probed_seconds(const std::filesystem::path& file) {
    const std::string out = test_support::command_output(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
    try {
        return std::stod(out);
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace trevalon_test
