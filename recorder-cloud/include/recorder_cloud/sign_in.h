// Browser sign-in: the loopback listener and PKCE values prepared on the cloud thread, and the
// "cloud-login" thread that waits for the browser's redirect and exchanges the code.
#pragma once

#include <cstdint>
#include <string>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/endpoints.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_support/channel.h"

namespace recorder_cloud {

// A TCP socket listening on 127.0.0.1, closed when dropped.
class LoopbackListener {
  public:
    LoopbackListener() = default;
    LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    LoopbackListener(LoopbackListener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
    LoopbackListener& operator=(LoopbackListener&& o) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { close(); }

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }
    void close();

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

struct PreparedSignIn {
    std::string verifier;
    std::string state;
    std::string authorize_url;
    LoopbackListener listener;
};

CloudResult<PreparedSignIn> prepare_sign_in(const Endpoints& endpoints);

// Opens the address in the user's browser; Cancelled "navigateur : {}" when that fails.
CloudStatus open_in_browser(const std::string& url);

// Body of "cloud-login": waits for the redirect, exchanges the code, sends SignInFinished.
void run_sign_in_thread(PreparedSignIn prepared, Endpoints endpoints,
                        recorder_support::Sender<BackgroundResult> background_tx);

}  // namespace recorder_cloud
