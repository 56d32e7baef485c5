// Upload throughput and memory: the "cloud-upload" body sends a 256 MiB file to the local tus
// server, next to one `curl` PATCH of the whole file to a fresh upload on the same server, in
// the same run (rounds interleaved, best of each, as the machine may be busy). Ours is timed
// from its first progress event (the upload exists) to its last (every byte confirmed), the
// span that the curl PATCH covers; the whole run, with creation and refresh, is shown beside.
// Also the peak resident memory during our upload above the idle program. Prints the figures,
// then PASS when ours is at least 90 % of curl's throughput and the memory stays within
// 32 MiB, else FAIL (exit 1). BENCH_VERBOSE=1 adds the time before the first chunk and after
// the last.
//   upload_vs_curl [MiB] [rounds]     (defaults 256 and 5)
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/upload.h"
#include "recorder_support/thread.h"
#include "tus_server/tus_server.h"

namespace {

namespace fs = std::filesystem;
using namespace recorder_cloud;
using Clock = std::chrono::steady_clock;

constexpr double kMinShareOfCurl = 0.90;
constexpr long kMaxExtraKiB = 32 * 1024;

long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void write_random_file(const fs::path& path, std::uint64_t size) {
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : block) w = random();
        auto n = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

struct PublishedTake {
    std::string review_id, pov_id;
};

PublishedTake publish(ApiClient& api) {
    auto s = create_session(api);
    if (!s || !start_session(api, s->id) || !stop_session(api, s->id) ||
        !publish_take(api, s->id, "Banc d'essai", std::nullopt))
        throw std::runtime_error("session road refused");
    auto polled = get_session(api, s->id);
    const auto& take = polled->takes.at(0);
    return {*take.review_id, *take.uploads.at(0).pov_id};
}

// Seconds of one run of the upload thread, and the peak resident memory seen during it.
struct OurRound {
    double seconds = 0;           // the whole run: creation, chunks, refresh
    double transfer_seconds = 0;  // from the first progress event (sent 0) to the last
    long peak_kib = 0;
    bool ok = false;
};

OurRound our_upload(const UploadUrl& grant, const UploadJob& job, const std::string& api_base) {
    auto [event_tx, events] = recorder_support::unbounded_channel<CloudEvent>();
    auto [background_tx, background] = recorder_support::unbounded_channel<BackgroundResult>();
    std::atomic<bool> done{false};
    OurRound round;
    std::thread sampler([&] {
        while (!done) {
            round.peak_kib = std::max(round.peak_kib, resident_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto start = Clock::now();
    auto thread = recorder_support::spawn_named(
        "cloud-upload", [&, &event_tx = event_tx, &background_tx = background_tx] {
            run_upload(std::move(event_tx), std::move(background_tx), grant, job,
                       ApiClient(api_base, std::string("tok")), recorder_support::no_wake());
        });
    if (!thread) throw std::runtime_error("cannot start the upload thread");
    std::optional<Clock::time_point> first, last;
    while (auto e = events.recv()) {
        if (auto* p = std::get_if<event::UploadProgress>(&*e)) {
            if (p->sent == 0) first = Clock::now();
            if (p->sent == p->total) last = Clock::now();
        }
    }
    auto finished = background.recv();
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (first && last)
        round.transfer_seconds = std::chrono::duration<double>(*last - *first).count();
    if (first && last && std::getenv("BENCH_VERBOSE"))
        std::printf("  before the first chunk %.3f s, after the last %.3f s\n",
                    std::chrono::duration<double>(*first - start).count(),
                    round.seconds - std::chrono::duration<double>(*last - start).count());
    thread->join();
    done = true;
    sampler.join();
    if (finished) {
        const auto& f = std::get<background::UploadFinished>(*finished);
        round.ok = f.result.ok();
        if (!round.ok) std::fprintf(stderr, "upload: %s\n", f.result.error().message().c_str());
    }
    return round;
}

// One `curl -X PATCH -T file` of the whole file to a fresh upload; its seconds, or < 0.
double curl_upload(const UploadUrl& grant, const fs::path& file, std::uint64_t size) {
    HttpAgent agent(kUploadCallLimit);
    auto address = create_upload(agent, grant, size, "curl");
    if (!address) {
        std::fprintf(stderr, "curl round: %s\n", address.error().message().c_str());
        return -1;
    }
    std::vector<std::string> args = {"curl", "-sS",   "-o", "/dev/null",   "-w", "%{http_code}",
                                     "-X",   "PATCH", "-T", file.string(), "-H", "Expect:"};
    HttpRequest headers;
    add_upload_auth_headers(headers, grant);
    headers.headers.emplace_back("Upload-Offset", "0");
    headers.headers.emplace_back("Content-Type", "application/offset+octet-stream");
    for (const auto& [k, v] : headers.headers) {
        args.push_back("-H");
        args.push_back(k + ": " + v);
    }
    args.push_back(*address);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return -1;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execvp("curl", argv.data());
        _exit(127);
    }
    close(out[1]);
    char status[16] = {};
    ssize_t n = read(out[0], status, sizeof status - 1);
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (n <= 0 || std::string(status) != "204") {
        std::fprintf(stderr, "curl round: status %s\n", status);
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    const std::uint64_t size = mib << 20;

    tus_server::TusServer server;
    fake_morwick::FakeMorwick fake;
    fake.set_upload_url(server.files_url());
    fake.add_user({"tok", "u1", "Ana"});
    ApiClient api(fake.base_url(), std::string("tok"));
    PublishedTake take = publish(api);

    fs::path dir = fs::temp_directory_path() / ("upload-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "match.mp4";
    write_random_file(file, size);

    double best_ours = 1e9, best_ours_run = 1e9, best_curl = 1e9;
    long idle_kib = 0, peak_kib = 0, extra_kib = 0;
    bool all_ok = true;
    for (int r = 0; r < rounds; ++r) {
        auto grant = get_upload_url(api, take.review_id, take.pov_id);
        if (!grant) throw std::runtime_error(grant.error().message());
        double curl_seconds = curl_upload(*grant, file, size);
        all_ok = all_ok && curl_seconds > 0;
        if (curl_seconds > 0) best_curl = std::min(best_curl, curl_seconds);

        // The idle program of this round (a former round's buffer may stay in the heap).
        const long idle = resident_kib();
        OurRound ours =
            our_upload(*grant, {take.review_id, take.pov_id, file, "Ana"}, fake.base_url());
        all_ok = all_ok && ours.ok;
        best_ours = std::min(best_ours, ours.transfer_seconds);
        best_ours_run = std::min(best_ours_run, ours.seconds);
        if (ours.peak_kib - idle >= extra_kib) {
            extra_kib = ours.peak_kib - idle;
            idle_kib = idle;
            peak_kib = ours.peak_kib;
        }
        std::printf("round %d: ours %.3f s (whole run %.3f s), curl %.3f s\n", r + 1,
                    ours.transfer_seconds, ours.seconds, curl_seconds);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    const double mb = static_cast<double>(size) / (1 << 20);
    const double ours_rate = mb / best_ours, curl_rate = mb / best_curl;
    const double share = ours_rate / curl_rate;
    std::printf("file: %llu MiB, best of %d rounds\n", static_cast<unsigned long long>(mib),
                rounds);
    std::printf("ours: %.1f MiB/s (%.3f s of chunks, %.3f s with creation and refresh)\n",
                ours_rate, best_ours, best_ours_run);
    std::printf("curl: %.1f MiB/s (%.3f s, one PATCH)\n", curl_rate, best_curl);
    std::printf("ours/curl: %.1f %%\n", 100 * share);
    std::printf(
        "resident (worst round): idle %ld KiB, peak during upload %ld KiB, extra %.1f MiB\n",
        idle_kib, peak_kib, static_cast<double>(extra_kib) / 1024);
    bool pass = all_ok && share >= kMinShareOfCurl && extra_kib <= kMaxExtraKiB;
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
