// Source, sink and server-default queries, each one operation waited for on the caller's thread.
#include "platform/pulse/device_list.h"

#include <fmt/format.h>

#include "context.h"

#include "recorder_support/text.h"

namespace platform::pulse {

namespace {

// Reads the server's defaults, sources and sinks over one short connection, one blocking operation
// after another. Each list query fills a Collected on the caller's stack from the mainloop thread;
// run_operation returns once the callbacks have ended, so the entries can then be moved out. A
// failed connection fails the whole listing, while a failed list is kept as an error in its own
// field.
struct Collected {
    std::vector<DeviceEntry> entries;
    bool failed = false;
};

// The name keeps its exact bytes as the device's identifier, and only the text for display is made
// valid UTF-8. A null, empty or blank description is replaced by the name.
DeviceEntry entry_of(const char* name, const char* description) {
    DeviceEntry e;
    e.name = name != nullptr ? name : "";
    e.description = description != nullptr ? recorder_support::utf8_lossy(description) : "";
    if (recorder_support::trim(e.description).empty())
        e.description = recorder_support::utf8_lossy(e.name);
    return e;
}

// Runs with eol 0 for each source, then a last time with a positive eol at the end of the list or
// a negative one on error. The error is only flagged here; collect turns it into a result after
// the wait.
void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* out = static_cast<Collected*>(userdata);
    if (eol < 0) out->failed = true;
    if (eol != 0 || info == nullptr || info->name == nullptr) return;
    // A sink's monitor is that sink's sound: the sink itself is the output listed.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    out->entries.push_back(entry_of(info->name, info->description));
}

// Follows the same eol protocol as on_source, but keeps every named sink.
void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* out = static_cast<Collected*>(userdata);
    if (eol < 0) out->failed = true;
    if (eol != 0 || info == nullptr || info->name == nullptr) return;
    out->entries.push_back(entry_of(info->name, info->description));
}

// An empty default name counts as none. The outer optional records that the callback ran at all,
// even when `info` was null.
void on_server(pa_context*, const pa_server_info* info, void* userdata) {
    auto* out = static_cast<std::optional<ServerDefaults>*>(userdata);
    ServerDefaults d;
    if (info != nullptr) {
        if (info->default_source_name && *info->default_source_name)
            d.source = info->default_source_name;
        if (info->default_sink_name && *info->default_sink_name) d.sink = info->default_sink_name;
    }
    *out = std::move(d);
}

// Info ties the query to its callback: a sink callback passed with the source query does not
// compile. `what` prefixes the error text so that the user can tell which list failed.
template <class Info>
recorder_support::Result<std::vector<DeviceEntry>, std::string> collect(
    const Context& context, std::string_view what,
    pa_operation* (*start)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
    void (*callback)(pa_context*, const Info*, int, void*)) {
    Collected collected;
    auto status =
        context.run_operation([&](pa_context* c) { return start(c, callback, &collected); });
    if (!status) return recorder_support::err(fmt::format("{} : {}", what, status.error()));
    // A server error reaches the callback as a negative eol while the operation itself still ends
    // as done, so the status above does not reveal it.
    if (collected.failed)
        return recorder_support::err(
            fmt::format("{} : PulseAudio : {}", what, context.last_error_text()));
    return std::move(collected.entries);
}

recorder_support::Result<ServerDefaults, std::string> read_server_defaults(const Context& context) {
    std::optional<ServerDefaults> defaults;
    auto status = context.run_operation(
        [&](pa_context* c) { return pa_context_get_server_info(c, on_server, &defaults); });
    if (!status)
        return recorder_support::err(fmt::format("informations du serveur : {}", status.error()));
    if (!defaults) return recorder_support::err(std::string("informations du serveur absentes"));
    return std::move(*defaults);
}

DeviceEntries list_source_devices(const Context& context) {
    return collect<pa_source_info>(context, "liste des sources", &pa_context_get_source_info_list,
                                   &on_source);
}

DeviceEntries list_sink_devices(const Context& context) {
    return collect<pa_sink_info>(context, "liste des sorties", &pa_context_get_sink_info_list,
                                 &on_sink);
}

}  // namespace

// The connection and the three operations may each take up to 5000 ms, so a server that connects
// late and then stays silent can hold the caller for about 20 s.
recorder_support::Result<DeviceListing, std::string> list_devices() {
    auto context = Context::connect("trevalon", kConnectTimeout, "pulse-listing");
    if (!context) return recorder_support::err(std::move(context).error());
    const Context& pa = **context;
    ServerDefaults defaults;
    // An error here is dropped and leaves both defaults unset, so the two lists still reach the
    // caller.
    if (auto d = read_server_defaults(pa)) defaults = std::move(*d);
    return DeviceListing{std::move(defaults), list_source_devices(pa), list_sink_devices(pa)};
}

// Reaching READY is the whole test; the connection closes again on return.
recorder_support::Status<std::string> check_server() {
    auto context = Context::connect("trevalon-check", kConnectTimeout, "pulse-check");
    if (!context) return recorder_support::err(std::move(context).error());
    return recorder_support::ok_unit();
}

}  // namespace platform::pulse
