// The socket work of the sign-in listener: binding on 127.0.0.1, reading a request line
// within a time limit, writing an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/sign_in.h"

namespace recorder_cloud {

CloudError io_error_from_errno();

// A listener on 127.0.0.1 at a port the system chooses.
CloudResult<LoopbackListener> bind_loopback_listener();

// Blocking mode and the receive time-out; false when the system refuses either.
bool configure_connection(int fd, std::chrono::milliseconds limit);

// Bytes up to and including the first line feed, or up to the end of the stream, within
// `limit` in all and at most `max_bytes`. Nothing on a read failure, the time limit, a longer
// line or a line that is not UTF-8.
std::optional<std::string> read_request_line(int fd, std::chrono::milliseconds limit,
                                             std::size_t max_bytes);

// Writes everything it can; failures are ignored (the browser may be gone).
void write_all(int fd, std::string_view bytes);

}  // namespace recorder_cloud
