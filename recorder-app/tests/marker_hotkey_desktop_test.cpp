// The marker hotkey on a private Xvfb: other tests' keys and grabs never reach this server.
#include <gtest/gtest.h>

#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "platform/x11/display.h"
#include "recorder_support/clock.h"
#include "test_support/log_recorder.h"
#include "test_support/scoped_env.h"
#include "trevalon/marker_hotkey.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace trevalon;
using namespace std::chrono_literals;
namespace x11 = platform::x11;
namespace rlog = recorder_support::log;

namespace {

HotkeyCombination combo(std::uint32_t modifiers, const char* key) {
    return {modifiers, *x11::hotkey_key_from_name(key)};
}

// xdotool on the private display; true when it ran and succeeded.
bool xdotool(const std::string& args) {
    return std::system(("xdotool " + args).c_str()) == 0;
}

class MarkerHotkeyDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_STARTED(!xvfb_.display().empty(), "a private Xvfb");
        display_env_.emplace("DISPLAY", xvfb_.display().c_str());
        auto other = x11::DisplayConnection::open(xvfb_.display());
        ASSERT_TRUE(other.ok()) << other.error().message();
        other_.emplace(std::move(other).value());
    }

    // Whether another client can grab the combination (then released again).
    bool other_can_grab(KeySym sym, unsigned state) {
        ::Display* dpy = other_->get();
        const ::KeyCode code = XKeysymToKeycode(dpy, sym);
        x11::ErrorTrap trap(dpy);
        XGrabKey(dpy, code, state, other_->root(), False, GrabModeAsync, GrabModeAsync);
        const bool free = !trap.check().has_value();
        if (free) XUngrabKey(dpy, code, state, other_->root());
        XSync(dpy, False);
        return free;
    }

    HotkeyState state_with_manager() {
        HotkeyState state;
        auto manager = x11::GlobalHotkeyManager::create();
        EXPECT_TRUE(manager.ok()) << (manager.ok() ? "" : manager.error());
        if (manager.ok()) state.manager = std::move(manager).value();
        return state;
    }

    desktop_fixtures::PrivateXvfb xvfb_;
    std::optional<test_support::ScopedEnv> display_env_;
    std::optional<x11::DisplayConnection> other_;
};

// Collects events for a while: a press that arrives late still counts.
std::vector<HotkeyEvent> events_within(recorder_support::Receiver<HotkeyEvent>& rx,
                                       std::chrono::milliseconds wait) {
    std::vector<HotkeyEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (auto e = rx.recv_until(deadline)) events.push_back(*e);
    return events;
}

// The events of one expected press: the first, however late a loaded machine delivers it,
// then whatever follows within `after`.
std::vector<HotkeyEvent> events_of_a_press(recorder_support::Receiver<HotkeyEvent>& rx,
                                           std::chrono::milliseconds after) {
    auto first = rx.recv_until(std::chrono::steady_clock::now() + 30s);
    if (!first) return {};
    std::vector<HotkeyEvent> events{*first};
    for (auto& e : events_within(rx, after)) events.push_back(e);
    return events;
}

// Num Lock is Mod2 on Xvfb's keyboard.
bool num_lock_on(::Display* dpy) {
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    return (state.locked_mods & Mod2Mask) != 0;
}

}  // namespace

