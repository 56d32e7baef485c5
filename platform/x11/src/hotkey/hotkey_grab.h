// Passive key grabs on the root window for one combination and all its lock variants, and
// the X modifier masks that stand for Alt, Super and the locks on this server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/global_hotkey.h"

namespace platform::x11 {

struct ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned meta = Mod4Mask;
    unsigned num_lock = 0;     // 0 when no modifier holds Num_Lock
    unsigned scroll_lock = 0;  // 0 when no modifier holds Scroll_Lock

    // The masks of Caps Lock, Num Lock and Scroll Lock, all combinations, none first.
    std::vector<unsigned> lock_variants() const;
    unsigned locks() const { return LockMask | num_lock | scroll_lock; }
    // Our modifier bits as an X modifier state.
    unsigned x_state(std::uint32_t modifiers) const;
    // The modifiers that matter in an event's state: Shift, Control, Alt and Super only.
    unsigned relevant(unsigned state) const;
};

ModifierMasks read_modifier_masks(::Display* dpy);

// One combination as the server sees it.
struct KeyGrab {
    HotkeyCombination combination;
    ::KeyCode keycode = 0;
    unsigned state = 0;  // without lock bits
};

// Grabs every lock variant; on any error none stays grabbed and the result is the error text.
std::optional<std::string> grab_key(::Display* dpy, const KeyGrab& grab,
                                    const ModifierMasks& masks);
void ungrab_key(::Display* dpy, const KeyGrab& grab, const ModifierMasks& masks);

}  // namespace platform::x11
