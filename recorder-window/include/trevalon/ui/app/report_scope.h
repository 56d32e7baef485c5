// The error-reporting client's scope as the window changes it: after sign-in later reports
// carry the account (its id and name only), after sign-out they carry no user.
#pragma once

#include <memory>
#include <optional>

#include "recorder_reports/client.h"
#include "recorder_reports/event.h"

namespace trevalon::ui {

class ReportScopePort {
  public:
    virtual ~ReportScopePort() = default;
    virtual void set_user(std::optional<recorder_reports::User> user) = 0;
};

// The running client's scope; none while error reporting is off.
std::shared_ptr<ReportScopePort> report_scope_of(std::shared_ptr<recorder_reports::Client> client);

}  // namespace trevalon::ui
