#include "trevalon/ui/input_queue.h"

#include <algorithm>
#include <vector>

namespace trevalon::ui {

bool InputQueue::feed(const std::function<void(const Key&)>& key,
                      const std::function<void(std::uint32_t)>& character) {
    std::vector<int> changed;
    bool typed = false;
    while (!events_.empty()) {
        if (const Key* k = std::get_if<Key>(&events_.front())) {
            // A held key's repeats change nothing the toolkit reads.
            if (k->action != kRepeat) {
                if (typed || std::find(changed.begin(), changed.end(), k->key) != changed.end())
                    break;
                changed.push_back(k->key);
            }
            key(*k);
        } else {
            if (!changed.empty()) break;
            character(std::get<Char>(events_.front()).codepoint);
            typed = true;
        }
        events_.pop_front();
    }
    return !events_.empty();
}

}  // namespace trevalon::ui
