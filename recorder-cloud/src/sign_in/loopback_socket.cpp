// Sockets of the sign-in listener, all close-on-exec so that no browser started by the
// opener inherits them.
#include "sign_in/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "recorder_support/text.h"

namespace recorder_cloud {

using recorder_support::err;

// Opens the loopback listener of the sign-in and does the timed reading and writing on its
// connections. A connection is first given its time-outs by configure_connection, then
// read_request_line takes one line from it and write_all sends the answer. System failures while
// binding come back as errors built from errno, which must be read before another call changes it.
CloudError io_error_from_errno() {
    return CloudError::io(std::error_code(errno, std::system_category()));
}

CloudResult<LoopbackListener> bind_loopback_listener() {
    recorder_support::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return err(io_error_from_errno());
    const int fd = listener.get();
    auto fail = [] { return err(io_error_from_errno()); };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail();
    if (::listen(fd, SOMAXCONN) != 0) return fail();
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail();
    // Until release() the UniqueFd closes the socket on every early return; from here
    // LoopbackListener holds it.
    return LoopbackListener(listener.release(), ntohs(address.sin_port));
}

bool configure_connection(int fd, std::chrono::milliseconds limit) {
    int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK is cleared because the socket time-outs set below only act on blocking calls.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
    // 1500 ms becomes 1 s and 500000 µs. A limit of 0 would mean no time-out at all.
    timeout.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

std::optional<std::string> read_request_line(int fd, std::chrono::milliseconds limit,
                                             std::size_t max_bytes) {
    using std::chrono::steady_clock;
    const auto end = steady_clock::now() + limit;
    std::string bytes;
    char chunk[4096];
    // One byte beyond the limit is read: a line of exactly `max_bytes` may still end there.
    for (;;) {
        std::size_t line_end = bytes.find('\n');
        // With max_bytes = 8 a line feed at index 7 is accepted; at index 8 the nine bytes held
        // exceed the limit and the line is refused.
        if (line_end != std::string::npos && line_end < max_bytes) {
            bytes.resize(line_end + 1);
            break;
        }
        if (bytes.size() > max_bytes) return std::nullopt;
        // Rounded up so that a remainder under 1 ms still waits instead of counting as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd readable{fd, POLLIN, 0};
        int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        // At least 1 here, since longer input has already returned; a room of 0 would make recv
        // return 0, which reads as end of stream.
        std::size_t room = std::min(sizeof chunk, max_bytes + 1 - bytes.size());
        ssize_t n = ::recv(fd, chunk, room, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;  // end of the stream: the line is what came
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    if (!recorder_support::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace recorder_cloud
