/*
 * Wraps a shared reports client in the ReportScopePort interface, through which the window can set
 * the user; the wrapper shares ownership, so the client lives at least as long.
 */
#include "trevalon/ui/app/report_scope.h"

#include <utility>

namespace trevalon::ui {

namespace {

class ClientScope final : public ReportScopePort {
  public:
    explicit ClientScope(std::shared_ptr<recorder_reports::Client> client)
        : client_(std::move(client)) {}
    void set_user(std::optional<recorder_reports::User> user) override {
        client_->set_user(std::move(user));
    }

  private:
    std::shared_ptr<recorder_reports::Client> client_;
};

}  // namespace

std::shared_ptr<ReportScopePort> report_scope_of(std::shared_ptr<recorder_reports::Client> client) {
    // No client gives no port, so ClientScope never holds null.
    if (!client) return nullptr;
    return std::make_shared<ClientScope>(std::move(client));
}

}  // namespace trevalon::ui
