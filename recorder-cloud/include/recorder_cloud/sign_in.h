// Browser sign-in: the loopback listener and PKCE values prepared on the cloud thread, and the
// "cloud-login" thread that waits for the browser's redirect and exchanges the code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/endpoints.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_support/channel.h"
#include "recorder_support/clock.h"
#include "recorder_support/unique_fd.h"

namespace recorder_cloud {

// A TCP socket listening on 127.0.0.1, closed when dropped.
class LoopbackListener {
  public:
    LoopbackListener() = default;
    LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

    int fd() const { return fd_.get(); }
    std::uint16_t port() const { return port_; }
    void close() { fd_.reset(); }

  private:
    recorder_support::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// One accepted connection of the listener, closed when dropped.
class AcceptedConnection {
  public:
    explicit AcceptedConnection(int fd) : fd_(fd) {}

    int fd() const { return fd_.get(); }
    void close() { fd_.reset(); }

  private:
    recorder_support::UniqueFd fd_;
};

// Ends a waiting sign-in from another thread (the worker's, on sign-out): its listener stops
// taking connections at once, so later ones are refused, and no code is exchanged after it.
class SignInCancel {
  public:
    void cancel();
    bool cancelled() const;

    // The listener that cancel() shuts down, from the wait's start until it closes it.
    void watch(int listener_fd);
    void unwatch();

  private:
    mutable std::mutex mutex_;
    int listener_fd_ = -1;
    bool cancelled_ = false;
};

struct PreparedSignIn {
    std::string verifier;
    std::string state;
    std::string authorize_url;
    LoopbackListener listener;
    std::shared_ptr<SignInCancel> cancel = std::make_shared<SignInCancel>();
};

CloudResult<PreparedSignIn> prepare_sign_in(const Endpoints& endpoints);

// The waits of a sign-in; tests shorten them or drive the clock themselves.
struct SignInTimings {
    recorder_support::Duration wait_limit = std::chrono::seconds(300);
    recorder_support::Duration poll_interval = std::chrono::milliseconds(100);
    // The whole time one connection gets to send its request line.
    std::chrono::milliseconds connection_limit{5000};
    std::function<recorder_support::Instant()> now = recorder_support::now;
    std::function<void(recorder_support::Duration)> sleep = [](recorder_support::Duration d) {
        std::this_thread::sleep_for(d);
    };
};

// At most this much of a request is read.
inline constexpr std::size_t kSignInRequestLimit = 8192;

// Waits for the redirect, answers the browser and exchanges the code on a client without
// token. The listener is closed when this returns, whatever the outcome.
CloudResult<TokenResponse> run_loopback_sign_in(PreparedSignIn prepared, const Endpoints& endpoints,
                                                const SignInTimings& timings = {});

// Writes the French page ("Connecté" or "Connexion annulée") and closes the connection.
void send_sign_in_page(AcceptedConnection connection, bool successful);

// Opens the address in the user's browser; Cancelled "navigateur : {}" when that fails.
CloudStatus open_in_browser(const std::string& url);

// Body of "cloud-login": waits for the redirect, exchanges the code, sends SignInFinished.
void run_sign_in_thread(PreparedSignIn prepared, Endpoints endpoints,
                        recorder_support::Sender<BackgroundResult> background_tx);
void run_sign_in_thread(PreparedSignIn prepared, Endpoints endpoints,
                        recorder_support::Sender<BackgroundResult> background_tx,
                        const SignInTimings& timings);

}  // namespace recorder_cloud
