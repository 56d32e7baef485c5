// The one log pipeline behind the facade: filter, one line per record on stderr, and a
// cleaned copy of every line in the ring of recent lines that the bug report sends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_support/log.h"

namespace recorder_support::log {

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    Fields fields;
};

// Targets of the GPU layer, kept at warn by the default filter.
inline constexpr std::string_view kGpuCoreTarget = "gpu::core";
inline constexpr std::string_view kGpuHalTarget = "gpu::hal";

// The environment variable that replaces the default filter when it parses.
inline constexpr const char* kFilterVariable = "SPDLOG_LEVEL";

// A parsed filter: a default level and per-target levels (a target covers its sub-modules).
class Filter {
  public:
    static Filter default_filter();
    // "info", "trevalon=debug,recorder_capture::video=trace", "warn,trevalon=info", "off";
    // nothing when a directive does not parse.
    static std::optional<Filter> parse(std::string_view text);

    bool enabled(Level level, std::string_view target) const;

  private:
    struct Directive {
        std::string target;
        int level;  // Level, or 5 for off
    };
    int default_level_ = static_cast<int>(Level::Info);
    std::vector<Directive> directives_;
};

// The filter from the environment when it parses, else the default one.
Filter filter_from_env();

// Colours are on unless NO_COLOR is set to a non-empty valid UTF-8 value.
bool colours_from_env();

// One formatted line with its end, as written to stderr.
std::string format_line(const Record& record, bool colours);

// What is kept of a line in the ring: lossy UTF-8, trailing white space trimmed, escape
// sequences removed; nothing when the line is empty afterwards.
std::optional<std::string> clean_line(std::string_view raw);

// Installs the pipeline once (later calls do nothing). Logging before it uses the defaults.
void install_pipeline();

// Error-reporting seam: called for each record that passes the filter, after its line.
using RecordObserver = std::function<void(const Record&)>;
void set_record_observer(RecordObserver observer);

// The process-wide ring of the last 300 cleaned lines.
class RecentLogs {
  public:
    static constexpr std::size_t kCapacity = 300;
    static RecentLogs& instance();

    void push(std::string line);
    std::vector<std::string> snapshot() const;

  private:
    RecentLogs();
    struct Impl;
    Impl* impl_;
};

}  // namespace recorder_support::log
