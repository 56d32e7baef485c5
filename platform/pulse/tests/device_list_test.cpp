// Sources, sinks and defaults read from a private PulseAudio server with the desktop's sinks.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_fixtures/private_pulse.h"
#include "desktop_fixtures/require_desktop.h"
#include "platform/pulse/device_list.h"

namespace pulse = platform::pulse;

namespace {

// Checks device listing against a server started for the test, whose sinks and source are known in
// full, so whole lists can be compared. The defaults are set with pactl first, then PULSE_SERVER
// directs the code under test to that server. The helpers reduce entries to sorted names and look
// up a description by name, so the order in which the server lists devices does not matter.
std::vector<std::string> names(const std::vector<pulse::DeviceEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

// A missing device gives a marker text instead of an empty one, so a failed comparison shows
// whether the entry or its description was missing.
std::string description_of(const std::vector<pulse::DeviceEntry>& entries, std::string_view name) {
    for (const auto& e : entries)
        if (e.name == name) return e.description;
    return "<absent>";
}

}  // namespace

TEST(PulseDeviceList, ListsSourcesSinksAndTheServerDefaults) {
    trevalon_test::PrivatePulse server;
    REQUIRE_STARTED(!server.server().empty(), "a private PulseAudio");
    ASSERT_EQ(server.pactl({"set-default-sink", "game"}), 0);
    ASSERT_EQ(server.pactl({"set-default-source", "mic"}), 0);
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    ASSERT_TRUE(pulse::check_server().ok());

    auto listing = pulse::list_devices();
    ASSERT_TRUE(listing.ok()) << listing.error();
    const auto& sources = listing->sources;
    ASSERT_TRUE(sources.ok()) << sources.error();
    // The sinks' monitors are the sinks' sound: listed once, as the sinks.
    EXPECT_EQ(names(*sources), (std::vector<std::string>{"mic"}));
    EXPECT_EQ(description_of(*sources, "mic"), "Micro");

    const auto& sinks = listing->sinks;
    ASSERT_TRUE(sinks.ok()) << sinks.error();
    EXPECT_EQ(names(*sinks), (std::vector<std::string>{"game", "other"}));
    EXPECT_EQ(description_of(*sinks, "game"), "Jeu");
    EXPECT_EQ(description_of(*sinks, "other"), "Autre");

    EXPECT_EQ(listing->defaults.sink, "game");
    EXPECT_EQ(listing->defaults.source, "mic");

    // Changing the default and listing again shows that each call asks the server afresh. The
    // references sources and sinks point into listing, so from the reassignment on they no longer
    // show the first result.
    ASSERT_EQ(server.pactl({"set-default-sink", "other"}), 0);
    listing = pulse::list_devices();
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(listing->defaults.sink, "other");
}

TEST(PulseDeviceList, WithoutAServerNothingIsListed) {
    setenv("PULSE_SERVER", "unix:/nonexistent/trevalon-pulse", 1);
    auto listing = pulse::list_devices();
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error().rfind("connexion à PulseAudio impossible : ", 0), 0u)
        << listing.error();
    auto check = pulse::check_server();
    ASSERT_FALSE(check.ok());
    // Both entry points must give the same connection error prefix.
    EXPECT_EQ(check.error().rfind("connexion à PulseAudio impossible : ", 0), 0u) << check.error();
}
