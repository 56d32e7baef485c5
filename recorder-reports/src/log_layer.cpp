/*
 * Feeds log records to the reporting client by level: an error becomes an event of its own,
 * warnings and infos become breadcrumbs, and debug and trace records are ignored.
 */
#include "recorder_reports/log_layer.h"

namespace recorder_reports {

namespace log = recorder_support::log;

void observe_record(Client& client, const log::Record& record) {
    std::map<std::string, std::string> fields;
    // When a field name occurs twice, the last value wins.
    for (const auto& f : record.fields) fields[f.name] = f.value;
    switch (record.level) {
        case log::Level::Error: {
            Event event;
            event.level = "error";
            event.logger = std::string(record.target);
            event.message = std::string(record.message);
            event.extra = std::move(fields);
            client.capture(std::move(event));
            break;
        }
        case log::Level::Warn:
        case log::Level::Info: {
            Breadcrumb crumb;
            // The crumb is stamped with the time it is observed.
            crumb.timestamp = now_seconds();
            crumb.level = record.level == log::Level::Warn ? "warning" : "info";
            crumb.category = std::string(record.target);
            crumb.message = std::string(record.message);
            crumb.data = std::move(fields);
            client.add_breadcrumb(std::move(crumb));
            break;
        }
        case log::Level::Debug:
        case log::Level::Trace:
            break;
    }
}

log::RecordObserver log_observer(std::shared_ptr<Client> client) {
    // The observer holds a share of the client, which therefore lives at least as long as the
    // observer and its copies.
    return [client = std::move(client)](const log::Record& record) {
        observe_record(*client, record);
    };
}

}  // namespace recorder_reports
