// The fake service with two users, its uploads going to the real tus server, and the
// environment that points the real binary at it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_morwick/fake_morwick.h"
#include "tus_server/tus_server.h"

namespace trevalon_test {

// The order of the members matters: the initialiser of fake asks tus for its upload address, so
// tus must be declared, and therefore built, first. It is also destroyed last.
struct SessionRig {
    tus_server::TusServer tus;
    fake_morwick::FakeMorwick fake{[&] {
        fake_morwick::Options o;
        o.upload_url = tus.files_url();
        return o;
    }()};

    // Tests choose which user the program signs in as by passing one of these two tokens to env().
    SessionRig() {
        fake.add_user({"tok-host", "u-host", "hôte"});
        fake.add_user({"tok-join", "u-join", "invité"});
    }

    std::map<std::string, std::optional<std::string>> env(const std::string& token,
                                                          const std::filesystem::path& home) const {
        return {{"MW_API_URL", fake.base_url()},
                {"MW_WEB_URL", fake.base_url()},
                {"MW_TOKEN", token},
                {"HOME", home.string()},
                {"NO_COLOR", "1"}};
    }

    // The same as "NAME=value" entries.
    std::vector<std::string> env_entries(const std::string& token,
                                         const std::filesystem::path& home) const {
        std::vector<std::string> out;
        // The dereference relies on env() giving a value to every variable. A nullopt entry added
        // there, meaning removal, would have no "NAME=value" form here.
        for (const auto& [name, value] : env(token, home)) out.push_back(name + "=" + *value);
        return out;
    }

    // The method must match exactly and the path by its ending, so callers can leave out the
    // leading part.
    std::vector<fake_morwick::LoggedRequest> requests_ending(const std::string& method,
                                                             const std::string& tail) const {
        std::vector<fake_morwick::LoggedRequest> out;
        for (const auto& r : fake.requests()) {
            if (r.method == method && r.path.ends_with(tail)) out.push_back(r);
        }
        return out;
    }
};

}  // namespace trevalon_test
