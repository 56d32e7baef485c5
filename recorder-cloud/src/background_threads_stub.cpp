// STUB: stand-in for the upload thread until their own code lands.
// Each logs that it is a stub and fails with "pas encore disponible".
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

void run_upload(recorder_support::Sender<CloudEvent>,
                recorder_support::Sender<BackgroundResult> background_tx, UploadUrl, UploadJob job,
                ApiClient, recorder_support::WakeFn wake) {
    warn_stub("run_upload");
    background_tx.send(background::UploadFinished{
        std::move(job), recorder_support::err(CloudError::upload(kNotYet))});
    if (wake) wake();
}

}  // namespace recorder_cloud
