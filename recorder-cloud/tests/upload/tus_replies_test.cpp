// The upload body against a scripted tus server: the creation's "Location" forms and the chunk
// and probe replies that a real server never gives.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>

#include "tus_server/scripted_tus.h"
#include "upload_harness.h"

namespace recorder_cloud {
namespace {

using namespace upload_harness;
using tus_server::ScriptedReply;
using tus_server::ScriptedTus;
using PatchAnswer = ScriptedTus::PatchAnswer;

// Methods in the order the server received them, so that a test can compare the whole exchange as
// one list.
std::vector<std::string> methods_of(const ScriptedTus& tus) {
    std::vector<std::string> out;
    for (const auto& r : tus.requests()) out.push_back(r.method);
    return out;
}

TEST(TusReplies, EveryLocationFormReachesItsAddress) {
    struct Case {
        const char* what;
        // A function and not a string, because the absolute form needs the server's origin, known
        // only once the server exists.
        std::function<std::string(const ScriptedTus&)> location;
        std::string grant_path;  // the creation address's path on the server
        std::string patch_path;
    };
    // Relative forms are resolved with the creation address taken as a directory: "/files//" and
    // "u1" give "/files/u1", and an empty Location on "/files" gives "/files/". A form that starts
    // at the root drops the whole creation path, here "/a/b/files/".
    const Case cases[] = {
        {"absolute", [](const ScriptedTus& t) { return t.origin() + "/elsewhere/u1"; }, "/files/",
         "/elsewhere/u1"},
        {"from the root", [](const ScriptedTus&) { return "/up/u1"; }, "/a/b/files/", "/up/u1"},
        {"relative", [](const ScriptedTus&) { return "u1"; }, "/files//", "/files/u1"},
        {"empty", [](const ScriptedTus&) { return ""; }, "/files", "/files/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTus tus;
        tus.set_location(c.location(tus));
        Uploader uploader(tus.origin() + c.grant_path);
        UploadRun run = uploader.run(uploader.job(write_file(uploader.dir() / "match.mp4", 1000)),
                                     uploader.grant());

        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(run.finished->result) << run.error_text();
        auto seen = tus.requests();
        // One creation and one chunk, as 1000 bytes fit in a single PATCH. The check is fatal
        // because both entries are indexed below.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].path, c.grant_path);
        EXPECT_EQ(seen[1].method, "PATCH");
        EXPECT_EQ(seen[1].path, c.patch_path);
        EXPECT_EQ(seen[1].body_bytes, 1000u);
    }
}

// A missing header, a non-ASCII byte and a blank all end in the same error. The upload stops after
// its POST, with no progress reported and no refresh asked for.
TEST(TusReplies, CreationWithoutAUsableLocationFails) {
    const std::optional<std::string> locations[] = {std::nullopt, "/files/\xc3\xa9", "/files/a b"};
    for (const auto& location : locations) {
        SCOPED_TRACE(location.value_or("(none)"));
        ScriptedTus tus;
        tus.set_location(location);
        Uploader uploader(tus.files_url());
        UploadRun run = uploader.run(uploader.job(write_file(uploader.dir() / "match.mp4", 1000)),
                                     uploader.grant());

        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.error_text(), "upload : pas d'en-tête Location");
        EXPECT_EQ(methods_of(tus), std::vector<std::string>{"POST"});
        EXPECT_TRUE(run.progress.empty());
        EXPECT_EQ(uploader.refresh_calls(), 0u);
    }
}

// The file holds 20,000,000 bytes and a full chunk 8,388,608, so an undisturbed upload starts its
// chunks at 0, 8388608 and 16777216. Each case bends the server's replies and checks the offsets
// that follow.
TEST(TusReplies, ChunkRepliesDecideWhereTheNextChunkStarts) {
    struct Case {
        const char* what;
        // Called with the index of the PATCH, its offset and its length. The answer pairs the
        // reply, a status and an Upload-Offset, with the number of bytes the server holds
        // afterwards.
        std::function<PatchAnswer(int, std::uint64_t, std::uint64_t)> patch;
        std::function<ScriptedReply(std::uint64_t)> head;  // none: what the server holds
        std::vector<std::string> methods;
        std::vector<std::string> patch_offsets;
        std::string error;
        int refused = 0;  // warnings "morceau refusé, reprise"
        int refused_status = 0;
    };
    // The well-behaved answer: everything received is kept and confirmed. Some cases start from it
    // and change a single PATCH.
    auto held = [](std::uint64_t offset, std::uint64_t n) {
        return PatchAnswer{{204, std::to_string(offset + n)}, offset + n};
    };
    const Case cases[] = {
        {"204 without Upload-Offset",
         [](int, std::uint64_t o, std::uint64_t n) {
             // Without a confirmed offset, a 204 is taken to mean that the whole chunk arrived.
             return PatchAnswer{{204, {}}, o + n};
         },
         {},
         {"POST", "PATCH", "PATCH", "PATCH"},
         {"0", "8388608", "16777216"},
         ""},
        {"Upload-Offset not a number",
         [](int, std::uint64_t o, std::uint64_t n) {
             // A negative offset can't be used, so the upload goes on as if the header were
             // missing, without a probe.
             return PatchAnswer{{204, "-5"}, o + n};
         },
         {},
         {"POST", "PATCH", "PATCH", "PATCH"},
         {"0", "8388608", "16777216"},
         ""},
        {"Upload-Offset with a plus sign",
         [](int, std::uint64_t o, std::uint64_t n) {
             return PatchAnswer{{204, fmt::format("+{}", o + n)}, o + n};
         },
         {},
         {"POST", "PATCH", "PATCH", "PATCH"},
         {"0", "8388608", "16777216"},
         ""},
        {"offset beyond the file ends the loop",
         [](int, std::uint64_t, std::uint64_t) {
             // The confirmed offset is past the end of the file, so nothing is left to send. The
             // run succeeds, and the progress checks below require the reported count to stay at
             // the file's size.
             return PatchAnswer{{204, "30000000"}, 30000000};
         },
         {},
         {"POST", "PATCH"},
         {"0"},
         ""},
        {"200 instead of 204 is probed at once",
         [held](int i, std::uint64_t o, std::uint64_t n) {
             PatchAnswer a = held(o, n);
             // The bytes are kept but the status is not 204. The client trusts a HEAD instead,
             // learns 8388608 from it and goes on without sending the chunk again.
             if (i == 0) a.reply.status = 200;
             return a;
         },
         {},
         {"POST", "PATCH", "HEAD", "PATCH", "PATCH"},
         {"0", "8388608", "16777216"},
         "",
         1,
         200},
        {"a probe may move the offset back",
         [held](int i, std::uint64_t o, std::uint64_t n) {
             PatchAnswer a = held(o, n);
             // The second PATCH fails and the server falls back to 1000 bytes. The probe's answer
             // wins over the 8388608 confirmed earlier, so the next chunks start at 1000, 1000 +
             // 8388608 = 8389608 and 16778216.
             if (i == 1) a = {{500, {}}, 1000};
             return a;
         },
         {},
         {"POST", "PATCH", "PATCH", "HEAD", "PATCH", "PATCH", "PATCH"},
         {"0", "8388608", "1000", "8389608", "16778216"},
         "",
         1,
         500},
        {"no progress, unreadable probes: six refusals without waiting",
         [](int, std::uint64_t o, std::uint64_t) {
             return PatchAnswer{{500, {}}, o};
         },
         [](std::uint64_t) {
             // The probe succeeds but its offset can't be read, so the client stays at 0. Each
             // refusal is followed by a probe, the sixth included, and then the run gives up.
             return ScriptedReply{200, "x"};
         },
         {"POST", "PATCH", "HEAD", "PATCH", "HEAD", "PATCH", "HEAD", "PATCH", "HEAD", "PATCH",
          "HEAD", "PATCH", "HEAD"},
         {"0", "0", "0", "0", "0", "0"},
         "upload : trop d'échecs consécutifs",
         6,
         500},
        {"204 confirming no progress counts as a failure",
         [](int, std::uint64_t o, std::uint64_t) {
             // The reply is a valid 204, so there is no probe, but the offset hasn't moved. Six
             // such replies in a row end the run just as refusals do.
             return PatchAnswer{{204, std::to_string(o)}, o};
         },
         {},
         {"POST", "PATCH", "PATCH", "PATCH", "PATCH", "PATCH", "PATCH"},
         {"0", "0", "0", "0", "0", "0"},
         "upload : trop d'échecs consécutifs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTus tus;
        tus.on_patch(c.patch);
        if (c.head) tus.on_head(c.head);
        Uploader uploader(tus.files_url());
        UploadRun run =
            uploader.run(uploader.job(write_file(uploader.dir() / "match.mp4", kTwentyMillion)),
                         uploader.grant());

        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.error_text(), c.error);
        // The server answered every request here. Waiting is kept for broken connections, so no
        // delay is expected even in the cases that fail.
        EXPECT_TRUE(run.delays.empty());
        EXPECT_EQ(methods_of(tus), c.methods);
        std::vector<std::string> offsets;
        for (const auto& r : tus.requests())
            if (r.method == "PATCH") offsets.push_back(r.upload_offset);
        EXPECT_EQ(offsets, c.patch_offsets);
        ASSERT_FALSE(run.progress.empty());
        for (const auto& p : run.progress) {
            EXPECT_LE(p.sent, p.total);
            EXPECT_EQ(p.total, kTwentyMillion);
        }
        if (c.error.empty()) {
            EXPECT_EQ(run.progress.back().sent, kTwentyMillion);
        }
        // The refresh follows a complete upload and is left out after a failure.
        EXPECT_EQ(uploader.refresh_calls(), c.error.empty() ? 1u : 0u);
    }
}

// A report needs more than 250 ms since the last one, except for the first and the final one. At
// 130 ms per chunk the first ends at 130, too early, and the second at 260, which is reported. At
// exactly 250 ms the first chunk is still held back; at 251 each chunk is reported.
TEST(TusReplies, ProgressAtMostEveryQuarterSecondPlusFirstAndLast) {
    struct Case {
        int ms_per_chunk;
        std::vector<std::uint64_t> sent;
    };
    const Case cases[] = {
        {100, {0, kTwentyMillion}},
        {130, {0, 16777216, kTwentyMillion}},
        {250, {0, 16777216, kTwentyMillion}},
        {251, {0, 8388608, 16777216, kTwentyMillion}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms_per_chunk);
        // Atomic because the server's callback writes it while the upload's clock reads it,
        // possibly on another thread.
        std::atomic<int> elapsed_ms{0};
        ScriptedTus tus;
        tus.on_patch([&](int, std::uint64_t o, std::uint64_t n) {
            // Time moves only when a chunk is answered, so the expected reports don't depend on
            // the speed of the machine.
            elapsed_ms += c.ms_per_chunk;
            return PatchAnswer{{204, std::to_string(o + n)}, o + n};
        });
        Uploader uploader(tus.files_url());
        const recorder_support::Instant start = recorder_support::now();
        uploader.clock = [&] { return start + std::chrono::milliseconds(elapsed_ms.load()); };
        UploadRun run =
            uploader.run(uploader.job(write_file(uploader.dir() / "match.mp4", kTwentyMillion)),
                         uploader.grant());

        ASSERT_TRUE(run.finished);
        std::vector<std::uint64_t> sent;
        for (const auto& p : run.progress) sent.push_back(p.sent);
        EXPECT_EQ(sent, c.sent);
        // One wake for each progress report and one more for the end of the run.
        EXPECT_EQ(run.wakes, static_cast<int>(run.progress.size()) + 1);
    }
}

}  // namespace
}  // namespace recorder_cloud
