// What a local program may send to the sign-in listener: the request line read from a socket,
// its target and its query pairs.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fuzz_rules.h"
#include "recorder_cloud/sign_in.h"
#include "recorder_cloud/sign_in_request.h"
#include "recorder_support/text.h"
#include "sign_in/loopback_socket.h"

namespace {

using namespace recorder_cloud;

// Empty both when no socket pair can be made and when the reader gives no line.
std::optional<std::string> line_through_socket(std::string_view bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return std::nullopt;
    // One thread writes everything before it reads; the shutdown that follows gives the reader an
    // end of file, so input without a newline does not leave it waiting for more.
    write_all(fds[0], bytes);
    ::shutdown(fds[0], SHUT_WR);
    auto line = read_request_line(fds[1], std::chrono::seconds(5), kSignInRequestLimit);
    ::close(fds[0]);
    ::close(fds[1]);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Beyond what the socket holds unread, a write would wait for a reader.
    if (size > 64 * 1024) return 0;
    std::string_view bytes = fuzz::text_of(data, size);
    auto line = line_through_socket(bytes);
    const auto lf = bytes.find('\n');
    // The newline counts as part of the line: "GET /\nHost" has lf = 5 and gives the first 6
    // bytes. Without a newline, substr takes the whole input.
    const std::string_view first = bytes.substr(0, lf == std::string_view::npos ? lf : lf + 1);
    if (line) {
        FUZZ_RULE(*line == first && line->size() <= kSignInRequestLimit);
        FUZZ_RULE(recorder_support::is_valid_utf8(*line));
    } else if (first.size() <= kSignInRequestLimit) {
        // Within the limit, invalid UTF-8 is the one accepted reason for a refusal; a longer line
        // may be refused whatever it holds.
        FUZZ_RULE(!recorder_support::is_valid_utf8(first));
    }

    // After a refusal the raw bytes go on, so the target parser also meets overlong and invalid
    // text.
    std::string_view text = line ? std::string_view(*line) : bytes;
    if (auto target = request_target(text)) {
        FUZZ_RULE(!target->empty() && text.find(*target) != std::string_view::npos);
        auto question = target->find('?');
        auto pairs = parse_query_pairs(
            question == std::string_view::npos ? *target : target->substr(question + 1));
        for (const auto& [key, value] : pairs) FUZZ_RULE(recorder_support::is_valid_utf8(value));
        (void)first_value(pairs, "state");
    }
    FUZZ_RULE(recorder_support::is_valid_utf8(decode_query_value(bytes)));
    (void)url_for_log(bytes);
    return 0;
}
