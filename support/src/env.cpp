/*
 * Reads the environment afresh on each call; env_text hands back a copy, so later changes to a
 * variable cannot reach it.
 */
#include "recorder_support/env.h"

#include <cstdlib>

#include "recorder_support/text.h"

namespace recorder_support {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

bool env_is_set(const char* name) {
    return std::getenv(name) != nullptr;
}

}  // namespace recorder_support
