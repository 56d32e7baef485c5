// The layer between the log pipeline and the client: error records become reports, info
// and warning records breadcrumbs; debug and trace records are left out.
#pragma once

#include <memory>

#include "recorder_reports/client.h"
#include "recorder_support/log_pipeline.h"

namespace recorder_reports {

// The pipeline's record observer that feeds `client`.
recorder_support::log::RecordObserver log_observer(std::shared_ptr<Client> client);

// What the observer makes of one record (nothing for debug and trace).
void observe_record(Client& client, const recorder_support::log::Record& record);

}  // namespace recorder_reports
