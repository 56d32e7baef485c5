// The process's one hotkey handler, and the debugging form of a combination.
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "hotkey/hotkey_delivery.h"

namespace platform::x11 {

namespace {

// Keeps one handler for the whole process under a mutex and passes it each event handed in.
// Installing works once, and the handler then stays until the process ends. The debugging text at
// the end touches none of this shared state.
std::mutex handler_mutex;
std::shared_ptr<const GlobalHotkeyHandler> handler;

}  // namespace

bool install_global_hotkey_handler(GlobalHotkeyHandler new_handler) {
    std::lock_guard lock(handler_mutex);
    if (handler) return false;
    handler = std::make_shared<const GlobalHotkeyHandler>(std::move(new_handler));
    return true;
}

void deliver_hotkey_event(const GlobalHotkeyEvent& event) {
    std::shared_ptr<const GlobalHotkeyHandler> current;
    {
        std::lock_guard lock(handler_mutex);
        // Copied under the lock but called outside it, so a handler that calls
        // install_global_hotkey_handler does not deadlock.
        current = handler;
    }
    // The second test covers a handler that was installed empty.
    if (current && *current) (*current)(event);
}

std::string hotkey_debug_form(const HotkeyCombination& combination) {
    std::string mods;
    auto add = [&](std::uint32_t bit, const char* name) {
        if (!(combination.modifiers & bit)) return;
        // Shift with Alt gives "SHIFT | ALT", in the order of the add calls below.
        if (!mods.empty()) mods += " | ";
        mods += name;
    };
    add(kHotkeyShift, "SHIFT");
    add(kHotkeyControl, "CONTROL");
    add(kHotkeyAlt, "ALT");
    add(kHotkeyMeta, "META");
    if (mods.empty()) mods = "(empty)";
    return fmt::format("HotKey {{ mods: {}, key: {}, id: {} }}", mods, combination.key.name(),
                       combination.id());
}

}  // namespace platform::x11
