// The window's input queue: what each frame hands to the toolkit when keys, characters and
// clicks come faster than frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <string>
#include <vector>

#include "headless_gui.h"
#include "trevalon/ui/ground/input_queue.h"
#include "trevalon/ui/ground/toolkit_input.h"

namespace trevalon::ui {
namespace {

using Key = InputQueue::Key;
using Char = InputQueue::Char;
using Press = InputQueue::MousePress;
using Release = InputQueue::MouseRelease;
using Mods = InputQueue::Modifiers;
using Event = std::variant<Key, Char, Press, Release, Mods>;
// GLFW key codes. Letters use their upper-case ASCII value (A is 65), which typed() below relies
// on to turn a character into a key.
constexpr int kEnter = 257, kTab = 258, kBackspace = 259, kA = 65, kW = 87, kShift = 340,
              kCtrl = 341;
// Bits of one mask, so an event with both modifiers held carries 0x3.
constexpr int kCtrlMod = 0x2, kShiftMod = 0x1;

// `mods` is the modifier mask the event carries, separate from the press or release of the
// modifier key itself. The cases set the two independently.
Key down(int key, int mods = 0) {
    return {key, 0, InputQueue::kPress, mods};
}
Key up(int key, int mods = 0) {
    return {key, 0, InputQueue::kRelease, mods};
}
Key repeat(int key) {
    return {key, 0, InputQueue::kRepeat, 0};
}

// Each frame's events as "+key", "-key", "*key" (a repeat), "press", "release", "mods<bits>" and
// the typed characters.
std::vector<std::string> frames(InputQueue& q) {
    // One entry per feed(), so the vector's size is also the number of frames the queue needed.
    std::vector<std::string> out;
    // The guard bounds a queue that stops making progress: the loop then ends and the comparison
    // fails, where an unbounded loop would hang the test run.
    for (int guard = 0; guard < 50 && !q.empty(); ++guard) {
        std::string frame;
        // The sinks run in the order the queue delivers, and each appends to the same string, so
        // order within a frame is checked too. Typed characters get no trailing space: A down,
        // 'a', A up reads "+65 a-65 ".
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
            [&](const Press&) { frame += "press "; },
            [&](const Release&) { frame += "release "; },
            [&](const Mods& m) { frame += "mods" + std::to_string(m.mods) + ' '; },
        });
        // A feed that delivers nothing still adds an empty entry, so a wasted frame fails the
        // comparison.
        out.push_back(frame);
    }
    return out;
}

// The cases fix where a frame must end. Tab, Enter, Backspace, modifiers and Ctrl shortcuts are
// released in a later frame than their press, or a toolkit that samples key state once per frame
// would miss them. Plain letters may go down and up within one frame, since their text arrives as
// characters. Events are never reordered to save a frame.
TEST(InputQueue, EventsFasterThanFramesReachTheToolkitInOrderAndEachKeySeenDownThenUp) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        // The expected split. For Press, Release, 'a' it is three frames: the button must be seen
        // down, then up, and the text must not land before the click has taken effect. A release
        // may still share a frame with text typed before it, as in "arelease ".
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
        {"typing, then a shortcut let go Ctrl first",
         {down(kW), Char{'w'}, up(kW), down(kCtrl), down(kA, kCtrlMod), up(kCtrl, kCtrlMod), up(kA),
          Char{'x'}},
         {"+87 w-87 ", "+341 +65 ", "-341 -65 x"}},
        {"Ctrl pressed just after a letter",
         {down(kW), Char{'w'}, down(kCtrl), up(kW, kCtrlMod)},
         {"+87 w", "+341 -87 "}},
        {"Shift pressed just after Tab",
         {down(kTab), down(kShift), up(kTab, kShiftMod)},
         {"+258 ", "+340 -258 "}},
        {"a click after typing, then more typing",
         {Char{'o'}, Char{'k'}, Press{0, 0}, Release{0, 0}, Char{'!'}},
         {"ok", "press ", "release ", "!"}},
        {"a tap: press and release together, then typing",
         {Press{0, 0}, Release{0, 0}, Char{'a'}},
         {"press ", "release ", "a"}},
        {"typing, then a release", {Char{'a'}, Release{0, 0}, Char{'b'}}, {"arelease ", "b"}},
        {"the keyboard's modifiers on focus, before a letter",
         {Mods{0}, down(kA), Char{'a'}, up(kA)},
         {"mods0 +65 a-65 "}},
        {"the modifiers after a letter wait for the next frame",
         {down(kA), Char{'a'}, Mods{kCtrlMod}, up(kA)},
         {"+65 a", "mods2 -65 "}},
    };
    for (const auto& c : cases) {
        // A new queue per case, so keys still down at the end of one case cannot delay the next.
        InputQueue q;
        // Everything is pushed before the first feed, as if all of it arrived between two frames.
        // The visit picks the push() overload for the type the variant holds.
        for (const auto& e : c.events) std::visit([&](const auto& v) { q.push(v); }, e);
        EXPECT_EQ(frames(q), c.frames) << c.what;
    }
}

