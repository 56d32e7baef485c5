// The window's input queue: what each frame hands to the toolkit when keys, characters and
// clicks come faster than frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trevalon/ui/input_queue.h"

namespace trevalon::ui {
namespace {

using Key = InputQueue::Key;
using Char = InputQueue::Char;
using Press = InputQueue::MousePress;
using Event = std::variant<Key, Char, Press>;
// Letter keys carry their uppercase ASCII code. These numbers reappear in the expected strings:
// "+258 " is Tab going down.
constexpr int kEnter = 257, kTab = 258, kBackspace = 259, kA = 65, kW = 87, kShift = 340,
              kCtrl = 341;
// Bit flags for the mods field, which says what was held during the event.
constexpr int kCtrlMod = 0x2, kShiftMod = 0x1;

// The second field stays 0 in these helpers; the checks read only the key and the action.
Key down(int key, int mods = 0) {
    return {key, 0, InputQueue::kPress, mods};
}
Key up(int key, int mods = 0) {
    return {key, 0, InputQueue::kRelease, mods};
}
Key repeat(int key) {
    return {key, 0, InputQueue::kRepeat, 0};
}

// Each frame's events as "+key", "-key", "*key" (a repeat), "click" and the typed characters.
std::vector<std::string> frames(InputQueue& q) {
    std::vector<std::string> out;
    // Each feed call stands for one frame. The guard ends the loop if a queue never empties, so
    // the test fails instead of hanging.
    for (int guard = 0; guard < 50 && !q.empty(); ++guard) {
        std::string frame;
        q.feed({
            [&](const Key& k) {
                const char* sign = k.action == InputQueue::kPress     ? "+"
                                   : k.action == InputQueue::kRelease ? "-"
                                                                      : "*";
                frame += sign;
                frame += std::to_string(k.key);
                frame += ' ';
            },
            [&](std::uint32_t c) { frame += static_cast<char>(c); },
            [&](const Press&) { frame += "click "; },
        });
        // Pushed even when empty, so a frame that delivered nothing shows up as a mismatch.
        out.push_back(frame);
    }
    return out;
}

// Tab, Enter, Backspace, Shift, Ctrl and a letter pressed under Ctrl are released in a later frame
// than their press, so a toolkit that samples key state once per frame sees them down. Plain or
// shifted letters may go down and up together, as in "+87 w-87 +87 w-87 ". Enter waits for the
// frame after typed text, and a click gets a frame apart from the characters around it.
TEST(InputQueue, EventsFasterThanFramesReachTheToolkitInOrderAndEachKeySeenDownThenUp) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<std::string> frames;
    } cases[] = {
        {"a tap between two frames", {down(kTab), up(kTab)}, {"+258 ", "-258 "}},
        {"two taps of one key",
         {down(kBackspace), up(kBackspace), down(kBackspace), up(kBackspace)},
         {"+259 ", "-259 ", "+259 ", "-259 "}},
        {"a shortcut, then typing",
         {down(kCtrl, kCtrlMod), down(kA, kCtrlMod), up(kA, kCtrlMod), up(kCtrl), Char{'c'},
          Char{'o'}},
         {"+341 +65 ", "-65 -341 co"}},
        {"typing, then Enter",
         {down(kA), Char{'a'}, up(kA), down(kEnter), up(kEnter)},
         {"+65 a-65 ", "+257 ", "-257 "}},
        {"a capital letter, then another letter",
         {down(kShift, kShiftMod), down(kA, kShiftMod), Char{'A'}, up(kA, kShiftMod), up(kShift),
          down(kW), Char{'w'}, up(kW)},
         {"+340 +65 A-65 ", "-340 +87 w-87 "}},
        {"a held key's repeats", {down(kA), repeat(kA), repeat(kA), up(kA)}, {"+65 *65 *65 -65 "}},
        {"a word of one letter twice",
         {down(kW), Char{'w'}, up(kW), down(kW), Char{'w'}, up(kW)},
         {"+87 w-87 +87 w-87 "}},
        {"a shortcut let go Ctrl first",
         {down(kCtrl), down(kA, kCtrlMod), up(kCtrl, kCtrlMod), up(kA)},
         {"+341 +65 ", "-341 -65 "}},
        {"a click after typing, then more typing",
         {Char{'o'}, Char{'k'}, Press{0, 0}, Char{'!'}},
         {"ok", "click ", "!"}},
    };
    for (const auto& c : cases) {
        InputQueue q;
        // The whole sequence is queued before the first frame, and visit selects the push overload
        // for each event type.
        for (const auto& e : c.events) std::visit([&](const auto& v) { q.push(v); }, e);
        EXPECT_EQ(frames(q), c.frames) << c.what;
    }
}

TEST(InputQueue, SaysWhenEventsAreLeftForTheNextFrame) {
    InputQueue q;
    InputQueue::Sinks sinks{[](const Key&) {}, [](std::uint32_t) {}, [](const Press&) {}};
    EXPECT_FALSE(q.feed(sinks));
    q.push(down(kTab));
    EXPECT_FALSE(q.feed(sinks));
    q.push(up(kTab));
    q.push(down(kTab));
    // The release is delivered, but pressing the same key again must wait for another frame, so
    // feed returns true. The next call delivers that press and returns false.
    EXPECT_TRUE(q.feed(sinks));
    EXPECT_FALSE(q.feed(sinks));
    EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace trevalon::ui
