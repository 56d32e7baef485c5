// The hotkey layer on a private Xvfb, pressed with xdotool.
#include <gtest/gtest.h>

#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "platform/x11/global_hotkey.h"
#include "recorder_support/channel.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace platform::x11;
using namespace std::chrono_literals;

namespace {

// The process keeps its first handler: every test reads the same channel.
recorder_support::Receiver<GlobalHotkeyEvent>& layer_events() {
    // The initialiser runs on the first call only, so one channel and one handler serve the whole
    // process however many tests ask for them.
    static recorder_support::Receiver<GlobalHotkeyEvent> receiver = [] {
        auto [tx, rx] = recorder_support::unbounded_channel<GlobalHotkeyEvent>();
        install_global_hotkey_handler(
            [tx = std::move(tx)](const GlobalHotkeyEvent& e) mutable { tx.send(e); });
        return std::move(rx);
    }();
    return receiver;
}

// The deadline is fixed before the loop, so an arriving event does not extend the wait, and one
// too many is collected along with the expected ones.
std::vector<GlobalHotkeyEvent> events_within(std::chrono::milliseconds wait) {
    std::vector<GlobalHotkeyEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (auto e = layer_events().recv_until(deadline)) events.push_back(*e);
    return events;
}

// The lookup result is dereferenced unchecked: pass only names that hotkey_key_from_name knows,
// since "Nope" would leave nothing to dereference.
HotkeyCombination combo(std::uint32_t modifiers, const char* key) {
    return {modifiers, *hotkey_key_from_name(key)};
}

class GlobalHotkeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_STARTED(!xvfb_.display().empty(), "a private Xvfb");
        old_display_ = std::getenv("DISPLAY");
        // Set before create(), which is given no display name; xdotool inherits the same variable
        // through std::system, so keys and grabs meet on the private server.
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        // Called for its side effect: the handler is in place before a manager exists.
        layer_events();
        auto manager = GlobalHotkeyManager::create();
        ASSERT_TRUE(manager.ok()) << manager.error();
        manager_ = std::move(manager).value();
    }
    void TearDown() override {
        manager_.reset();
        if (old_display_) setenv("DISPLAY", old_display_->c_str(), 1);
        // The channel outlives the fixture, so an event left in it would be counted by the next
        // test.
        events_within(0ms);
    }
    bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

    desktop_fixtures::PrivateXvfb xvfb_;
    std::optional<std::string> old_display_;
    std::unique_ptr<GlobalHotkeyManager> manager_;
};

}  // namespace

// The three combinations stay registered together, and two of them share F8, so only the modifiers
// can decide which id an event carries.
TEST_F(GlobalHotkeyTest, PressAndReleaseOfTheMatchingCombinationOnly) {
    const HotkeyCombination plain = combo(0, "F8");
    const HotkeyCombination ctrl_shift_k = combo(kHotkeyControl | kHotkeyShift, "KeyK");
    const HotkeyCombination ctrl_f8 = combo(kHotkeyControl, "F8");
    for (const auto& c : {plain, ctrl_shift_k, ctrl_f8})
        ASSERT_TRUE(manager_->register_hotkey(c).ok()) << hotkey_debug_form(c);

    // In the last case Caps Lock is on when F8 arrives, which X reports as one more modifier;
    // plain F8 must still match. The second Caps_Lock turns it off again.
    struct Case {
        const char* keys;
        std::uint32_t id;
    } cases[] = {
        {"ctrl+shift+k", ctrl_shift_k.id()},
        {"ctrl+F8", ctrl_f8.id()},
        {"F8", plain.id()},
        {"Caps_Lock F8 Caps_Lock", plain.id()},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(xdotool(std::string("key ") + c.keys));
        const auto events = events_within(800ms);
        ASSERT_EQ(events.size(), 2u) << c.keys;
        EXPECT_EQ(events[0].id, c.id) << c.keys;
        EXPECT_EQ(events[0].state, HotkeyPressState::Pressed) << c.keys;
        EXPECT_EQ(events[1].id, c.id) << c.keys;
        EXPECT_EQ(events[1].state, HotkeyPressState::Released) << c.keys;
    }

    // Alt+F8 and Shift+K are not grabbed; after unregistering, F8 is not either.
    ASSERT_TRUE(manager_->unregister_hotkey(plain).ok());
    // Ctrl+F8 and Ctrl+Shift+K are still registered, so silence also shows that neither answers to
    // the same key under other modifiers.
    ASSERT_TRUE(xdotool("key alt+F8 shift+k F8"));
    EXPECT_TRUE(events_within(800ms).empty());
}

TEST_F(GlobalHotkeyTest, RegisteringTwiceOrUnregisteringUnknownFails) {
    const HotkeyCombination f9 = combo(kHotkeyAlt, "F9");
    ASSERT_TRUE(manager_->register_hotkey(f9).ok());
    auto twice = manager_->register_hotkey(f9);
    ASSERT_FALSE(twice.ok());
    // The message is compared whole, accents included: rewording it in the manager breaks this
    // test.
    EXPECT_EQ(twice.error(), "combinaison déjà enregistrée par ce programme");
    ASSERT_TRUE(manager_->unregister_hotkey(f9).ok());
    auto again = manager_->unregister_hotkey(f9);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "combinaison non enregistrée");
    // Registered again after all that.
    EXPECT_TRUE(manager_->register_hotkey(f9).ok());
}

// An empty expected name stands for no key found. Names match in any case but come back in one
// spelling ("f8" gives "F8"), and blanks are not trimmed, so "F8 " finds nothing.
TEST(HotkeyKeys, NamesAndCharactersFindTheirKeys) {
    struct Case {
        const char* name;
        const char* expected;
    } names[] = {{"F8", "F8"},           {"f8", "F8"}, {"KEYA", "KeyA"}, {"numpad7", "Numpad7"},
                 {"arrowup", "ArrowUp"}, {"Nope", ""}, {"", ""},         {"F8 ", ""}};
    for (const auto& c : names) {
        auto key = hotkey_key_from_name(c.name);
        EXPECT_EQ(key ? key->name() : std::string_view{}, c.expected) << c.name;
    }
    struct CharCase {
        char32_t c;
        const char* expected;
    } chars[] = {
        {U'a', "KeyA"},       {U'Z', "KeyZ"},      {U'0', "Digit0"},      {U'9', "Digit9"},
        {U'-', "Minus"},      {U'=', "Equal"},     {U'[', "BracketLeft"}, {U']', "BracketRight"},
        {U'\\', "Backslash"}, {U';', "Semicolon"}, {U'\'', "Quote"},      {U',', "Comma"},
        {U'.', "Period"},     {U'/', "Slash"},     {U'`', "Backquote"},   {U'+', ""},
        {U'é', ""},           {U' ', ""}};
    // Both letter cases lead to the letter's key, yet '+' finds none although '=' does.
    for (const auto& c : chars) {
        auto key = hotkey_key_from_char(c.c);
        EXPECT_EQ(key ? key->name() : std::string_view{}, c.expected)
            << static_cast<std::uint32_t>(c.c);
    }
    EXPECT_TRUE(HotkeyKey{0}.name().empty());
}
