// A blocking HTTP/1.1 client on libcurl: certificate and host verification, no redirects,
// proxies from the environment, one time limit for the whole call, 4xx/5xx as ordinary replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recorder_support/result.h"

namespace recorder_cloud {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // GET, POST, DELETE, PATCH, HEAD
    std::string url;
    HttpHeaders headers;
    // Sent as the request body when present (also when empty).
    std::optional<std::string_view> body;
};

enum class ReplyBody {
    Read,           // keep the body, refusing one of kMaxReplyBytes or more
    ReadExcept401,  // as Read, but a 401 ends at its headers: its body tells nothing more
    Skip,           // end at the headers, without waiting for a body
};

struct HttpReply {
    std::uint16_t status = 0;
    HttpHeaders headers;
    std::string body;
    // Why the body could not be read whole (too long, cut, time limit) after the status arrived.
    std::optional<std::string> body_error;

    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

// The status of a status line ("HTTP/1.1 204 No Content"): the three digits after its first
// blank, or 0 when they are not three digits from 100 to 999.
std::uint16_t status_of_line(std::string_view line);

// Either a reply, or the client's text of the failure before any reply arrived.
using HttpOutcome = recorder_support::Result<HttpReply, std::string>;

class HttpAgent {
  public:
    explicit HttpAgent(std::chrono::milliseconds limit);
    ~HttpAgent();
    HttpAgent(HttpAgent&&) noexcept;
    HttpAgent& operator=(HttpAgent&&) noexcept;

    // A header name or value holding a control character (0x00-0x1F but tab, or 0x7F) is
    // refused before anything is sent.
    HttpOutcome send(const HttpRequest& request, ReplyBody body = ReplyBody::Read);

    std::chrono::milliseconds limit() const { return limit_; }

  private:
    struct Handle;
    std::chrono::milliseconds limit_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace recorder_cloud
