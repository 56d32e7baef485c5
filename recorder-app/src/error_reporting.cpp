/*
 * Starts the client that sends error reports when the environment names a destination, and closes
 * it with the object. An unset or blank variable gives a valid object without a client, on which
 * attach_to_log does nothing; a malformed value is an error. Attaching to the log is a separate
 * step, and the destructor undoes it before closing the client.
 */
#include "trevalon/error_reporting.h"

#include <fmt/format.h>

#include "recorder_reports/crash_handler.h"
#include "recorder_reports/log_layer.h"
#include "recorder_support/env.h"
#include "recorder_support/log_pipeline.h"
#include "recorder_support/text.h"
#include "trevalon/privacy.h"
#include "trevalon/scrub_event.h"
#include "trevalon/version.h"

namespace trevalon {

recorder_support::Result<ErrorReporting, std::string> ErrorReporting::start_from_env() {
    ErrorReporting reporting;
    auto value = recorder_support::env_text(kDsnVariable);
    if (!value) return reporting;
    std::string_view dsn_text = recorder_support::trim(*value);
    if (dsn_text.empty()) return reporting;

    auto home = home_dir();
    auto dsn = recorder_reports::Dsn::parse(dsn_text);
    if (!dsn) return recorder_support::err(std::string(kInvalidDsnText));
    recorder_reports::ClientOptions options;
    options.dsn = std::move(*dsn);
    options.release = fmt::format("morwick-companion@{}", kVersion);
    options.environment = "production";
    // The home path is captured by value, so the hook does not depend on this scope and each event
    // is scrubbed against the same path.
    options.before_send = [home](recorder_reports::Event event) {
        return scrub_event(home, std::move(event));
    };
    reporting.client_ = recorder_reports::Client::start(std::move(options));
    if (!reporting.client_)
        return recorder_support::err(
            std::string("le thread des rapports d'erreur n'a pas pu démarrer"));

    if (auto state_dir = recorder_reports::default_state_dir()) {
        recorder_reports::install_crash_handler(reporting.client_, *state_dir);
        // Reading the files is outside input and may take a while: the start does not wait.
        auto queue = [client = reporting.client_, dir = *state_dir] {
            recorder_reports::send_pending_crashes(*client, dir);
        };
        auto thread = recorder_support::spawn_named("crash-reports", queue);
        // When no thread can be started the files are read on this one: the start then waits, but
        // the reports are still queued.
        if (thread)
            reporting.pending_ = std::move(thread).value();
        else
            queue();
    }
    return reporting;
}

void ErrorReporting::attach_to_log() const {
    if (client_)
        recorder_support::log::set_record_observer(recorder_reports::log_observer(client_));
}

ErrorReporting::~ErrorReporting() {
    // Its reports are queued before the client closes, so that closing sends them too.
    pending_.join();
    if (!client_) return;
    // The observer was built on this client, so it is detached before the close and later records
    // no longer go to a closing client.
    recorder_support::log::set_record_observer(nullptr);
    client_->close();
}

}  // namespace trevalon
