// The window's key queue: what each frame hands to the toolkit when keys come faster than
// frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trevalon/ui/input_queue.h"

namespace trevalon::ui {
namespace {

using Key = InputQueue::Key;
using Char = InputQueue::Char;
constexpr int kTab = 258, kBackspace = 259, kEnter = 257, kA = 65, kCtrl = 341, kShift = 340;

Key down(int key) {
    return {key, 0, InputQueue::kPress, 0};
}
Key up(int key) {
    return {key, 0, InputQueue::kRelease, 0};
}
Key repeat(int key) {
    return {key, 0, InputQueue::kRepeat, 0};
}

// Each frame's events as "+key", "-key", "*key" (repeat) and the typed characters.
std::vector<std::string> frames(InputQueue& q) {
    std::vector<std::string> out;
    for (int guard = 0; guard < 50 && !q.empty(); ++guard) {
        std::string frame;
        q.feed(
            [&](const Key& k) {
                const char* sign = k.action == InputQueue::kPress     ? "+"
                                   : k.action == InputQueue::kRelease ? "-"
                                                                      : "*";
                frame += sign + std::to_string(k.key) + " ";
            },
            [&](std::uint32_t c) { frame += static_cast<char>(c); });
        out.push_back(frame);
    }
    return out;
}

TEST(InputQueue, KeysFasterThanFramesAreEachSeenDownThenUpInTheirOrder) {
    struct Case {
        const char* what;
        std::vector<std::variant<Key, Char>> events;
        std::vector<std::string> frames;
    } cases[] = {
        {"a tap between two frames", {down(kTab), up(kTab)}, {"+258 ", "-258 "}},
        {"two taps of one key",
         {down(kBackspace), up(kBackspace), down(kBackspace), up(kBackspace)},
         {"+259 ", "-259 ", "+259 ", "-259 "}},
        {"a shortcut, then typing",
         {down(kCtrl), down(kA), up(kA), up(kCtrl), Char{'c'}, Char{'o'}},
         {"+341 +65 ", "-65 -341 ", "co"}},
        {"typing, then Enter",
         {Char{'o'}, Char{'k'}, down(kEnter), up(kEnter)},
         {"ok", "+257 ", "-257 "}},
        {"a capital letter",
         {down(kShift), down(kA), Char{'A'}, up(kA), up(kShift)},
         {"+340 +65 ", "A", "-65 -340 "}},
        {"a held key's repeats",
         {down(kA), repeat(kA), repeat(kA), up(kA)},
         {"+65 *65 *65 ", "-65 "}},
    };
    for (const auto& c : cases) {
        InputQueue q;
        for (const auto& e : c.events) std::visit([&](const auto& v) { q.push(v); }, e);
        EXPECT_EQ(frames(q), c.frames) << c.what;
    }
}

TEST(InputQueue, SaysWhenEventsAreLeftForTheNextFrame) {
    InputQueue q;
    auto key = [](const Key&) {};
    auto character = [](std::uint32_t) {};
    EXPECT_FALSE(q.feed(key, character));
    q.push(down(kTab));
    EXPECT_FALSE(q.feed(key, character));
    q.push(up(kTab));
    q.push(down(kTab));
    EXPECT_TRUE(q.feed(key, character));
    EXPECT_FALSE(q.feed(key, character));
    EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace trevalon::ui
