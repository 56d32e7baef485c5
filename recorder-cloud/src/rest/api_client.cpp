// ApiClient requests and the status rule.
#include "recorder_cloud/api_client.h"

#include <fmt/format.h>

#include "recorder_cloud/json_body.h"

namespace recorder_cloud {

using recorder_support::err;

ApiClient::ApiClient(std::string_view api_base, std::optional<std::string> token)
    : token_(std::move(token)), agent_(kApiCallLimit) {
    while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
    base_url_ = std::string(api_base);
}

HttpOutcome ApiClient::send(std::string_view method, std::string_view path_and_query,
                            const nlohmann::json* body, ReplyBody reply_body) {
    HttpRequest request;
    request.method = std::string(method);
    request.url = base_url_ + std::string(path_and_query);
    // Without a token the header is left out altogether, as the code exchange of a sign-in needs.
    if (token_) request.headers.emplace_back("Authorization", "Bearer " + *token_);
    // Declared outside the block because request.body only views it: the text must live until
    // agent_.send returns.
    std::string text;
    if (body) {
        text = to_compact_json(*body);
        request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        request.body = text;
    }
    return agent_.send(request, reply_body);
}

CloudError rejected_from(const HttpReply& reply) {
    std::string message = fmt::format("HTTP {}", reply.status);
    // A body that broke off or grew too long is not parsed. One that is not a readable ErrorBody,
    // or has no key, also leaves the "HTTP {}" text, so a rejection still has a message.
    if (!reply.body_error) {
        auto body = read_reply<ErrorBody>(reply.body);
        if (body && body->key) message = *body->key;
    }
    return CloudError::rejected(reply.status, std::move(message));
}

recorder_support::Status<CloudError> check_status(HttpOutcome&& outcome) {
    if (!outcome) return err(CloudError::unreachable(std::move(outcome).error()));
    std::uint16_t status = outcome->status;
    // Redirects are not followed by the agent, so a 302 falls through to Rejected.
    if (status >= 200 && status <= 299) return recorder_support::ok_unit();
    if (status == 401) return err(CloudError::not_signed_in());
    return err(CloudError::rejected(status, fmt::format("HTTP {}", status)));
}

recorder_support::Result<CaptureSession, CloudError> post_json(ApiClient& client,
                                                               std::string_view path,
                                                               const nlohmann::json& body) {
    return read_json_reply<CaptureSession>(
        client.send("POST", path, &body, ReplyBody::ReadExcept401));
}

recorder_support::Status<CloudError> post_empty(ApiClient& client, std::string_view path) {
    // A null body sends an empty POST without a Content-Type.
    return check_status(client.send("POST", path, nullptr, ReplyBody::Skip));
}

}  // namespace recorder_cloud
