#include "trevalon/ui/ground/input_queue.h"

#include <algorithm>
#include <vector>

namespace trevalon::ui {

namespace {

bool named(const InputQueue::Key& k) {
    return k.key >= InputQueue::kFirstNamedKey;
}

bool modifier(const InputQueue::Key& k) {
    return k.key >= InputQueue::kFirstModifierKey && k.key <= InputQueue::kLastModifierKey;
}

// A press the text field acts on itself (Backspace, Enter, Tab, Ctrl+A…), unlike a key that
// types a character or a modifier.
bool edits(const InputQueue::Key& k) {
    if (k.action != InputQueue::kPress || modifier(k)) return false;
    return named(k) || (k.mods & InputQueue::kShortcutMods) != 0;
}

struct Change {
    int key;
    bool seen;  // its state must show for a frame: a named key or a shortcut
};

}  // namespace

bool InputQueue::feed(const Sinks& sinks, bool keys_taken) {
    if (keys_taken)
        std::erase_if(events_, [](const auto& e) {
            return std::holds_alternative<Key>(e) || std::holds_alternative<Char>(e);
        });
    std::vector<Change> changed;
    // The toolkit reads the modifiers once a frame, from the modifier keys' state: once a key
    // was pressed or a character typed, a modifier change waits for the next frame.
    bool typed = false, edited = false, fed = false, acted = false;
    while (!events_.empty()) {
        auto& event = events_.front();
        if (const Key* k = std::get_if<Key>(&event)) {
            // A held key's repeats change nothing the toolkit reads.
            if (k->action != kRepeat) {
                bool seen = named(*k) || (k->mods & kShortcutMods) != 0;
                auto earlier = std::find_if(changed.begin(), changed.end(),
                                            [&](const Change& c) { return c.key == k->key; });
                // A letter typed and let go in one frame is still typed: only the keys the
                // toolkit acts on must show down for a frame.
                if (earlier != changed.end() && (earlier->seen || seen)) break;
                if (typed && edits(*k)) break;
                if (acted && modifier(*k)) break;
                changed.push_back({k->key, seen});
                edited = edited || edits(*k);
                acted = acted || (k->action == kPress && !modifier(*k));
            }
            sinks.key(*k);
        } else if (const Char* c = std::get_if<Char>(&event)) {
            if (edited) break;
            sinks.character(c->codepoint);
            typed = acted = true;
        } else if (const Modifiers* m = std::get_if<Modifiers>(&event)) {
            if (acted) break;
            if (sinks.modifiers) sinks.modifiers(*m);
        } else if (const MouseRelease* r = std::get_if<MouseRelease>(&event)) {
            if (sinks.release) sinks.release(*r);
            events_.pop_front();
            break;
        } else {
            if (fed) break;
            sinks.button(std::get<MousePress>(event));
            events_.pop_front();
            break;
        }
        fed = true;
        events_.pop_front();
    }
    return !events_.empty();
}

}  // namespace trevalon::ui
