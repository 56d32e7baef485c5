// Sources, sinks and defaults read from a private PulseAudio server with the desktop's sinks.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/pulse/device_list.h"
#include "desktop_fixtures/private_pulse.h"

namespace pulse = platform::pulse;

namespace {

std::vector<std::string> names(const std::vector<pulse::DeviceEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

std::string description_of(const std::vector<pulse::DeviceEntry>& entries, std::string_view name) {
    for (const auto& e : entries)
        if (e.name == name) return e.description;
    return "<absent>";
}

}  // namespace

TEST(PulseDeviceList, ListsSourcesSinksAndTheServerDefaults) {
    trevalon_test::PrivatePulse server;
    if (server.server().empty()) GTEST_SKIP() << "PulseAudio cannot be started";
    ASSERT_EQ(server.pactl({"set-default-sink", "game"}), 0);
    ASSERT_EQ(server.pactl({"set-default-source", "mic"}), 0);
    setenv("PULSE_SERVER", server.server().c_str(), 1);

    auto context = pulse::Context::connect("trevalon-test");
    ASSERT_TRUE(context.ok()) << context.error();

    auto sources = pulse::list_source_devices(**context);
    ASSERT_TRUE(sources.ok()) << sources.error();
    EXPECT_EQ(names(*sources), (std::vector<std::string>{"game.monitor", "mic", "other.monitor"}));
    EXPECT_EQ(description_of(*sources, "mic"), "Micro");

    auto sinks = pulse::list_sink_devices(**context);
    ASSERT_TRUE(sinks.ok()) << sinks.error();
    EXPECT_EQ(names(*sinks), (std::vector<std::string>{"game", "other"}));
    EXPECT_EQ(description_of(*sinks, "game"), "Jeu");
    EXPECT_EQ(description_of(*sinks, "other"), "Autre");

    auto defaults = pulse::read_server_defaults(**context);
    ASSERT_TRUE(defaults.ok()) << defaults.error();
    EXPECT_EQ(defaults->sink, "game");
    EXPECT_EQ(defaults->source, "mic");

    ASSERT_EQ(server.pactl({"set-default-sink", "other"}), 0);
    defaults = pulse::read_server_defaults(**context);
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->sink, "other");
}
