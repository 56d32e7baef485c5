// The "cloud-upload" body against the real tus server (directly, or behind a proxy that cuts
// PATCH connections), with grants from the fake Morwick service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/log_recorder.h"
#include "tus_server/cutting_proxy.h"
#include "tus_server/tus_server.h"
#include "upload_harness.h"

namespace recorder_cloud {
namespace {

using namespace upload_harness;
using std::chrono::seconds;
using tus_server::CuttingProxy;
using tus_server::TusServer;

// The requests of one method, in the order the server saw them. Each is copied, so the result
// stays valid while the server takes in more.
std::vector<tus_server::SeenRequest> requests_of(const TusServer& server, std::string_view method) {
    std::vector<tus_server::SeenRequest> out;
    for (auto& r : server.requests())
        if (r.method == method) out.push_back(r);
    return out;
}

// The address of the upload that got the latest PATCH, or an empty string if there was none. The
// port is left out.
std::string last_patch_url(const TusServer& server) {
    auto patches = requests_of(server, "PATCH");
    return patches.empty() ? std::string() : "http://127.0.0.1" + patches.back().url;
}

// After a probe, the next chunk starts at the offset the server answered.
void expect_resumed_at_probed_offsets(const TusServer& server) {
    auto seen = server.requests();
    // Written as i + 1 < size because size - 1 would wrap around on an empty list. It also leaves
    // out a HEAD with nothing after it, as there is no next request to compare.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        if (seen[i].method != "HEAD") continue;
        // A fatal failure leaves this helper but not the test that called it. It guards the
        // dereference of the offset below.
        ASSERT_TRUE(seen[i].reply_offset)
            << "HEAD " << i << " answered " << seen[i].reply_status << " without offset";
        EXPECT_EQ(seen[i + 1].method, "PATCH");
        EXPECT_EQ(seen[i + 1].header("upload-offset"), std::to_string(*seen[i].reply_offset));
    }
}

// Reports start at 0, end at the total and never go down. Tests whose server loses bytes it had
// already confirmed can't use this.
void expect_progress_well_formed(const UploadRun& run, std::uint64_t total) {
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front().sent, 0u);
    EXPECT_EQ(run.progress.back().sent, total);
    for (std::size_t i = 0; i < run.progress.size(); ++i) {
        EXPECT_EQ(run.progress[i].total, total);
        EXPECT_LE(run.progress[i].sent, total);
        if (i > 0) {
            // Equal neighbours are allowed, since a retried chunk may report the same offset
            // again.
            EXPECT_GE(run.progress[i].sent, run.progress[i - 1].sent);
        }
    }
}

// The plain run that the other tests vary: one POST, three PATCHes, no delay, one refresh, and the
// stored bytes equal to the file.
TEST(TusUpload, TwentyMillionBytesInThreeChunksWithTheGrantOnEveryRequest) {
    TusServer server;
    Uploader uploader(server.files_url());
    fs::path file = write_file(uploader.dir() / "match.mp4", kTwentyMillion);
    UploadUrl grant = uploader.grant();
    UploadJob job = uploader.job(file);

    UploadRun run = uploader.run(job, grant);

    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(run.finished->result) << run.error_text();
    EXPECT_EQ(run.finished->job, job);
    EXPECT_TRUE(run.delays.empty());
    EXPECT_EQ(run.other_events, 0);
    expect_progress_well_formed(run, kTwentyMillion);
    // One wake per progress report, plus one for the end of the run.
    EXPECT_EQ(run.wakes, static_cast<int>(run.progress.size()) + 1);
    EXPECT_EQ(uploader.refresh_calls(), 1u);

    auto seen = server.requests();
    std::vector<std::string> methods;
    // The grant is checked on the PATCHes as well as on the POST, with the values of the grant
    // object handed to the run.
    for (const auto& r : seen) {
        methods.push_back(r.method);
        EXPECT_TRUE(r.accepted) << r.method << " " << r.url;
        EXPECT_EQ(r.header("tus-resumable"), "1.0.0");
        EXPECT_EQ(r.header("authorizationsignature"), grant.signature);
        EXPECT_EQ(r.header("authorizationexpire"), std::to_string(grant.expiration_timestamp));
        EXPECT_EQ(r.header("videoid"), grant.video_id);
        EXPECT_EQ(r.header("libraryid"), grant.library_id);
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"POST", "PATCH", "PATCH", "PATCH"}));
    EXPECT_EQ(seen[0].header("upload-length"), "20000000");
    std::vector<std::pair<std::string, std::string>> chunks;
    for (const auto& r : requests_of(server, "PATCH"))
        chunks.emplace_back(r.header("upload-offset"), r.header("content-length"));
    // The last chunk is what remains: 20,000,000 - 2 × 8,388,608 = 3,222,784 bytes.
    EXPECT_EQ(chunks, (std::vector<std::pair<std::string, std::string>>{
                          {"0", "8388608"}, {"8388608", "8388608"}, {"16777216", "3222784"}}));

    std::string address = last_patch_url(server);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 20 MB contents on a mismatch.
    EXPECT_TRUE(read_all(server.stored_file(address)) == read_all(file));
    auto metadata = server.stored_info(address).at("metadata");
    EXPECT_EQ(metadata.at("filetype"), "video/mp4");
    // tus sends metadata values in base64, so the middle dot and the accent have to come back
    // unchanged.
    EXPECT_EQ(metadata.at("title"), "Ana · élan");
}

