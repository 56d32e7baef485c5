/*
 * Builds the JSON form of an event, and offers a random event id and the current wall-clock time.
 * event_json writes the fixed fields first, then adds each optional section only when it holds
 * something, so absent data leaves no key behind. Exceptions and breadcrumbs keep their order, and
 * each list sits in an object under "values".
 */
#include "recorder_reports/event.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <random>

namespace recorder_reports {
namespace {

nlohmann::json frame_json(const Frame& frame) {
    // The address is written as a hexadecimal string: 4096 becomes "0x1000".
    return {{"function", frame.function},
            {"instruction_addr", fmt::format("{:#x}", frame.instruction_addr)},
            {"package", frame.package}};
}

nlohmann::json string_map(const std::map<std::string, std::string>& map) {
    // Starting from object() makes an empty map come out as {}; a default json value would be
    // null. It matters for breadcrumbs, whose data is written even when empty.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : map) out[k] = v;
    return out;
}

}  // namespace

nlohmann::json event_json(const Event& event) {
    nlohmann::json out = {{"event_id", event.event_id},
                          {"timestamp", event.timestamp},
                          {"platform", "native"},
                          {"level", event.level},
                          {"release", event.release},
                          {"environment", event.environment},
                          {"sdk", {{"name", kSdkName}, {"version", kSdkVersion}}}};
    if (!event.logger.empty()) out["logger"] = event.logger;
    if (event.message) out["message"] = {{"formatted", *event.message}};
    if (!event.exceptions.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& e : event.exceptions) {
            nlohmann::json ex = {{"type", e.type}};
            if (e.value) ex["value"] = *e.value;
            // An exception without frames gets no stacktrace key at all, not an empty list.
            if (!e.frames.empty()) {
                nlohmann::json frames = nlohmann::json::array();
                for (const auto& f : e.frames) frames.push_back(frame_json(f));
                ex["stacktrace"] = {{"frames", std::move(frames)}};
            }
            values.push_back(std::move(ex));
        }
        out["exception"] = {{"values", std::move(values)}};
    }
    if (!event.breadcrumbs.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& b : event.breadcrumbs)
            values.push_back({{"timestamp", b.timestamp},
                              {"level", b.level},
                              {"category", b.category},
                              {"message", b.message},
                              {"data", string_map(b.data)}});
        out["breadcrumbs"] = {{"values", std::move(values)}};
    }
    if (event.server_name) out["server_name"] = *event.server_name;
    if (!event.extra.empty()) out["extra"] = string_map(event.extra);
    if (event.user) out["user"] = {{"id", event.user->id}, {"username", event.user->username}};
    return out;
}

std::string new_event_id() {
    static std::mutex mutex;
    static std::mt19937_64 rng{std::random_device{}()};
    // The generator is shared by all threads and is not safe to draw from concurrently, so the
    // lock covers both draws. Each is padded to 16 digits, which makes the id 32 hexadecimal
    // characters long.
    std::lock_guard lock(mutex);
    return fmt::format("{:016x}{:016x}", rng(), rng());
}

double now_seconds() {
    using namespace std::chrono;
    // Seconds since 1970 with a fraction. The system clock can be stepped, so differences between
    // two readings are not reliable durations.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace recorder_reports
