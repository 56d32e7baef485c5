// The recording being uploaded: opened once, read chunk by chunk at given offsets with pread,
// so that the file is never held whole in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "recorder_cloud/cloud_error.h"
#include "recorder_support/result.h"
#include "recorder_support/unique_fd.h"

namespace recorder_cloud {

class UploadSource {
  public:
    static recorder_support::Result<UploadSource, CloudError> open(
        const std::filesystem::path& path);
    UploadSource(UploadSource&&) noexcept = default;
    UploadSource& operator=(UploadSource&&) = delete;
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;

    // The length when it was opened.
    std::uint64_t size() const { return size_; }

    // Fills `out` whole from `offset`; the end of the file before that is an error.
    recorder_support::Status<CloudError> read_at(std::uint64_t offset, std::span<char> out) const;

  private:
    UploadSource(recorder_support::UniqueFd fd, std::uint64_t size)
        : fd_(std::move(fd)), size_(size) {}
    recorder_support::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

}  // namespace recorder_cloud
