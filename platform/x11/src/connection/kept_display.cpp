// One connection per display, never closed: the registry is never destroyed either, so that no
// exit-time destructor closes a connection another static's destructor still uses.
#include "platform/x11/kept_display.h"

#include <cstdlib>
#include <optional>
#include <unordered_map>

namespace platform::x11 {

struct KeptDisplay {
    std::mutex use;
    std::optional<DisplayConnection> connection;  // guarded by `use`

    static recorder_support::Result<DisplayConnection, DisplayOpenError> connect(
        const std::string& name) {
        return DisplayConnection::open_unkept(name);
    }
};

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<KeptDisplay>> displays;
};

Registry& registry() {
    static auto* kept = new Registry;
    return *kept;
}

recorder_support::Result<std::shared_ptr<KeptDisplay>, DisplayOpenError> entry_for(
    const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.displays.find(name);
    if (it != r.displays.end()) return it->second;
    auto connection = KeptDisplay::connect(name);
    if (!connection) return recorder_support::err(std::move(connection).error());
    auto kept = std::make_shared<KeptDisplay>();
    kept->connection.emplace(std::move(connection).value());
    r.displays.emplace(name, kept);
    return kept;
}

// Reading what the server sent, without waiting, is what tells a connection whose server has
// gone (a test's own server stopped, another started under the same number).
bool still_alive(const DisplayConnection& connection) {
    if (connection.is_broken()) return false;
    XPending(connection.get());
    return !connection.is_broken();
}

// Opens the kept connection again when its server has gone. The caller holds `kept.use`.
recorder_support::Status<DisplayOpenError> revive(KeptDisplay& kept, const std::string& name) {
    if (kept.connection && still_alive(*kept.connection)) return recorder_support::ok_unit();
    kept.connection.reset();
    auto fresh = KeptDisplay::connect(name);
    if (!fresh) return recorder_support::err(std::move(fresh).error());
    kept.connection.emplace(std::move(fresh).value());
    return recorder_support::ok_unit();
}

}  // namespace

recorder_support::Status<DisplayOpenError> keep_display(const std::string& name) {
    auto kept = entry_for(name);
    if (!kept) return recorder_support::err(std::move(kept).error());
    // A connection lent out is in use, so alive; its borrower may be the caller itself.
    std::unique_lock lock((*kept)->use, std::try_to_lock);
    if (!lock.owns_lock()) return recorder_support::ok_unit();
    return revive(**kept, name);
}

recorder_support::Result<KeptDisplayLease, DisplayOpenError> use_kept_display() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return recorder_support::err(DisplayOpenError{});
    return use_kept_display(std::string(name));
}

recorder_support::Result<KeptDisplayLease, DisplayOpenError> use_kept_display(
    const std::string& name) {
    auto kept = entry_for(name);
    if (!kept) return recorder_support::err(std::move(kept).error());
    std::shared_ptr<KeptDisplay> entry = std::move(kept).value();
    std::unique_lock lock(entry->use);
    if (auto alive = revive(*entry, name); !alive) return recorder_support::err(alive.error());
    const DisplayConnection* connection = &*entry->connection;
    return KeptDisplayLease(std::move(entry), std::move(lock), connection);
}

}  // namespace platform::x11
