// The worker's upload queue against the fake service: one upload at a time, duplicates,
// failures before the thread, the final status and the review link. Upload threads are
// recorded instead of run, so the test decides when each one finishes.
#include <gtest/gtest.h>

#include "cloud_worker_fixture.h"

namespace recorder_cloud {
namespace {

using namespace recorder_cloud::testing;
using fake_morwick::FakeMorwick;
using Names = std::vector<std::string>;

// Starts from a published take, since a job needs the ids found there, and replaces thread
// starting so that no file is ever sent. A job stays active until the test calls finish.
class UploadQueue : public ::testing::Test {
  protected:
    UploadQueue() {
        add_ana(fake);
        id = w.open_session();
        // The order is needed: starting and stopping gives the session a take, and publishing
        // gives that take the review and pov ids dereferenced below.
        handle_command(w.worker, command::StartSession{});
        handle_command(w.worker, command::StopSession{});
        handle_command(w.worker, command::Publish{"Prise", std::nullopt});
        const Take& take = w.worker.session->takes.at(0);
        // The ids are copied into the job, so it stays usable after later replies replace the
        // session that `take` refers to.
        job = {*take.review_id, *take.uploads.at(0).pov_id, "/tmp/prise.mp4", "Ana"};
        // The function to run is ignored and only the thread's name is kept. A short idle thread
        // is returned because the worker expects a real NamedThread.
        w.worker.start_thread = [this](std::string name, std::function<void()>) {
            started.push_back(name);
            // Checked after the name is recorded, so a refused start also counts in `started`.
            if (refuse_threads)
                return recorder_support::Result<recorder_support::NamedThread, std::string>(
                    recorder_support::err(std::string("ressource indisponible")));
            return recorder_support::spawn_named("idle", [] {});
        };
        w.drain();
        fake.clear_requests();
    }

    // Read back from the request log in sending order, so one list shows the statuses of several
    // uploads in turn.
    std::vector<std::string> statuses_sent() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests_to("POST", session_path(id) + "/upload-status"))
            out.push_back(nlohmann::json::parse(r.body)["status"].get<std::string>());
        return out;
    }

    // Counts requests by the end of their path, whatever session or pov they are for.
    std::size_t grants_asked() const {
        std::size_t n = 0;
        for (const auto& r : fake.requests())
            if (r.path.ends_with("/upload-url")) ++n;
        return n;
    }

    // Names of the upload events only.
    Names upload_events() {
        // Draining also discards the session snapshots and other events that come in between, so a
        // call made only for its side effect clears the way for the next check.
        Names out;
        for (const auto& e : w.drain()) {
            if (auto* s = std::get_if<event::UploadStarted>(&e))
                out.push_back("Started " + s->pov_id);
            if (auto* d = std::get_if<event::UploadDone>(&e)) out.push_back("Done " + d->url);
            if (auto* f = std::get_if<event::UploadFailed>(&e))
                out.push_back("Failed " + f->pov_id + " " + f->text);
            if (auto* x = std::get_if<event::Error>(&e)) out.push_back("Error " + x->text);
        }
        return out;
    }

    // Stands for the upload thread's report. The job given must be the active one, and
    // finish_upload also starts the next queued job before it returns, so the events of both
    // appear together.
    void finish(const UploadJob& j, bool ok) {
        background::UploadFinished done{j, recorder_support::ok_unit()};
        // Shown to the user as "upload : coupure", the kind of error followed by its text.
        if (!ok) done.result = recorder_support::err(CloudError::upload("coupure"));
        finish_upload(w.worker, std::move(done));
    }

    FakeMorwick fake;
    DirectWorker w{fake};
    std::string id;
    UploadJob job;
    std::vector<std::string> started;
    bool refuse_threads = false;
};

TEST_F(UploadQueue, OneAtATimeAndDuplicatesDropped) {
    UploadJob retitled = job;
    retitled.title = "Autre titre";
    UploadJob same_path = job;
    // Spelled differently but the same path, as the repeated slash does not count. It must be
    // dropped as a duplicate of the active job.
    same_path.file = "/tmp//prise.mp4";

    handle_command(w.worker, command::QueueUpload{job});
    EXPECT_EQ(upload_events(), Names{"Started " + job.pov_id});
    EXPECT_EQ(statuses_sent(), Names{"uploading"});
    EXPECT_EQ(started, Names{"cloud-upload"});

    handle_command(w.worker, command::QueueUpload{same_path});  // equal to the active job
    handle_command(w.worker, command::QueueUpload{retitled});   // a different job: queued
    handle_command(w.worker, command::QueueUpload{retitled});   // equal to a queued job
    EXPECT_TRUE(upload_events().empty());
    EXPECT_EQ(w.worker.upload_queue.size(), 1u);
    // A waiting job asks for its upload address only when its turn comes, so the queued title has
    // caused no request yet.
    EXPECT_EQ(grants_asked(), 1u);

    finish(job, true);
    // Both events come from one call: the finished upload frees the slot and the queue moves on at
    // once.
    EXPECT_EQ(upload_events(), (Names{"Done http://127.0.0.1:9/web/reviews/" + job.review_id,
                                      "Started " + job.pov_id}));
    EXPECT_EQ(w.worker.active_upload, retitled);
    finish(retitled, false);
    EXPECT_EQ(upload_events(), Names{"Failed " + job.pov_id + " upload : coupure"});
    // Two jobs, each with a start and an end: the first uploaded, the second failed. The
    // duplicates left no trace.
    EXPECT_EQ(statuses_sent(), (Names{"uploading", "uploaded", "uploading", "failed"}));
    EXPECT_FALSE(w.worker.active_upload);
    EXPECT_EQ(started.size(), 2u);
}

