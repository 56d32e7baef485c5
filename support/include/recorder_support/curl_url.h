// An owned libcurl URL handle: URLs are parsed, resolved and taken apart by curl, which knows
// their case, slashes, percent-encoding and user-info rules, never by slicing text.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_support {

class CurlUrl {
  public:
    CurlUrl() : handle_(curl_url()) {}
    CurlUrl(const CurlUrl& other)
        : handle_(other.handle_ ? curl_url_dup(other.handle_.get()) : nullptr) {}
    CurlUrl& operator=(const CurlUrl& other) {
        if (this != &other)
            handle_.reset(other.handle_ ? curl_url_dup(other.handle_.get()) : nullptr);
        return *this;
    }
    CurlUrl(CurlUrl&&) noexcept = default;
    CurlUrl& operator=(CurlUrl&&) noexcept = default;

    // An absolute URL (no scheme guessing); nothing when curl refuses it.
    static std::optional<CurlUrl> parse(std::string_view text, unsigned flags = 0) {
        CurlUrl url;
        if (url.set(CURLUPART_URL, text, flags) != CURLUE_OK) return std::nullopt;
        return url;
    }

    // One part. On a handle that holds a URL, CURLUPART_URL resolves `value` against it as a
    // reference. A value holding a NUL byte is refused: curl would read it only up to there.
    CURLUcode set(CURLUPart part, std::string_view value, unsigned flags = 0) {
        if (!handle_) return CURLUE_OUT_OF_MEMORY;
        if (value.find('\0') != std::string_view::npos) return CURLUE_MALFORMED_INPUT;
        return curl_url_set(handle_.get(), part, std::string(value).c_str(), flags);
    }
    CURLUcode clear(CURLUPart part) {
        if (!handle_) return CURLUE_OUT_OF_MEMORY;
        return curl_url_set(handle_.get(), part, nullptr, 0);
    }

    // Nothing when the part is absent.
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* value = nullptr;
        if (!handle_ || curl_url_get(handle_.get(), part, &value, flags) != CURLUE_OK || !value)
            return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    }

    // For CURLOPT_CURLU; null only when curl had no memory for it.
    CURLU* handle() const { return handle_.get(); }

  private:
    struct Deleter {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    std::unique_ptr<CURLU, Deleter> handle_;
};

}  // namespace recorder_support
