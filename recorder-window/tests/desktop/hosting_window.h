// A window of the real binary signed in on the fake service, which hosts a capture session made
// with its own "Créer une session" button: the set-up of the window tests of the invite chip and
// of quitting during an upload.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixtures/window_driver.h"
#include "fake_morwick/fake_morwick.h"
#include "window_rig.h"

namespace trevalon_test {

struct HostedSession {
    std::string id;
    std::string invite_code;
};

// Clicks the session card's "Créer une session" once it shows, again when no session came of
// it; none after five tries. The last screenshot is kept as `artefact`.
std::optional<HostedSession> create_session_by_button(const desktop_fixtures::WindowDriver& screen,
                                                      unsigned long window,
                                                      const fake_morwick::FakeMorwick& fake,
                                                      const std::string& artefact);

}  // namespace trevalon_test
