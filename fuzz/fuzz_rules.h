// What a fuzz target counts as a finding besides a crash: a rule of the parser's contract
// broken. The input is also cut into pieces at NUL bytes for the functions taking several texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#define FUZZ_RULE(cond) ((cond) ? void(0) : ::fuzz::broken(#cond, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] inline void broken(const char* rule, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, rule);
    std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Exactly `count` pieces: the text split at its first count - 1 NUL bytes, empty when missing.
inline std::vector<std::string_view> pieces(std::string_view text, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        auto nul = text.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    out.push_back(text);
    out.resize(count);
    return out;
}

}  // namespace fuzz
