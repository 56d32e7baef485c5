// Key and character events of the window, held until a frame takes them. This toolkit version
// reads each key once a frame as down or up: a press and its release between two frames would
// never be seen (a quick Tab, Enter or Backspace lost), and characters typed in the frame of a
// shortcut would be applied before it. Each frame takes the events in order until one would
// change a key already changed in that frame, or mix typed characters with key changes; the
// rest waits for the next frame.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <variant>

namespace trevalon::ui {

class InputQueue {
  public:
    // GLFW's action values.
    static constexpr int kRelease = 0, kPress = 1, kRepeat = 2;
    struct Key {
        int key = 0, scancode = 0, action = kPress, mods = 0;
    };
    struct Char {
        std::uint32_t codepoint = 0;
    };

    void push(Key k) { events_.emplace_back(k); }
    void push(Char c) { events_.emplace_back(c); }
    bool empty() const { return events_.empty(); }

    // Hands this frame's share to the toolkit; true when events are left for the next frame.
    bool feed(const std::function<void(const Key&)>& key,
              const std::function<void(std::uint32_t)>& character);

  private:
    std::deque<std::variant<Key, Char>> events_;
};

}  // namespace trevalon::ui
