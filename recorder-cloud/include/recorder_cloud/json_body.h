// The JSON text of a request body: compact, object keys in ascending byte order, floats in the
// shortest form that reads back to the same value, and null for a float that is not finite.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace recorder_cloud {

std::string to_compact_json(const nlohmann::json& value);

// A float as a JSON value: a number when finite, else null.
nlohmann::json json_float(double value);

}  // namespace recorder_cloud
