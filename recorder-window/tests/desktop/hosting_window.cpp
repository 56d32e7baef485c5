#include "hosting_window.h"

#include <chrono>

namespace trevalon_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::Screenshot;

namespace {

// The primary-button red (or its hover) of the session card's controls row, under the preview
// and above the recording card; a notice over the button hides most of it, so a short strip is
// no button.
Box create_button(const Screenshot& s) {
    Box b = s.find(336, 580, s.width - 8, s.height - 80, {255, 59, 92});
    if (b.empty()) b = s.find(336, 580, s.width - 8, s.height - 80, {255, 87, 115});
    if (b.height() < 24 || b.width() < 60) return Box{};
    return b;
}

// The id of the first session whose address the window asked for.
std::optional<std::string> session_of_requests(const fake_morwick::FakeMorwick& fake) {
    for (const auto& r : fake.requests()) {
        auto at = r.path.find("/capture-sessions/");
        if (at == std::string::npos) continue;
        std::string rest = r.path.substr(at + 18);
        std::string id = rest.substr(0, rest.find('/'));
        if (!id.empty() && id != "join") return id;
    }
    return std::nullopt;
}

}  // namespace

std::optional<HostedSession> create_session_by_button(const desktop_fixtures::WindowDriver& screen,
                                                      unsigned long window,
                                                      const fake_morwick::FakeMorwick& fake,
                                                      const std::string& artefact) {
    std::optional<std::string> id;
    for (int attempt = 0; attempt < 5 && !id; ++attempt) {
        Box button;
        if (!screen.wait_for(
                window, artefact,
                [&](const Screenshot& s) { return !(button = create_button(s)).empty(); }, 60s))
            return std::nullopt;
        screen.click(window, button.cx(), button.cy());
        desktop_fixtures::eventually([&] { return (id = session_of_requests(fake)).has_value(); },
                                     15s);
    }
    if (!id) return std::nullopt;
    nlohmann::json view = fake.session_view(*id);
    if (!view.is_object() || !view["inviteCode"].is_string()) return std::nullopt;
    return HostedSession{*id, view["inviteCode"].get<std::string>()};
}

}  // namespace trevalon_test