// Cuts of PATCH connections (by index among the PATCHes the proxy sees) and what the run must
// have waited.
struct CutCase {
    const char* what;
    // Counted over all PATCHes, retries included: after a cut at 0, the retry is number 1.
    std::vector<int> cut_patches;
    // Bytes of the PATCH body let through before the cut. With 0 the server gains nothing and the
    // attempt counts as no progress.
    std::uint64_t cut_after;
    // The waits the run must ask for, in order. They double while nothing advances and fall back
    // to one second after progress.
    std::vector<milliseconds> delays;
};

TEST(TusUpload, ResumesFromTheServersOffsetAfterCutConnections) {
    // In the first case PATCHes 0, 2 and 4 are cut and 1, 3 and 5 go through. The server gains
    // bytes from each cut one, so each wait is one second. In the second, PATCHes 0 and 1 bring
    // nothing, so the second wait is two seconds, and then 2, 3 and 4 carry the file.
    const CutCase cases[] = {
        // Half a megabyte into each of the three chunks in turn: each cut is followed by progress.
        {"a cut inside each chunk", {0, 2, 4}, 500'000, {seconds(1), seconds(1), seconds(1)}},
        // Nothing of the body arrives twice in a row, then a chunk goes through.
        {"two cuts before any byte", {0, 1}, 0, {seconds(1), seconds(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TusServer server;
        CuttingProxy proxy(server.port());
        for (int index : c.cut_patches) proxy.cut_patch(index, c.cut_after);
        Uploader uploader(proxy.files_url());
        fs::path file = write_file(uploader.dir() / "match.mp4", kTwentyMillion);
        // Created before the run so that the warnings logged during it are caught.
        test_support::LogRecorder logs;

        UploadRun run = uploader.run(uploader.job(file), uploader.grant());

        ASSERT_TRUE(run.finished);
        ASSERT_TRUE(run.finished->result) << run.error_text();
        EXPECT_EQ(run.delays, c.delays);
        auto lines = logs.lines(recorder_support::log::Level::Warn);
        // One warning per cut. MatchesRegex has to match the whole line, so the reason in brackets
        // may vary but nothing else.
        ASSERT_EQ(lines.size(), c.cut_patches.size());
        for (const auto& line : lines)
            EXPECT_THAT(line, testing::MatchesRegex(
                                  "recorder_cloud::tus morceau interrompu \\(.+\\), reprise"));
        expect_progress_well_formed(run, kTwentyMillion);
        // Each cut leads to exactly one probe, and an undisturbed chunk to none.
        EXPECT_EQ(requests_of(server, "HEAD").size(), c.cut_patches.size());
        auto patches = requests_of(server, "PATCH");
        // Three chunks would do for the file, and each cut costs one more PATCH. The check is
        // fatal because the indexes below reach one past the last cut.
        ASSERT_EQ(patches.size(), 3 + c.cut_patches.size());
        for (int index : c.cut_patches) {
            // Zero stands for a request that was cut before the server had replied.
            EXPECT_EQ(patches[index].reply_status, 0);
            // With a cut after some bytes, the retry must start further on. With a cut at 0 it
            // starts at the same offset, so the comparison would fail.
            if (c.cut_after > 0) {
                EXPECT_GT(std::stoull(patches[index + 1].header("upload-offset")),
                          std::stoull(patches[index].header("upload-offset")));
            }
        }
        expect_resumed_at_probed_offsets(server);
        EXPECT_TRUE(read_all(server.stored_file(last_patch_url(server))) == read_all(file));
        EXPECT_EQ(uploader.refresh_calls(), 1u);
    }
}

// The first chunk is confirmed before the server is killed during the second. After the restart,
// the upload must go on from what the server still has on disk and not from the beginning.
TEST(TusUpload, SurvivesARestartOfTheServerMidChunk) {
    TusServer server;
    CuttingProxy proxy(server.port());
    // The server dies while the second chunk comes in, and is back for the probe.
    proxy.cut_patch(1, 3'000'000, [&] { server.kill(); });
    Uploader uploader(proxy.files_url());
    fs::path file = write_file(uploader.dir() / "match.mp4", kTwentyMillion);

    // The callback brings the server back in the course of the run. The single one-second delay
    // checked below shows that one failed attempt was enough.
    UploadRun run = uploader.run(uploader.job(file), uploader.grant(), [&] { server.start(); });

    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(run.finished->result) << run.error_text();
    EXPECT_EQ(run.delays, std::vector<milliseconds>{seconds(1)});
    expect_progress_well_formed(run, kTwentyMillion);
    // Three chunks and the cut one. The resumed chunk starts part of the way through the second,
    // but the rest still takes two PATCHes.
    EXPECT_GE(proxy.patches_seen(), 4);
    // The killed server may not have read the cut PATCH's head: count on the proxy's side.
    // What the server confirmed before it died is never sent again.
    auto patches = requests_of(server, "PATCH");
    ASSERT_GE(patches.size(), 3u);
    EXPECT_EQ(patches[0].header("upload-offset"), "0");
    // Only the first PATCH may start below 8388608, the end of the chunk confirmed before the
    // kill.
    for (std::size_t i = 1; i < patches.size(); ++i)
        EXPECT_GE(std::stoull(patches[i].header("upload-offset")), 8388608u);
    expect_resumed_at_probed_offsets(server);
    EXPECT_TRUE(read_all(server.stored_file(last_patch_url(server))) == read_all(file));
}

// The wait doubles from 1 to 16 seconds and stays there. The sixth failure in a row is also
// followed by a wait before the run gives up, hence six delays for six PATCHes.
TEST(TusUpload, BackOffThenGivesUpAfterSixAttemptsWithoutProgress) {
    struct Case {
        const char* what;
        std::vector<int> cut_patches;  // empty: every PATCH
        std::vector<milliseconds> delays;
        bool succeeds;
    };
    // In the second case PATCHes 0, 1 and 2 fail and wait 1, 2 and 4 seconds. PATCH 3 goes through
    // and resets the count, so the cut of PATCH 4 waits one second again.
    const Case cases[] = {
        {"six in a row",
         {},
         {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(16)},
         false},
        {"a chunk in between starts the back-off again",
         {0, 1, 2, 4},
         {seconds(1), seconds(2), seconds(4), seconds(1)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TusServer server;
        CuttingProxy proxy(server.port());
        // Cutting at 0 means no byte gets through, so no attempt can count as progress.
        if (c.cut_patches.empty()) proxy.cut_every_patch(0);
        for (int index : c.cut_patches) proxy.cut_patch(index, 0);
        Uploader uploader(proxy.files_url());
        fs::path file = write_file(uploader.dir() / "match.mp4", kTwentyMillion);

        UploadRun run = uploader.run(uploader.job(file), uploader.grant());

        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.delays, c.delays);
        if (c.succeeds) {
            EXPECT_TRUE(run.finished->result) << run.error_text();
            EXPECT_TRUE(read_all(server.stored_file(last_patch_url(server))) == read_all(file));
            EXPECT_EQ(uploader.refresh_calls(), 1u);
        } else {
            ASSERT_FALSE(run.finished->result);
            EXPECT_TRUE(run.finished->result.error().is<CloudError::Upload>());
            EXPECT_EQ(run.error_text(), "upload : trop d'échecs consécutifs");
            EXPECT_EQ(proxy.patches_seen(), 6);
            // Reports may be sent during the failing attempts, but none may claim bytes that the
            // server didn't confirm.
            for (const auto& p : run.progress) EXPECT_EQ(p.sent, 0u);
            EXPECT_EQ(uploader.refresh_calls(), 0u);
        }
    }
}

TEST(TusUpload, LocationForms) {
    struct Case {
        const char* upload_url;
        const char* location;
        const char* address;
    };
    // Besides the usual forms: "//host" takes over the scheme, ".." climbs one level, and the
    // query and fragment of the upload address are dropped while the Location's query stays. Extra
    // slashes after the scheme are folded and the scheme is lowered. Without a scheme there is no
    // root to start from, so "/abc" is appended to "no-scheme/files".
    const Case cases[] = {
        {"http://127.0.0.1:1/files/", "https://other.example/u/1", "https://other.example/u/1"},
        {"https://up.example/files/", "http://127.0.0.1:2/x", "http://127.0.0.1:2/x"},
        {"https://up.example:8443/a/b/files/", "/files/abc", "https://up.example:8443/files/abc"},
        {"https://up.example", "/files/abc", "https://up.example/files/abc"},
        {"no-scheme/files", "/abc", "no-scheme/files/abc"},
        {"https://up.example/files", "abc", "https://up.example/files/abc"},
        {"https://up.example/files///", "abc", "https://up.example/files/abc"},
        {"https://up.example/files/", "", "https://up.example/files/"},
        {"https://up.example/files", "HTTPS://other/x", "https://other/x"},
        {"https:///up.example/files/", "/files/abc", "https://up.example/files/abc"},
        {"https:///up.example/files/", "abc", "https://up.example/files/abc"},
        {"HTTPS://up.example/files", "abc", "https://up.example/files/abc"},
        {"https://up.example/files/", "//other.example/u1", "https://other.example/u1"},
        {"https://up.example/a/files/", "../u1", "https://up.example/a/u1"},
        {"https://up.example/files?x=1#f", "abc", "https://up.example/files/abc"},
        {"https://up.example/files/", "abc?v=2", "https://up.example/files/abc?v=2"},
        {"https://up.example/files/", "a\tb", "https://up.example/files/a\tb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_location(c.upload_url, c.location), c.address)
            << c.upload_url << " + " << c.location;
}

// The grant travels in headers on every request, so a Location must not move an https upload to
// another scheme. An http upload may go to http or https.
TEST(TusUpload, AnHttpsGrantNeverSendsItsHeadersToPlainHttp) {
    struct Case {
        const char* upload_url;
        const char* location;
        bool allowed;
    };
    const Case cases[] = {
        {"https://up.example/files/", "http://up.example/files/u1", false},
        {"https://up.example/files/", "https://other.example/u1", true},
        {"https://up.example/files/", "/files/u1", true},
        {"https://up.example/files/", "u1", true},
        {"http://127.0.0.1:1/files/", "http://127.0.0.1:1/files/u1", true},
        {"http://127.0.0.1:1/files/", "https://up.example/u1", true},
        {"HTTPS://up.example/files/", "http://up.example/files/u1", false},
        {"HtTpS://up.example/files/", "HTTP://up.example/files/u1", false},
        {"https:/up.example/files/", "http://up.example/files/u1", false},
        {"https:///up.example/files/", "http://up.example/files/u1", false},
        {"https://up.example/files/", "HTTPS://up.example/u1", true},
        {"https://up.example/files/", "ftp://up.example/u1", false},
        {"https://up.example/files/", "//other.example/u1", true},
    };
    // The Location is resolved first, because relative forms and "//host" have no scheme of their
    // own until then.
    for (const auto& c : cases)
        EXPECT_EQ(
            keeps_transport_security(c.upload_url, resolve_location(c.upload_url, c.location)),
            c.allowed)
            << c.upload_url << " + " << c.location;
}

// An empty file is complete as soon as it is created, so no PATCH follows the POST. What is left
// is the refresh, and its outcome becomes the outcome of the run.
TEST(TusUpload, EmptyFileSendsNoChunkAndTheRefreshDecides) {
    struct Case {
        const char* what;
        std::optional<int> refresh_status;  // scripted refresh reply; none: the normal 200
        std::string error;
    };
    const Case cases[] = {
        {"refresh accepted", std::nullopt, ""},
        {"refresh refused", 404, "refusé par Morwick (404) : HTTP 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TusServer server;
        Uploader uploader(server.files_url());
        fs::path file = write_file(uploader.dir() / "empty.mp4", 0);
        UploadJob job = uploader.job(file);
        // The reply is scripted for this job's own refresh path, so the upload itself runs as
        // usual and only the last step is refused.
        if (c.refresh_status) {
            fake_morwick::ScriptedReply reply;
            reply.status = *c.refresh_status;
            reply.body = "{}";
            uploader.fake().script(
                "POST", "/reviews/" + job.review_id + "/povs/" + job.pov_id + "/refresh-video",
                reply);
        }

        UploadRun run = uploader.run(job, uploader.grant());

        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.error_text(), c.error);
        // The first and the last report fall together, leaving a single one of 0 out of 0.
        ASSERT_EQ(run.progress.size(), 1u);
        EXPECT_EQ(run.progress[0].sent, 0u);
        EXPECT_EQ(run.progress[0].total, 0u);
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        // The creation announces the length 0 explicitly; tus needs either a length or a deferred
        // one.
        EXPECT_EQ(seen[0].header("upload-length"), "0");
        EXPECT_EQ(uploader.refresh_calls(), 1u);
    }
}

TEST(TusUpload, FailuresBeforeAnyChunkEndTheRunWithoutRefresh) {
    struct Case {
        const char* what;
        bool missing_file;
        // Changes the grant after it was issued, so that the rest of the set-up is the same as for
        // an upload that works.
        std::function<void(UploadUrl&)> spoil;
        // The exact text expected. When it is empty, only the kind of error is checked, because
        // the text depends on the system.
        std::string error;
        // Requests that reach the tus server. Zero shows that the run stopped on the client's side
        // or went to another address.
        std::size_t requests_seen;
    };
    // A header value with a line break or a NUL is rejected before sending, so the server sees
    // nothing. The wrong signature is well formed, so it does reach the server, which answers the
    // creation with 403. The NUL is built as std::string(1, '\0') because appending the literal
    // "\0" would add nothing.
    const Case cases[] = {
        {"missing file", true, [](UploadUrl&) {}, "fichier : No such file or directory", 0},
        {"line break in a grant header", false,
         [](UploadUrl& g) { g.signature += "\r\nX-Evil: 1"; },
         "Morwick injoignable : valeur d'en-tête invalide : AuthorizationSignature", 0},
        {"NUL in a grant header", false, [](UploadUrl& g) { g.video_id += std::string(1, '\0'); },
         "Morwick injoignable : valeur d'en-tête invalide : VideoId", 0},
        {"signature the server refuses", false, [](UploadUrl& g) { g.signature = "00"; },
         "upload : création refusée (403)", 1},
        {"server gone", false, [](UploadUrl& g) { g.upload_url = "http://127.0.0.1:9/files/"; }, "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TusServer server;
        Uploader uploader(server.files_url());
        fs::path file = uploader.dir() / "match.mp4";
        // The path is handed to the job in either case; leaving the file out is what makes opening
        // it fail.
        if (!c.missing_file) write_file(file, 1000);
        UploadUrl grant = uploader.grant();
        c.spoil(grant);

        UploadRun run = uploader.run(uploader.job(file), grant);

        ASSERT_TRUE(run.finished);
        ASSERT_FALSE(run.finished->result);
        if (c.error.empty())
            EXPECT_TRUE(run.finished->result.error().is<CloudError::Unreachable>());
        else
            EXPECT_EQ(run.error_text(), c.error);
        EXPECT_TRUE(run.progress.empty());
        EXPECT_EQ(server.requests().size(), c.requests_seen);
        EXPECT_EQ(uploader.refresh_calls(), 0u);
        // With no progress to report, the end of the run is the one thing that wakes the receiver.
        EXPECT_EQ(run.wakes, 1);
    }
}

}  // namespace
}  // namespace recorder_cloud
