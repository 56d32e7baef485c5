// What the upload tests share: a published take on the fake Morwick service whose grant points
// at a given tus server, test files, and one run of the upload body with its events collected.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/upload.h"

namespace recorder_cloud::upload_harness {

namespace fs = std::filesystem;
using fake_morwick::FakeMorwick;
using std::chrono::milliseconds;

constexpr std::uint64_t kTwentyMillion = 20'000'000;

// A published take whose point of view belongs to the signed-in player.
struct PublishedPov {
    std::string review_id;
    std::string pov_id;
};

inline PublishedPov publish_one_take(FakeMorwick& fake) {
    fake.add_user({"tok", "u1", "Ana"});
    ApiClient api(fake.base_url(), std::string("tok"));
    auto created = create_session(api);
    if (!created) throw std::runtime_error(created.error().message());
    const std::string id = created->id;
    if (!start_session(api, id) || !stop_session(api, id) ||
        !publish_take(api, id, "Prise 1", std::nullopt))
        throw std::runtime_error("session road refused");
    auto session = get_session(api, id);
    if (!session) throw std::runtime_error(session.error().message());
    const Take& take = session->takes.at(0);
    return {*take.review_id, *take.uploads.at(0).pov_id};
}

inline fs::path write_file(const fs::path& path, std::uint64_t size) {
    std::mt19937_64 random(size);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : block) w = random();
        auto n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    return path;
}

inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one run sent back, with the back-off delays it asked for.
struct UploadRun {
    std::vector<event::UploadProgress> progress;
    std::optional<background::UploadFinished> finished;
    std::vector<milliseconds> delays;
    int wakes = 0;
    int other_events = 0;

    std::string error_text() const {
        return finished && !finished->result ? finished->result.error().message() : "";
    }
};

// A published take on a fake service whose grants point at `upload_url`; runs its uploads on
// the calling thread.
class Uploader {
  public:
    explicit Uploader(std::string upload_url) {
        fake_.set_upload_url(std::move(upload_url));
        pov_ = publish_one_take(fake_);
        auto dir =
            fs::temp_directory_path() / ("tus-upload-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(dir);
        dir_ = dir;
    }
    ~Uploader() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    FakeMorwick& fake() { return fake_; }
    // The monotonic clock of the runs (the real one when empty).
    std::function<recorder_support::Instant()> clock;
    const fs::path& dir() const { return dir_; }

    UploadUrl grant() {
        ApiClient api(fake_.base_url(), std::string("tok"));
        auto grant = get_upload_url(api, pov_.review_id, pov_.pov_id);
        if (!grant) throw std::runtime_error(grant.error().message());
        return *grant;
    }

    UploadJob job(fs::path file) const {
        return {pov_.review_id, pov_.pov_id, std::move(file), "Ana · élan"};
    }

    // `on_sleep` runs inside each back-off wait (a restart of the server, for one).
    UploadRun run(const UploadJob& job, UploadUrl grant, std::function<void()> on_sleep = {}) {
        UploadRun out;
        auto [event_tx, events] = recorder_support::unbounded_channel<CloudEvent>();
        auto [background_tx, background] = recorder_support::unbounded_channel<BackgroundResult>();
        UploadPacing pacing{[&](milliseconds d) {
                                out.delays.push_back(d);
                                if (on_sleep) on_sleep();
                            },
                            clock ? clock : [] { return recorder_support::now(); }};
        run_upload(
            std::move(event_tx), std::move(background_tx), std::move(grant), job,
            ApiClient(fake_.base_url(), std::string("tok")), [&] { ++out.wakes; },
            std::move(pacing));
        while (auto e = events.try_recv()) {
            if (auto* p = std::get_if<event::UploadProgress>(&*e))
                out.progress.push_back(*p);
            else
                ++out.other_events;
        }
        if (auto b = background.try_recv())
            out.finished = std::get<background::UploadFinished>(std::move(*b));
        return out;
    }

    std::size_t refresh_calls() const {
        return fake_
            .requests_to("POST",
                         "/reviews/" + pov_.review_id + "/povs/" + pov_.pov_id + "/refresh-video")
            .size();
    }

  private:
    FakeMorwick fake_;
    PublishedPov pov_;
    fs::path dir_;
};

}  // namespace recorder_cloud::upload_harness
