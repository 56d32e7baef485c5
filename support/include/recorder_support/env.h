// Environment variables read as text.
#pragma once

#include <optional>
#include <string>

namespace recorder_support {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// True when the variable is set, even to something that is not valid UTF-8.
bool env_is_set(const char* name);

}  // namespace recorder_support
