// One POST of an envelope through a curl multi handle, so that the sending thread can be
// woken and the transfer abandoned at any moment.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>

namespace recorder_reports {

struct Delivery {
    enum class Outcome { Delivered, Dropped, Failed, RateLimited, Aborted };
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::chrono::seconds retry_after{0};
};

class Transport {
  public:
    Transport();
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Blocks until the reply, the time limit or `abort`.
    Delivery post(const std::string& url, const std::string& auth, const std::string& body,
                  const std::atomic<bool>& abort);
    // Makes a waiting post look at `abort` now; callable from any thread.
    void wake();

  private:
    CURLM* multi_;
};

}  // namespace recorder_reports
