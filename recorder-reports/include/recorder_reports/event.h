// One error report (an "event") and the breadcrumbs that ride along with it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace recorder_reports {

struct Frame {
    std::string function;  // demangled when it could be
    std::uint64_t instruction_addr = 0;
    std::string package;  // the executable or library holding the address
    bool operator==(const Frame&) const = default;
};

struct Exception {
    std::string type;
    std::optional<std::string> value;
    std::vector<Frame> frames;  // oldest first
    bool operator==(const Exception&) const = default;
};

struct Breadcrumb {
    double timestamp = 0;  // seconds since the Unix epoch
    std::string level;     // "info" or "warning"
    std::string category;  // the log target
    std::string message;
    std::map<std::string, std::string> data;
    bool operator==(const Breadcrumb&) const = default;
};

struct User {
    std::string id;
    std::string username;
    bool operator==(const User&) const = default;
};

struct Event {
    std::string event_id;  // 32 lowercase hex digits; filled by the client when empty
    double timestamp = 0;  // filled by the client when 0
    std::string level = "error";
    std::string logger;
    std::optional<std::string> message;
    std::vector<Exception> exceptions;
    std::vector<Breadcrumb> breadcrumbs;
    std::string release;
    std::string environment;
    std::optional<std::string> server_name;
    std::map<std::string, std::string> extra;
    std::optional<User> user;
};

inline constexpr const char* kSdkName = "morwick-companion.reports";
inline constexpr const char* kSdkVersion = "0.4.1";

// The event's JSON payload as the envelope carries it.
nlohmann::json event_json(const Event& event);

// A fresh random event id.
std::string new_event_id();

// Seconds since the Unix epoch, now.
double now_seconds();

}  // namespace recorder_reports