// The only test here that installs the process's handler: the first handler stays.
TEST_F(MarkerHotkeyDesktop, F8PressesBecomeOneEventEachWithThePressTime) {
    // The handler outlives the test: it must not hold on to the test's stack.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    MarkerHotkeyStart start = init_marker_hotkey({}, [wakes] { ++*wakes; });
    HotkeyState& state = start.state;
    ASSERT_NE(state.manager, nullptr) << state.error.value_or("");
    ASSERT_FALSE(state.error.has_value()) << *state.error;
    ASSERT_EQ(state.registered, combo(0, "F8"));
    EXPECT_EQ(state.current.label, "F8");
    EXPECT_FALSE(start.marker_key_locked);

    const std::uint64_t before = recorder_support::filetime_now();
    ASSERT_TRUE(xdotool("key F8"));
    auto first = state.events.recv_until(std::chrono::steady_clock::now() + 30s);
    const std::uint64_t received = recorder_support::filetime_now();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, state.current.id);
    EXPECT_GE(first->filetime(), before);
    EXPECT_LE(first->filetime(), received);
    EXPECT_LT(received - first->filetime(), 10'000'000u) << "more than 1 s old";
    auto events = events_within(state.events, 500ms);
    EXPECT_TRUE(events.empty()) << "one press, one event";
    EXPECT_GE(wakes->load(), 1);

    // Held past the auto-repeat delay: still one press, and the release adds nothing.
    ASSERT_TRUE(xdotool("keydown F8"));
    events = events_of_a_press(state.events, 1200ms);
    EXPECT_EQ(events.size(), 1u) << "auto-repeat or a missed press";
    ASSERT_TRUE(xdotool("keyup F8"));
    EXPECT_TRUE(events_within(state.events, 500ms).empty()) << "a release gave an event";

    // With Num Lock on the grab's lock variant takes the press.
    ASSERT_TRUE(xdotool("key Num_Lock"));
    ASSERT_TRUE(num_lock_on(other_->get()));
    ASSERT_TRUE(xdotool("key F8"));
    events = events_of_a_press(state.events, 500ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, state.current.id);
    ASSERT_TRUE(xdotool("key Num_Lock"));

    // After a change only the new combination is reported.
    ASSERT_TRUE(set_marker_hotkey(state, combo(x11::kHotkeyControl, "F9")).ok());
    ASSERT_TRUE(xdotool("key F8 ctrl+F9"));
    events = events_of_a_press(state.events, 500ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, combo(x11::kHotkeyControl, "F9").id());
}

TEST_F(MarkerHotkeyDesktop, ACombinationHeldElsewhereIsRefusedAndNothingStaysRegistered) {
    HotkeyState state = state_with_manager();
    ASSERT_NE(state.manager, nullptr);
    ASSERT_TRUE(set_marker_hotkey(state, combo(0, "F8")).ok());
    ASSERT_FALSE(other_can_grab(XK_F8, 0));

    // The other client holds only the Num Lock variant of Ctrl+F10: still refused.
    ::Display* dpy = other_->get();
    const ::KeyCode f10 = XKeysymToKeycode(dpy, XK_F10);
    XGrabKey(dpy, f10, ControlMask | Mod2Mask, other_->root(), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);

    test_support::LogRecorder logs;
    auto refused = set_marker_hotkey(state, combo(x11::kHotkeyControl, "F10"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "combinaison déjà prise par un autre programme");
    EXPECT_FALSE(state.registered.has_value());
    const auto lines = logs.lines(rlog::Level::Warn);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "trevalon::hotkey raccourci marqueur refusé : combinaison déjà prise par un autre "
              "programme shortcut=HotKey { mods: CONTROL, key: F10, id: " +
                  std::to_string(combo(x11::kHotkeyControl, "F10").id()) + " }");

    // The previous F8 is gone, and none of the Ctrl+F10 variants that did go through stayed.
    EXPECT_TRUE(other_can_grab(XK_F8, 0));
    XUngrabKey(dpy, f10, ControlMask | Mod2Mask, other_->root());
    XSync(dpy, False);
    for (unsigned locks :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        EXPECT_TRUE(other_can_grab(XK_F10, ControlMask | locks)) << locks;
}

TEST_F(MarkerHotkeyDesktop, ChangingTheShortcutFreesTheOldOneAndReleaseFreesAll) {
    HotkeyState state = state_with_manager();
    ASSERT_NE(state.manager, nullptr);
    ASSERT_TRUE(set_marker_hotkey(state, combo(0, "F8")).ok());
    for (unsigned locks :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        EXPECT_FALSE(other_can_grab(XK_F8, locks)) << locks;

    ASSERT_TRUE(set_marker_hotkey(state, combo(x11::kHotkeyShift | x11::kHotkeyAlt, "KeyK")).ok());
    EXPECT_EQ(state.registered, combo(x11::kHotkeyShift | x11::kHotkeyAlt, "KeyK"));
    EXPECT_TRUE(other_can_grab(XK_F8, 0));
    EXPECT_TRUE(other_can_grab(XK_F8, Mod2Mask));
    EXPECT_FALSE(other_can_grab(XK_k, ShiftMask | Mod1Mask));
    EXPECT_FALSE(other_can_grab(XK_k, ShiftMask | Mod1Mask | LockMask));

    state.manager.reset();
    EXPECT_TRUE(other_can_grab(XK_k, ShiftMask | Mod1Mask));
    EXPECT_TRUE(other_can_grab(XK_k, ShiftMask | Mod1Mask | LockMask | Mod2Mask));
}
