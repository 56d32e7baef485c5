// Choosing, registering and listening to the marker hotkey.
#include "trevalon/marker_hotkey.h"

#include <utility>

#include "recorder_support/clock.h"
#include "recorder_support/env.h"
#include "recorder_support/log.h"

namespace trevalon {

namespace log = recorder_support::log;
namespace x11 = platform::x11;
using recorder_support::err;
using recorder_support::ok_unit;

namespace {
constexpr const char* kTarget = "trevalon::hotkey";
constexpr const char* kNoGlobalHotkeys = "raccourcis globaux indisponibles";
}  // namespace

// The environment wins over the stored setting, which wins over the default. A text that does not
// parse falls through to the next source instead of failing, and only a shortcut from the
// environment is locked.
MarkerHotkeyChoice choose_marker_hotkey(const Settings& settings) {
    if (auto text = recorder_support::env_text("MW_MARKER_KEY")) {
        if (auto hotkey = parse_marker_hotkey(*text)) return {std::move(*hotkey), true};
    }
    if (auto stored = settings.find(kMarkerShortcutKey); stored != settings.end()) {
        if (auto hotkey = parse_marker_hotkey(stored->second)) {
            auto label = settings.find(kMarkerShortcutLabelKey);
            // Only the label is replaced; the keys still come from the stored shortcut.
            if (label != settings.end() && !label->second.empty()) hotkey->label = label->second;
            return {std::move(*hotkey), false};
        }
    }
    return {default_marker_hotkey(), false};
}

x11::GlobalHotkeyHandler marker_hotkey_handler(recorder_support::Sender<HotkeyEvent> sender,
                                               recorder_support::WakeFn wake) {
    return [sender = std::move(sender),
            wake = std::move(wake)](const x11::GlobalHotkeyEvent& event) mutable {
        if (event.state != x11::HotkeyPressState::Pressed) return;
        // Taken when the press is handled, before the event waits in the channel, so a late reader
        // still gets the time of the press. It travels as two halves, the low 32 bits first.
        const std::uint64_t now = recorder_support::filetime_now();
        // A receiver that is gone just drops the press.
        (void)sender.send(HotkeyEvent{event.id, static_cast<std::uint32_t>(now),
                                      static_cast<std::uint32_t>(now >> 32)});
        // Comes after the send, so that the loop it wakes finds the event already queued.
        if (wake) wake();
    };
}

MarkerHotkeyStart init_marker_hotkey(const Settings& settings, recorder_support::WakeFn wake) {
    MarkerHotkeyChoice choice = choose_marker_hotkey(settings);

    auto [sender, receiver] = recorder_support::unbounded_channel<HotkeyEvent>();
    // Installed before any shortcut is registered, so the first press already has a handler.
    x11::install_global_hotkey_handler(marker_hotkey_handler(std::move(sender), std::move(wake)));

    MarkerHotkeyStart start;
    auto manager = x11::GlobalHotkeyManager::create();
    if (manager) {
        start.state.manager = std::move(manager).value();
    } else {
        log::warn(kTarget, fmt::format("raccourci global indisponible : {}", manager.error()));
        // Kept for the set_marker_hotkey call below, which finds no manager and then returns this
        // reason instead of the general one.
        start.state.error = manager.error();
    }
    start.state.events = std::move(receiver);
    // The chosen shortcut is current even when registering it fails below; state.registered tells
    // whether it is active.
    start.state.current = choice.hotkey;
    start.marker_key_locked = choice.locked;

    if (auto registered = set_marker_hotkey(start.state, choice.hotkey.combination()); !registered)
        start.state.error = registered.error();
    return start;
}

recorder_support::Status<std::string> set_marker_hotkey(HotkeyState& state,
                                                        const HotkeyCombination& combination) {
    // Emptied first, so that each early return leaves no shortcut marked as registered; it is
    // filled again only once the manager has accepted the new one.
    const auto previous = std::exchange(state.registered, std::nullopt);
    if (state.manager && previous) (void)state.manager->unregister_hotkey(*previous);
    if (!state.manager) return err(state.error.value_or(kNoGlobalHotkeys));
    auto result = state.manager->register_hotkey(combination);
    if (!result) {
        log::warn(kTarget, fmt::format("raccourci marqueur refusé : {}", result.error()),
                  {{"shortcut", x11::hotkey_debug_form(combination)}});
        return err(std::move(result).error());
    }
    state.registered = combination;
    return ok_unit();
}

}  // namespace trevalon
