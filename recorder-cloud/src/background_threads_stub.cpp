// STUB: stand-ins for the sign-in, upload and bug-report threads until their own code lands.
// Each logs that it is a stub and fails with "pas encore disponible".
#include <unistd.h>

#include "recorder_cloud/bug_report_job.h"
#include "recorder_cloud/sign_in.h"
#include "recorder_cloud/upload.h"
#include "recorder_support/log.h"

namespace recorder_cloud {

namespace {

constexpr std::string_view kStubTarget = "recorder_cloud::stub";
constexpr const char* kNotYet = "pas encore disponible";

void warn_stub(std::string_view what) {
    recorder_support::log::warn(kStubTarget, "stub : fonction non implémentée",
                                {{"fonction", what}});
}

}  // namespace

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        port_ = o.port_;
        o.fd_ = -1;
    }
    return *this;
}

void LoopbackListener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

CloudResult<PreparedSignIn> prepare_sign_in(const Endpoints&) {
    warn_stub("prepare_sign_in");
    return recorder_support::err(CloudError::cancelled(kNotYet));
}

CloudStatus open_in_browser(const std::string&) {
    warn_stub("open_in_browser");
    return recorder_support::err(CloudError::cancelled(std::string("navigateur : ") + kNotYet));
}

void run_sign_in_thread(PreparedSignIn, Endpoints,
                        recorder_support::Sender<BackgroundResult> background_tx) {
    warn_stub("run_sign_in_thread");
    background_tx.send(
        background::SignInFinished{recorder_support::err(CloudError::cancelled(kNotYet))});
}

void run_upload(recorder_support::Sender<CloudEvent>,
                recorder_support::Sender<BackgroundResult> background_tx, UploadUrl, UploadJob job,
                ApiClient, recorder_support::WakeFn wake) {
    warn_stub("run_upload");
    background_tx.send(background::UploadFinished{
        std::move(job), recorder_support::err(CloudError::upload(kNotYet))});
    if (wake) wake();
}

void run_bug_report_job(ApiClient, BugReport, recorder_support::Sender<CloudEvent> event_tx,
                        recorder_support::WakeFn wake) {
    warn_stub("run_bug_report_job");
    event_tx.send(event::BugReportFailed{"Le signalement n'est pas encore disponible."});
    if (wake) wake();
}

}  // namespace recorder_cloud
