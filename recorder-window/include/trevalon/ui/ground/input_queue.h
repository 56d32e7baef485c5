// Key, character and mouse-button events of the window, held until a frame takes them. This
// toolkit version reads each key once a frame as down or up: a press and its release between
// two frames would never be seen (a quick Tab, Enter or Backspace lost), characters typed in the
// frame of a shortcut would be applied before it, and a click would overtake the typing before
// it. Each frame takes the events in order until one would change again a key the toolkit acts
// on (a named key or a shortcut), mix typed characters with editing keys and shortcuts, or
// change a modifier after a key was pressed or a character typed (the toolkit reads Ctrl once
// a frame: the keys of a frame must see the modifiers held when they were pressed); a button
// press takes a frame of its own, and a release ends its frame's share, so that the toolkit
// sees the button down for a frame and the click acts before what follows it. The rest waits
// for the next frame.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <variant>

namespace trevalon::ui {

class InputQueue {
  public:
    // GLFW's values: actions, the first key that types nothing, the modifier keys, the
    // modifier bits of Ctrl, Alt and Super.
    static constexpr int kRelease = 0, kPress = 1, kRepeat = 2;
    static constexpr int kFirstNamedKey = 256, kFirstModifierKey = 340, kLastModifierKey = 347;
    static constexpr int kShortcutMods = 0x2 | 0x4 | 0x8;

    struct Key {
        int key = 0, scancode = 0, action = kPress, mods = 0;
    };
    struct Char {
        std::uint32_t codepoint = 0;
    };
    struct MousePress {
        int button = 0, mods = 0;
    };
    struct MouseRelease {
        int button = 0, mods = 0;
    };
    // The modifiers the keyboard holds (read when the window takes the focus).
    struct Modifiers {
        int mods = 0;
    };
    struct Sinks {
        std::function<void(const Key&)> key;
        std::function<void(std::uint32_t)> character;
        std::function<void(const MousePress&)> button;
        std::function<void(const MouseRelease&)> release;  // may be empty, as the next
        std::function<void(const Modifiers&)> modifiers;
    };

    void push(Key k) { events_.emplace_back(k); }
    void push(Char c) { events_.emplace_back(c); }
    void push(MousePress b) { events_.emplace_back(b); }
    void push(MouseRelease b) { events_.emplace_back(b); }
    void push(Modifiers m) { events_.emplace_back(m); }
    bool empty() const { return events_.empty(); }

    // Hands this frame's share over; true when events are left for the next frame. While
    // `keys_taken` (the shortcut capture reads the keyboard itself), keys and characters are
    // dropped before the toolkit's frame, so that neither its widgets nor its keyboard
    // navigation see them; the buttons still pass.
    bool feed(const Sinks& sinks, bool keys_taken = false);

  private:
    std::deque<std::variant<Key, Char, MousePress, MouseRelease, Modifiers>> events_;
};

}  // namespace trevalon::ui
