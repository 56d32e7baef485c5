// Loading and unloading one PulseAudio module by index.
#include "platform/pulse/scoped_module.h"

#include <unistd.h>

#include <atomic>

#include "context.h"

namespace platform::pulse {

using recorder_support::err;

// Ties one PulseAudio module to an object's lifetime. Loading opens a connection, sends the
// request and keeps both the connection and the index the server answered with; destruction sends
// the unload through that same connection. An object without a context or an index unloads
// nothing.
ScopedModule::ScopedModule() = default;
ScopedModule::ScopedModule(ScopedModule&&) noexcept = default;

recorder_support::Result<ScopedModule, std::string> ScopedModule::load(
    const std::string& name, const std::string& arguments) {
    static_assert(kNoIndex == PA_INVALID_INDEX);
    auto context = Context::connect("trevalon", kConnectTimeout, "pulse-module");
    if (!context) return err(std::move(context).error());
    ScopedModule module;
    module.context_ = std::move(*context);
    std::uint32_t index = PA_INVALID_INDEX;
    // The callback writes into a local of this frame, so run_operation must not return before it
    // has run.
    auto done = module.context_->run_operation([&](pa_context* c) {
        return pa_context_load_module(
            c, name.c_str(), arguments.c_str(),
            [](pa_context*, std::uint32_t i, void* data) {
                *static_cast<std::uint32_t*>(data) = i;
            },
            &index);
    });
    if (!done) return err(std::move(done).error());
    // A refused load still completes as an operation; only the index tells the two apart.
    if (index == PA_INVALID_INDEX)
        return err("module refusé : " + module.context_->last_error_text());
    module.index_ = index;
    return module;
}

ScopedModule::~ScopedModule() {
    if (!context_ || index_ == kNoIndex) return;
    (void)context_->run_operation(
        [&](pa_context* c) { return pa_context_unload_module(c, index_, nullptr, nullptr); });
}

std::string unique_device_name(const std::string& prefix) {
    // One counter serves all prefixes: in process 42 the first call with "a" gives "a_42_0", a
    // following one with "b" gives "b_42_1".
    static std::atomic<unsigned> counter{0};
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

}  // namespace platform::pulse