TEST_F(UploadQueue, AJobFailingBeforeItsThreadDoesNotHoldUpTheQueue) {
    UploadJob unknown = job;
    unknown.pov_id = "pov-inconnu";  // the grant is refused with 404
    UploadJob third = job;
    third.title = "Troisième";
    handle_command(w.worker, command::QueueUpload{job});
    handle_command(w.worker, command::QueueUpload{unknown});
    handle_command(w.worker, command::QueueUpload{third});
    // Called to discard the first job's start, so the next list begins with its end.
    upload_events();

    finish(job, true);
    const std::string refused = "refusé par Morwick (404) : errors.notFound";
    // One finish goes through the whole queue: it ends the first job, fails the second at its
    // grant without a Started event, then starts the third. Stopping at the failure would leave
    // the third waiting with nothing active to wake it.
    EXPECT_EQ(upload_events(), (Names{"Done http://127.0.0.1:9/web/reviews/" + job.review_id,
                                      "Failed pov-inconnu " + refused, "Error " + refused,
                                      "Started " + job.pov_id}));
    EXPECT_EQ(w.worker.active_upload, third);
}

TEST_F(UploadQueue, AThreadThatCannotStartFreesTheSlot) {
    UploadJob second = job;
    second.title = "Deuxième";
    refuse_threads = true;
    handle_command(w.worker, command::QueueUpload{job});
    const std::string io = "fichier : ressource indisponible";
    // Started is sent before the thread is created, so a refused thread shows as a start followed
    // by a failure, and the reason is then repeated as a general error.
    EXPECT_EQ(upload_events(),
              (Names{"Started " + job.pov_id, "Failed " + job.pov_id + " " + io, "Error " + io}));
    EXPECT_FALSE(w.worker.active_upload);

    refuse_threads = false;
    // Starts at once, which shows that the failed job no longer occupies the slot.
    handle_command(w.worker, command::QueueUpload{second});
    EXPECT_EQ(upload_events(), Names{"Started " + job.pov_id});
}

TEST_F(UploadQueue, WithoutASession) {
    handle_command(w.worker, command::QueueUpload{job});
    upload_events();
    // Leaves while the upload is active; the job carries its own review id, so the link can still
    // be built without a session.
    handle_command(w.worker, command::LeaveSession{});
    fake.clear_requests();

    finish(job, true);  // the session was left meanwhile: no status, the link all the same
    EXPECT_EQ(upload_events(), Names{"Done http://127.0.0.1:9/web/reviews/" + job.review_id});
    EXPECT_TRUE(fake.requests().empty());

    // The slot is free again after finish, so this job is tried rather than dropped as a
    // duplicate, and it is refused before any request or Started event.
    handle_command(w.worker, command::QueueUpload{job});
    const std::string none = "refusé par Morwick (0) : aucune session";
    EXPECT_EQ(upload_events(), (Names{"Failed " + job.pov_id + " " + none, "Error " + none}));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(UploadQueue, RefusedFinalStatusStillReportsTheUpload) {
    handle_command(w.worker, command::QueueUpload{job});
    upload_events();
    // Scripted only after the job has started, so the "uploading" status goes through and the 500
    // meets the final one.
    fake.script("POST", session_path(id) + "/upload-status", error_reply(500));
    finish(job, true);
    // The list would include an Error event if there were one: the refused status stays silent and
    // the user still gets the link.
    EXPECT_EQ(upload_events(), Names{"Done http://127.0.0.1:9/web/reviews/" + job.review_id});
}

// One slash joins the base and the path, whether the base ends in none or in two.
TEST(ReviewLink, TrailingSlashesRemoved) {
    EXPECT_EQ(review_link("https://morwick.gg", "r1"), "https://morwick.gg/reviews/r1");
    EXPECT_EQ(review_link("https://morwick.gg//", "r1"), "https://morwick.gg/reviews/r1");
    EXPECT_EQ(review_link("", "r1"), "/reviews/r1");
}

}  // namespace
}  // namespace recorder_cloud
