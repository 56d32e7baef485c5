/*
 * Posts a body over HTTP with curl and sorts the reply into a delivery outcome. post drives the
 * transfer in rounds of perform and poll, checking the abort flag before each round, while wake
 * cuts a poll short from another thread. Reply headers pass through read_header, which notes the
 * wait asked for; post uses it only for status 429. The result starts as Failed, so the early
 * returns need not set it.
 */
#include "transport.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace recorder_reports {
namespace {

constexpr long kRequestLimitMs = 30000;
constexpr long kConnectLimitMs = 10000;
constexpr std::chrono::seconds kDefaultBackOff{60};
constexpr std::chrono::seconds kLongestBackOff{24 * 3600};

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Without a write callback curl would print the body to stdout. Returning the full size matters:
// any other count makes curl fail the transfer.
size_t discard_body(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The wait asked by Retry-After (seconds) or the first X-Sentry-Rate-Limits entry.
size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto* wait = static_cast<std::chrono::seconds*>(user);
    std::string_view line(data, size * count);
    auto take_number = [&](std::string_view prefix) {
        if (line.size() <= prefix.size()) return;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return;
        // The copy gives strtol the terminator that curl's header data lacks. strtol skips the
        // leading blank and stops at the first non-digit, so " 120:error:organization" gives 120;
        // a number too large for long saturates and is then cut to a day.
        std::string rest(line.substr(prefix.size()));
        char* end = nullptr;
        long seconds = std::strtol(rest.c_str(), &end, 10);
        // Beyond a day the wait would overflow the clock it is added to.
        if (end != rest.c_str() && seconds > 0)
            *wait = std::min(std::chrono::seconds(seconds), kLongestBackOff);
    };
    // The prefixes must be lower case, as only the received characters are folded. If both headers
    // come, the later one wins.
    take_number("retry-after:");
    take_number("x-sentry-rate-limits:");
    return size * count;
}

}  // namespace

Transport::Transport() : multi_(curl_multi_init()) {}

Transport::~Transport() {
    if (multi_) curl_multi_cleanup(multi_);
}

void Transport::wake() {
    if (multi_) curl_multi_wakeup(multi_);
}

Delivery Transport::post(const std::string& url, const std::string& auth, const std::string& body,
                         const std::atomic<bool>& abort) {
    Delivery result;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!multi_ || !easy) return result;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (std::string h :
         {std::string("Content-Type: application/x-sentry-envelope"), "X-Sentry-Auth: " + auth}) {
        // On failure the old list still belongs to headers. On success the returned head may be
        // that same list, so it is released before the reset, which would otherwise free it.
        curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
        if (!grown) return result;
        (void)headers.release();
        headers.reset(grown);
    }
    std::chrono::seconds wait{0};
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so body must stay unchanged until the transfer
    // ends. The explicit size also spares it a strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
    // Keeps curl from using signals for timeouts, which is unsuitable in a threaded program.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Reports are rare: no idle connection is left open between them.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &wait);

    if (curl_multi_add_handle(multi_, c) != CURLM_OK) return result;
    int running = 1;
    while (running > 0 && !abort.load()) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
        // Sleeps at most a second at a time. A wake sent just before the poll is not lost: it
        // makes the poll return at once.
        if (running > 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    CURLcode code = CURLE_OK;
    bool finished = false;
    int left = 0;
    // Read even after an abort, so a transfer that completed in the last round still counts.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
            finished = true;
            code = msg->data.result;
        }
    }
    // Detached before easy is destroyed, leaving the multi handle ready for the next post.
    curl_multi_remove_handle(multi_, c);
    if (!finished) {
        result.outcome = Delivery::Outcome::Aborted;
        return result;
    }
    if (code != CURLE_OK) return result;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    if (result.status >= 200 && result.status <= 299) {
        result.outcome = Delivery::Outcome::Delivered;
    } else if (result.status == 429) {
        result.outcome = Delivery::Outcome::RateLimited;
        result.retry_after = wait.count() > 0 ? wait : kDefaultBackOff;
    } else if (result.status >= 400 && result.status <= 499) {
        result.outcome = Delivery::Outcome::Dropped;
    }
    // Other statuses, such as 302 or 503, are still Failed here.
    return result;
}

}  // namespace recorder_reports
