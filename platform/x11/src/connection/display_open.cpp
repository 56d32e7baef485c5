// Opening a display again within a small budget when the server refused or dropped the open.
#include "platform/x11/display_open.h"

#include <thread>

#include "recorder_support/log.h"

namespace platform::x11 {

namespace log = recorder_support::log;

::Display* open_display_retrying(const std::string& name, const RawDisplayOpen& open,
                                 std::chrono::milliseconds budget,
                                 std::chrono::milliseconds pause) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (int attempt = 1;; ++attempt) {
        if (::Display* dpy = open(name.c_str())) return dpy;
        if (std::chrono::steady_clock::now() + pause > deadline) return nullptr;
        std::this_thread::sleep_for(pause);
        log::debug("platform::x11", "ouverture de l'affichage X11 refusée, nouvel essai",
                   {{"affichage", name}, {"essai", attempt + 1}});
    }
}

}  // namespace platform::x11
