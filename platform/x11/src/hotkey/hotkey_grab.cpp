// Root-window key grabs: BadAccess from the server means another client holds the key.
#include "hotkey/hotkey_grab.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>

namespace platform::x11 {

// Turns a hotkey combination into passive grabs on the root window and takes them back.
// read_modifier_masks first learns from the server which modifier bits carry Alt, Super and the
// locks. grab_key and ungrab_key then send one request per lock variant, because X matches a
// passive grab's modifiers exactly. Both must be given the same KeyGrab and masks, or some
// variants stay grabbed.
std::vector<unsigned> ModifierMasks::lock_variants() const {
    std::vector<unsigned> locks{LockMask};
    // A lock that shares its bit with one already listed is left out, so no variant comes up
    // twice.
    if (num_lock != 0 && num_lock != LockMask) locks.push_back(num_lock);
    if (scroll_lock != 0 && scroll_lock != LockMask && scroll_lock != num_lock)
        locks.push_back(scroll_lock);
    std::vector<unsigned> variants;
    // Each bit of subset picks one lock: with Caps Lock on 2 and Num Lock on 16, subsets 0 to 3
    // give 0, 2, 16 and 18.
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
        unsigned mask = 0;
        for (std::size_t i = 0; i < locks.size(); ++i)
            if (subset & (1u << i)) mask |= locks[i];
        variants.push_back(mask);
    }
    return variants;
}

unsigned ModifierMasks::x_state(std::uint32_t modifiers) const {
    unsigned state = 0;
    if (modifiers & kHotkeyShift) state |= ShiftMask;
    if (modifiers & kHotkeyControl) state |= ControlMask;
    if (modifiers & kHotkeyAlt) state |= alt;
    if (modifiers & kHotkeyMeta) state |= meta;
    return state;
}

unsigned ModifierMasks::relevant(unsigned state) const {
    // The locks are cleared last, so a bit that serves both as Alt and as a lock counts as a lock.
    return state & (ShiftMask | ControlMask | alt | meta) & ~locks();
}

ModifierMasks read_modifier_masks(::Display* dpy) {
    ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (map == nullptr) return masks;
    bool alt_found = false;
    bool meta_found = false;
    for (int mod = 0; mod < 8; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // The map is eight rows of max_keypermod keycodes, and 0 fills the unused places.
            const ::KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (code == 0) continue;
            const KeySym sym = XkbKeycodeToKeysym(dpy, code, 0, 0);
            const unsigned mask = 1u << mod;
            if (sym == XK_Num_Lock) masks.num_lock = mask;
            if (sym == XK_Scroll_Lock) masks.scroll_lock = mask;
            // The first modifier with an Alt key wins, whereas the lock masks above keep the last
            // one found.
            if ((sym == XK_Alt_L || sym == XK_Alt_R) && !alt_found) {
                masks.alt = mask;
                alt_found = true;
            }
            if ((sym == XK_Super_L || sym == XK_Super_R) && !meta_found) {
                masks.meta = mask;
                meta_found = true;
            }
        }
    }
    XFreeModifiermap(map);
    return masks;
}

std::optional<std::string> grab_key(::Display* dpy, const KeyGrab& grab,
                                    const ModifierMasks& masks) {
    const ::Window root = DefaultRootWindow(dpy);
    std::optional<XErrorInfo> failure;
    {
        ErrorTrap trap(dpy);
        for (unsigned variant : masks.lock_variants())
            XGrabKey(dpy, grab.keycode, grab.state | variant, root, False, GrabModeAsync,
                     GrabModeAsync);
        // XGrabKey has no reply, so a refusal of any variant is known only here, after the whole
        // loop.
        failure = trap.check();
    }
    if (!failure) return std::nullopt;
    // Ungrabbing only releases our own grabs, never another client's.
    ungrab_key(dpy, grab, masks);
    if (failure->error_code == BadAccess)
        return std::string("combinaison déjà prise par un autre programme");
    return fmt::format("le serveur X a refusé la combinaison : {}", failure->text);
}

void ungrab_key(::Display* dpy, const KeyGrab& grab, const ModifierMasks& masks) {
    ErrorTrap trap(dpy);
    for (unsigned variant : masks.lock_variants())
        XUngrabKey(dpy, grab.keycode, grab.state | variant, DefaultRootWindow(dpy));
    (void)trap.check();
}

}  // namespace platform::x11
