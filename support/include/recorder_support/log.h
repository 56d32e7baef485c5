// The structured log facade: a French message with named fields, under a target that is
// the module path of the code that logs (recorder_capture::video, trevalon::session, ...).
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace recorder_support::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Field {
    std::string name;
    std::string value;

    Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    Field(std::string n, std::string_view v) : name(std::move(n)), value(v) {}
    Field(std::string n, const char* v) : name(std::move(n)), value(v) {}
    Field(std::string n, bool v) : name(std::move(n)), value(v ? "true" : "false") {}
    template <class T>
    requires std::is_arithmetic_v<T> Field(std::string n, T v)
        : name(std::move(n)), value(fmt::to_string(v)) {}
};

using Fields = std::initializer_list<Field>;

// True when a record of this level and target passes the filter.
bool enabled(Level level, std::string_view target);

// Writes one record (dropped when the filter refuses it).
void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void trace(std::string_view t, std::string_view m, Fields f = {}) {
    write(Level::Trace, t, m, f);
}
inline void debug(std::string_view t, std::string_view m, Fields f = {}) {
    write(Level::Debug, t, m, f);
}
inline void info(std::string_view t, std::string_view m, Fields f = {}) {
    write(Level::Info, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, Fields f = {}) {
    write(Level::Warn, t, m, f);
}
inline void error(std::string_view t, std::string_view m, Fields f = {}) {
    write(Level::Error, t, m, f);
}

}  // namespace recorder_support::log