// feed() returns true when something is still queued, which tells the caller that another frame is
// needed even if no new input comes.
TEST(InputQueue, SaysWhenEventsAreLeftForTheNextFrame) {
    InputQueue q;
    InputQueue::Sinks sinks{[](const Key&) {}, [](std::uint32_t) {}, [](const Press&) {},
                            [](const Release&) {}, [](const Mods&) {}};
    EXPECT_FALSE(q.feed(sinks));
    q.push(Press{0, 0});
    q.push(Release{0, 0});
    // The press goes out and the release stays behind, hence true. The next feed takes the release
    // and returns false.
    EXPECT_TRUE(q.feed(sinks));
    EXPECT_FALSE(q.feed(sinks));
    q.push(down(kTab));
    EXPECT_FALSE(q.feed(sinks));
    q.push(up(kTab));
    q.push(down(kTab));
    // Tab is still down from the earlier feed, so its release goes out first and the new press has
    // to wait one frame; otherwise the two presses would look like one long hold.
    EXPECT_TRUE(q.feed(sinks));
    EXPECT_FALSE(q.feed(sinks));
    EXPECT_TRUE(q.empty());
}

// What the GLFW backend of this toolkit version does with a key: the key's state, and the
// modifiers read from the modifier keys' state.
void glfw_backend_key(ImGuiIO& io, const Key& k) {
    // A repeat matches neither line and leaves the state as it is. The key indexes KeysDown
    // unchecked, so it must be a valid index, which GLFW's -1 for an unknown key is not.
    if (k.action == InputQueue::kPress) io.KeysDown[k.key] = true;
    if (k.action == InputQueue::kRelease) io.KeysDown[k.key] = false;
    // Recomputed after KeysDown changes, from the left or right key. The event's own mask is
    // ignored, so a modifier whose release never arrives stays on; the grab test below depends on
    // this.
    io.KeyCtrl = io.KeysDown[kCtrl] || io.KeysDown[345];
    io.KeyShift = io.KeysDown[kShift] || io.KeysDown[344];
    io.KeyAlt = io.KeysDown[342] || io.KeysDown[346];
    io.KeySuper = io.KeysDown[343] || io.KeysDown[347];
}

constexpr int kC = 67, kV = 86, kX = 88, kEnd = 269;

std::vector<Event> typed(const std::string& text) {
    std::vector<Event> out;
    for (char c : text) {
        // Holds for 'a' to 'z' only: 'c' gives 99 - 97 + 65 = 67, which is kC.
        int key = c - 'a' + kA;
        out.insert(out.end(), {down(key), Char{static_cast<std::uint32_t>(c)}, up(key)});
    }
    return out;
}
// A shortcut as hands make it: Ctrl down, the key, then Ctrl let go before the key or after.
std::vector<Event> ctrl(int key, bool ctrl_first_up) {
    // No Char is queued, since a Ctrl shortcut types nothing. Each mask is the state just before
    // its event: Ctrl's press carries 0, its release still carries kCtrlMod, and a key let go
    // after Ctrl carries 0.
    if (ctrl_first_up) return {down(kCtrl), down(key, kCtrlMod), up(kCtrl, kCtrlMod), up(key)};
    return {down(kCtrl), down(key, kCtrlMod), up(key, kCtrlMod), up(kCtrl, kCtrlMod)};
}

