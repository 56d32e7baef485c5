// The commands a test's fake workers were sent, with lookups by kind.
#pragma once

#include <variant>
#include <vector>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_engine/messages.h"

namespace trevalon::testing {

// An engine command carries its variant in the kind member, while a cloud command is the variant
// itself, so the two lookups differ.
struct SentCommands {
    std::vector<recorder_engine::EngineCommand> engine;
    std::vector<recorder_cloud::CloudCommand> cloud;

    template <class K>
    int engine_count() const {
        int n = 0;
        for (const auto& c : engine) n += std::holds_alternative<K>(c.kind);
        return n;
    }
    // Returns copies of the matching commands in the order they were sent.
    template <class K>
    std::vector<K> cloud_of() const {
        std::vector<K> out;
        for (const auto& c : cloud)
            if (const auto* k = std::get_if<K>(&c)) out.push_back(*k);
        return out;
    }
};

}  // namespace trevalon::testing
