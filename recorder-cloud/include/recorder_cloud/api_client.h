// ApiClient: the blocking client of the Morwick REST interface bound to one base URL and an
// optional bearer token, and the two rules that turn a reply into a result.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "recorder_cloud/cloud_error.h"
#include "recorder_cloud/http_agent.h"
#include "recorder_cloud/wire_reader.h"
#include "recorder_cloud/wire_records.h"
#include "recorder_support/result.h"

namespace recorder_cloud {

inline constexpr std::chrono::milliseconds kApiCallLimit{15000};

// One client per thread; never shared.
class ApiClient {
  public:
    // Trailing "/" are removed from the base; the token is kept unchanged.
    ApiClient(std::string_view api_base, std::optional<std::string> token);

    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& token() const { return token_; }
    void set_token(std::optional<std::string> token) { token_ = std::move(token); }

    // base_url followed by `path_and_query`, with "Authorization: Bearer …" when a token is
    // held and, for a JSON body, "Content-Type: application/json; charset=utf-8".
    HttpOutcome send(std::string_view method, std::string_view path_and_query,
                     const nlohmann::json* body, ReplyBody reply_body);

  private:
    std::string base_url_;
    std::optional<std::string> token_;
    HttpAgent agent_;
};

// A 2xx reply must hold the record T; 401 is NotSignedIn; another status is Rejected with
// the service's error key, else "HTTP {status}".
template <class T>
recorder_support::Result<T, CloudError> read_json_reply(HttpOutcome&& outcome);

// 2xx is success whatever the body; 401 is NotSignedIn; another status is Rejected "HTTP {}".
recorder_support::Status<CloudError> check_status(HttpOutcome&& outcome);

// POST of a JSON body answered with the session.
recorder_support::Result<CaptureSession, CloudError> post_json(ApiClient& client,
                                                               std::string_view path,
                                                               const nlohmann::json& body);
// POST without a body, answered by the status rule.
recorder_support::Status<CloudError> post_empty(ApiClient& client, std::string_view path);

// --- implementation of the template ---

CloudError rejected_from(const HttpReply& reply);

template <class T>
recorder_support::Result<T, CloudError> read_json_reply(HttpOutcome&& outcome) {
    using recorder_support::err;
    if (!outcome) return err(CloudError::unreachable(std::move(outcome).error()));
    HttpReply& reply = outcome.value();
    if (reply.status == 401) return err(CloudError::not_signed_in());
    if (reply.status < 200 || reply.status > 299) return err(rejected_from(reply));
    if (reply.body_error) return err(CloudError::unexpected_response(*reply.body_error));
    auto record = read_reply<T>(reply.body);
    if (!record) return err(CloudError::unexpected_response(std::move(record).error()));
    return std::move(record).value();
}

}  // namespace recorder_cloud