// Joined parts form a single batch, so they compete for the same frames. Parts left as separate
// batches are each drained and drawn before the next is pushed.
std::vector<Event> join(const std::vector<std::vector<Event>>& parts) {
    std::vector<Event> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each batch of events arriving between two frames, then the frames that take it from the
// queue.
std::string field_after(const std::vector<std::vector<Event>>& batches, bool sync = false) {
    testing::HeadlessGui gui;
    ImGuiIO& io = gui.io();
    // The toolkit finds its named keys through KeyMap. These entries point it at the GLFW codes
    // that the events carry, or the shortcuts would go unnoticed.
    io.KeyMap[ImGuiKey_A] = kA;
    io.KeyMap[ImGuiKey_C] = kC;
    io.KeyMap[ImGuiKey_V] = kV;
    io.KeyMap[ImGuiKey_X] = kX;
    io.KeyMap[ImGuiKey_End] = kEnd;
    io.KeyMap[ImGuiKey_Backspace] = kBackspace;
    std::string text;
    auto field = [&] { ImGui::InputText("##field", &text); };
    // Focus requested in one frame takes effect in a following one, so a second frame is drawn
    // before any event is queued.
    gui.frame([&] {
        ImGui::SetKeyboardFocusHere();
        field();
    });
    gui.frame(field);
    InputQueue q;
    InputQueue::Sinks sinks{[&](const Key& k) {
                                // Has to precede the backend call, which derives KeyCtrl and the
                                // others from KeysDown: a stale modifier must be gone by then.
                                if (sync) sync_modifiers(io, k.mods, k.key);
                                glfw_backend_key(io, k);
                            },
                            [&](std::uint32_t c) { io.AddInputCharacter(c); }, [](const Press&) {},
                            [](const Release&) {},
                            [&](const Mods& m) {
                                // Without `sync` a Mods event has no effect here, which lets the
                                // grab test show what goes wrong when it is ignored.
                                if (sync) sync_modifiers(io, m.mods);
                            }};
    for (const auto& batch : batches) {
        for (const auto& e : batch) std::visit([&](const auto& v) { q.push(v); }, e);
        // One drawn frame per feed, as in the real loop. Feeding twice before drawing would merge
        // the states the queue keeps apart.
        for (int guard = 0; guard < 100 && !q.empty(); ++guard) {
            q.feed(sinks);
            gui.frame(field);
        }
        gui.frame(field);
    }
    return text;
}

// In the first case the field holds "oldabc" when Ctrl+A selects it all; 'x' replaces the
// selection and 'y' follows, giving "xy". In the copy case End drops the selection before the
// paste, which would otherwise replace "abc" with itself.
TEST(InputQueue, ShortcutsInATextFieldSeeTheModifiersHeldWhenTheirKeyWasPressed) {
    struct Case {
        const char* what;
        std::vector<std::vector<Event>> batches;
        std::string text;
    } cases[] = {
        {"typing, Ctrl+A, typing replaces the whole text",
         {typed("old"), join({typed("abc"), ctrl(kA, false), typed("xy")})},
         "xy"},
        {"the same with Ctrl let go first",
         {typed("old"), join({typed("abc"), ctrl(kA, true), typed("xy")})},
         "xy"},
        {"a letter typed just before Ctrl goes down stays typed",
         {join({typed("ab"), {down(kCtrl), up(kCtrl, kCtrlMod)}, typed("c")})},
         "abc"},
        {"Ctrl+A, Ctrl+C, End, Ctrl+V doubles the text",
         {join({typed("abc"),
                ctrl(kA, true),
                ctrl(kC, true),
                {down(kEnd), up(kEnd)},
                ctrl(kV, true)})},
         "abcabc"},
        {"Ctrl+X empties it and Ctrl+V twice puts it back twice",
         {join({typed("ab"), ctrl(kA, false), ctrl(kX, true), ctrl(kV, false), ctrl(kV, true)})},
         "abab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(field_after(c.batches), c.text) << c.what;
        // The same texts are expected with syncing on: it must not release a modifier that is
        // really held.
        EXPECT_EQ(field_after(c.batches, true), c.text) << c.what << ", modifiers synced";
    }
}

// A key grab elsewhere (the marker hotkey Ctrl+F9, a window manager's Alt+F4) takes the
// release of the modifier held with it: the window sees the modifier go down, never up.
// Each later event's modifier mask, or the keyboard's state read on focus, lets it go.
TEST(InputQueue, AModifierLetGoUnderAnotherClientsGrabIsLetGoHereToo) {
    // In the first case Ctrl stays down in KeysDown, so without syncing V and A act as shortcuts
    // and their characters are dropped. The mask of 0 on the V press clears it. In the second, 'z'
    // comes with no key event and so no mask; only Mods{0} can let Ctrl go.
    struct Case {
        const char* what;
        std::vector<std::vector<Event>> batches;
        std::string text;
        // Whether the text must come out wrong when syncing is off. It proves that a case really
        // exercises the stuck modifier.
        bool fault_without_sync;
    } cases[] = {
        {"Ctrl+F9 let go Ctrl first, then typing",
         {typed("ab"), join({{down(kCtrl)}, typed("va")})},
         "abva",
         true},
        {"the focus comes back with Ctrl let go elsewhere",
         {{down(kCtrl)}, join({{Mods{0}}, {Char{'z'}}})},
         "z",
         true},
        {"Ctrl held for real still makes shortcuts",
         {typed("abc"), join({ctrl(kA, false), typed("x")})},
         "x",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(field_after(c.batches, true), c.text) << c.what;
        EXPECT_EQ(field_after(c.batches) != c.text, c.fault_without_sync) << c.what;
    }
}

// While the shortcut capture takes the keyboard, Tab never reaches the toolkit's keyboard
// navigation, which would move the focus into a text field; without it, the same Tab does.
TEST(InputQueue, KeysTakenByTheCaptureMoveNoFocusAndClicksStillPass) {
    // The run with `taken` false is the control: it shows that this Tab does move the focus when
    // nothing holds it back.
    for (bool taken : {false, true}) {
        testing::HeadlessGui gui;
        std::string text;
        auto draw = [&] { gui.frame([&] { ImGui::InputText("##field", &text); }); };
        // The field is drawn before the events so that the toolkit already knows of a place for
        // Tab to go.
        draw();
        draw();
        InputQueue q;
        for (Event e :
             std::vector<Event>{down(kTab), up(kTab), Char{'z'}, Press{0, 0}, Release{0, 0}})
            std::visit([&](auto v) { q.push(v); }, e);
        int clicks = 0;
        // A fixed count, not a loop until the queue is empty: the focus moves only in frames after
        // the one that saw Tab, and a taken batch may drain sooner.
        for (int i = 0; i < 6; ++i) {
            q.feed({[&](const Key& k) {
                        // Tab is translated to the index this GUI has in its KeyMap; the raw code
                        // 258 would not be recognised as Tab.
                        int key = k.key == kTab ? gui.io().KeyMap[ImGuiKey_Tab] : k.key;
                        gui.io().KeysDown[key] = k.action != InputQueue::kRelease;
                    },
                    [&](std::uint32_t c) { gui.io().AddInputCharacter(c); },
                    [&](const Press&) { ++clicks; }, [](const Release&) {}, [](const Mods&) {}},
                   taken);
            draw();
        }
        // Exactly one in both runs: taking the keyboard must neither swallow the click queued
        // behind the keys nor deliver it twice.
        EXPECT_EQ(clicks, 1) << "taken " << taken;
        if (taken) {
            // An active ID of 0 means that no widget is active.
            EXPECT_EQ(ImGui::GetActiveID(), 0u) << "Tab moved the focus into the field";
            EXPECT_TRUE(text.empty());
        } else {
            EXPECT_NE(ImGui::GetActiveID(), 0u) << "Tab did not reach the field: no proof";
        }
    }
}

}  // namespace
}  // namespace trevalon::ui
