#include "trevalon/ui/input_queue.h"

#include <algorithm>
#include <vector>

namespace trevalon::ui {

namespace {

bool named(const InputQueue::Key& k) {
    return k.key >= InputQueue::kFirstNamedKey;
}

// A press the text field acts on itself (Backspace, Enter, Tab, Ctrl+A…), unlike a key that
// types a character or a modifier.
bool edits(const InputQueue::Key& k) {
    if (k.action != InputQueue::kPress) return false;
    if (k.key >= InputQueue::kFirstModifierKey && k.key <= InputQueue::kLastModifierKey)
        return false;
    return named(k) || (k.mods & InputQueue::kShortcutMods) != 0;
}

struct Change {
    int key;
    bool seen;  // its state must show for a frame: a named key or a shortcut
};

}  // namespace

bool InputQueue::feed(const Sinks& sinks) {
    std::vector<Change> changed;
    bool typed = false, edited = false, fed = false;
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
                changed.push_back({k->key, seen});
                edited = edited || edits(*k);
            }
            sinks.key(*k);
        } else if (const Char* c = std::get_if<Char>(&event)) {
            if (edited) break;
            sinks.character(c->codepoint);
            typed = true;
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
