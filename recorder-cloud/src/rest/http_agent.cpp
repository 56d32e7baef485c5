// HttpAgent on libcurl. One easy handle per agent, reset for every call so that the open
// connection is reused while no setting leaks from one call to the next.
#include "recorder_cloud/http_agent.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "recorder_cloud/url_display.h"
#include "recorder_cloud/wire_reader.h"
#include "recorder_support/curl_url.h"

namespace recorder_cloud {
namespace {

using recorder_support::err;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Any control character but tab could split or smuggle a header line, CR and LF being only
// the best known.
bool has_forbidden_byte(std::string_view s) {
    for (unsigned char c : s) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// curl takes every proxy variable from the environment except HTTP_PROXY in upper case; the
// client honours it too, after http_proxy and before ALL_PROXY, as the other clients do.
std::optional<std::string> upper_case_http_proxy(std::string_view scheme) {
    if (scheme != "http" || std::getenv("http_proxy")) return std::nullopt;
    const char* proxy = std::getenv("HTTP_PROXY");
    if (!proxy || !*proxy) return std::nullopt;
    return std::string(proxy);
}

// What the callbacks gather during one call.
struct Transfer {
    ReplyBody mode = ReplyBody::Read;
    HttpReply reply;
    bool headers_done = false;
    bool stopped_on_purpose = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->reply.headers.clear();
        t->headers_done = false;
        t->reply.status = status_of_line(line);
    } else if (trim_blanks(line).empty()) {
        if (t->reply.status >= 200) {
            t->headers_done = true;
            // A reply whose body is not wanted ends here: a peer that sends its headers and
            // then stalls must not hold the call until its time limit.
            if (t->mode == ReplyBody::Skip ||
                (t->mode == ReplyBody::ReadExcept401 && t->reply.status == 401)) {
                t->stopped_on_purpose = true;
                return 0;
            }
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->reply.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                      std::string(trim_blanks(line.substr(colon + 1))));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->reply.body.size() + n >= kMaxReplyBytes) {
        t->stopped_on_purpose = true;
        t->reply.body_error = fmt::format("body too long: {} bytes or more", kMaxReplyBytes);
        return 0;
    }
    t->reply.body.append(data, n);
    return n;
}

}  // namespace

std::uint16_t status_of_line(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    std::string_view digits = line.substr(space + 1, 3);
    if (digits.size() != 3 || digits[0] < '1' || digits[0] > '9') return 0;
    std::uint16_t status = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
    }
    // A fourth character must end the number.
    std::string_view rest = line.substr(space + 4);
    if (!rest.empty() && rest[0] != ' ' && rest[0] != '\r' && rest[0] != '\n') return 0;
    return status;
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equals_ignore_case(k, name)) return v;
    }
    return std::nullopt;
}

struct HttpAgent::Handle {
    std::unique_ptr<CURL, EasyDeleter> easy;
};

HttpAgent::HttpAgent(std::chrono::milliseconds limit)
    : limit_(limit), handle_(std::make_unique<Handle>()) {}
HttpAgent::~HttpAgent() = default;
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;

HttpOutcome HttpAgent::send(const HttpRequest& request, ReplyBody body_mode) {
    for (const auto& [name, value] : request.headers) {
        if (has_forbidden_byte(name) || has_forbidden_byte(value))
            return err(fmt::format("valeur d'en-tête invalide : {}", name));
    }

    init_curl_once();
    if (!handle_) handle_ = std::make_unique<Handle>();
    if (!handle_->easy) handle_->easy.reset(curl_easy_init());
    CURL* h = handle_->easy.get();
    if (!h) return err(std::string("client HTTP indisponible"));
    curl_easy_reset(h);

    recorder_support::CurlUrl url;
    if (!url.handle()) return err(std::string("client HTTP indisponible"));
    // No scheme guessing: a relative or empty address fails instead of going out as http.
    if (CURLUcode uc = url.set(CURLUPART_URL, request.url); uc != CURLUE_OK)
        return err(fmt::format("URL invalide ({}) : {}", url_for_display(request.url),
                               curl_url_strerror(uc)));

    char error_text[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.mode = body_mode;

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_CURLU, url.handle());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
    // A proxy's answer to CONNECT is not the service's reply: kept from the callbacks, so that
    // a refused or broken tunnel ends as a failure before any reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (auto proxy = upper_case_http_proxy(url.get(CURLUPART_SCHEME).value_or("")))
        curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const std::string& method = request.method;
    bool sends_body = request.body.has_value() || method == "POST";
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (sends_body) {
        std::string_view body = request.body.value_or(std::string_view());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add = [&](const std::string& line) {
        if (curl_slist* longer = curl_slist_append(headers.get(), line.c_str())) {
            headers.release();
            headers.reset(longer);
        }
    };
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        has_content_type = has_content_type || equals_ignore_case(name, "Content-Type");
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl's own additions that the service must not see.
    add("Expect:");
    if (sends_body && !has_content_type) add("Content-Type:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(h);
    std::string failure = error_text[0] ? std::string(error_text) : curl_easy_strerror(rc);
    if (!transfer.headers_done) return err(failure);
    if (rc != CURLE_OK && !transfer.stopped_on_purpose && !transfer.reply.body_error)
        transfer.reply.body_error = failure;
    return std::move(transfer.reply);
}

}  // namespace recorder_cloud
