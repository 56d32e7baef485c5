// Compact JSON writing for request bodies.
#include "recorder_cloud/json_body.h"

#include <array>
#include <charconv>
#include <cmath>

namespace recorder_cloud {
namespace {

// Writes a JSON tree as text without spaces or line breaks. write_value walks the tree by
// recursion and appends to one shared string; floats go through write_float, while keys, strings,
// integers, booleans and null use the library's own dump. A NaN or infinity, which JSON cannot
// express, becomes null, and json_float applies the same rule when a value is built.
void write_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest text that reads back as the same double needs at most 24 characters, so 32 are
    // enough. A whole number has no fraction: 3.0 gives 3, where dump would give 3.0.
    std::array<char, 32> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out.append(buf.data(), end);
}

void write_value(std::string& out, const nlohmann::json& v) {
    using nlohmann::json;
    switch (v.type()) {
        case json::value_t::object: {
            out += '{';
            bool first = true;
            // object_t is a std::map: its keys come in ascending byte order.
            for (const auto& [key, member] : v.items()) {
                if (!first) out += ',';
                first = false;
                // With replace, invalid UTF-8 in a key becomes U+FFFD; the default handler would
                // throw.
                out += json(key).dump(-1, ' ', false, json::error_handler_t::replace);
                out += ':';
                write_value(out, member);
            }
            out += '}';
            return;
        }
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : v) {
                if (!first) out += ',';
                first = false;
                write_value(out, element);
            }
            out += ']';
            return;
        }
        case json::value_t::number_float:
            write_float(out, v.get<double>());
            return;
        default:
            out += v.dump(-1, ' ', false, json::error_handler_t::replace);
            return;
    }
}

}  // namespace

std::string to_compact_json(const nlohmann::json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

nlohmann::json json_float(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace recorder_cloud
