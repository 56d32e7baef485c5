// A PulseAudio module loaded for as long as the object lives, such as a private null sink
// for a test that must not share the server's sinks with tests running beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recorder_support/result.h"

namespace platform::pulse {

class Context;

class ScopedModule {
  public:
    // Loads `name` with `arguments` ("sink_name=x rate=48000 ...") on the default server.
    static recorder_support::Result<ScopedModule, std::string> load(const std::string& name,
                                                                    const std::string& arguments);

    ScopedModule(ScopedModule&&) noexcept;
    ScopedModule& operator=(ScopedModule&&) = delete;
    ~ScopedModule();  // unloads this module, by its index

    std::uint32_t index() const { return index_; }

  private:
    static constexpr std::uint32_t kNoIndex = UINT32_MAX;  // PulseAudio's invalid index

    ScopedModule();
    std::unique_ptr<Context> context_;
    std::uint32_t index_ = kNoIndex;
};

// A name no other process or earlier call uses: "{prefix}_{pid}_{n}".
std::string unique_device_name(const std::string& prefix);

}  // namespace platform::pulse
