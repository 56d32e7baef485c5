// Which displays the process lost, and how often: kept for the whole process, never destroyed,
// since a connection may be lost on any thread until the very end.
#include "platform/x11/display_loss.h"

#include <fmt/format.h>

#include <mutex>
#include <unordered_map>

#include "connection/lost_displays.h"
#include "recorder_support/log.h"

namespace platform::x11 {

namespace {

struct LossRecord {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t> losses;
    std::optional<std::string> first;
};

LossRecord& record() {
    static auto* kept = new LossRecord;
    return *kept;
}

}  // namespace

std::string display_lost_message(const std::string& name) {
    return fmt::format("connexion à l'affichage X11 « {} » perdue", name);
}

void record_display_loss(const std::string& name) {
    auto& r = record();
    bool first_of_display = false;
    {
        std::lock_guard lock(r.mutex);
        first_of_display = r.losses[name]++ == 0;
        if (!r.first) r.first = name;
    }
    if (first_of_display)
        recorder_support::log::error("platform::x11", display_lost_message(name),
                                     {{"affichage", name}});
}

std::optional<std::string> lost_display() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    return r.first;
}

std::uint64_t display_losses(const std::string& name) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    auto it = r.losses.find(name);
    return it == r.losses.end() ? 0 : it->second;
}

}  // namespace platform::x11
