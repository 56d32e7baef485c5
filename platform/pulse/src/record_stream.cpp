// Record stream on a PulseAudio source: connect corked, uncork to play, peek/drop on read.
#include "record_stream.h"

#include <fmt/format.h>

namespace platform::pulse {

using recorder_support::err;
using recorder_support::ok_unit;

namespace {
// Each packet wakes the stream's thread: 30 ms packets wake it a third less often than 20 ms
// ones and still arrive well inside the 80 ms the mix waits for its sound.
constexpr pa_usec_t kFragment = 30 * PA_USEC_PER_MSEC;
}  // namespace

recorder_support::Result<std::unique_ptr<RecordStream>, std::string> RecordStream::open(
    const std::string& source, const pa_sample_spec& sample_spec, const pa_channel_map& map,
    PacketCallback on_packet, StreamErrorCallback on_error) {
    auto context = Context::connect("trevalon", kConnectTimeout, "audio-stream");
    if (!context) return err(std::move(context).error());

    std::unique_ptr<RecordStream> self(new RecordStream());
    self->context_ = std::move(*context);
    self->on_packet_ = std::move(on_packet);
    self->on_error_ = std::move(on_error);

    auto lock = self->context_->lock();
    self->stream_ = pa_stream_new(self->context_->context(), "capture", &sample_spec, &map);
    if (self->stream_ == nullptr) return err(self->context_->last_error_text());
    pa_stream_set_state_callback(self->stream_, on_state, self.get());
    pa_stream_set_read_callback(self->stream_, on_read, self.get());

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &sample_spec));
    // DONT_MOVE: when the device goes away the stream fails rather than recording another one.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(self->stream_, source.c_str(), &attr, flags) < 0)
        return err(self->context_->last_error_text());

    bool settled = self->context_->wait_locked(
        [&] {
            auto state = pa_stream_get_state(self->stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kOperationTimeout);
    if (!settled) return err(std::string("pas de réponse du serveur"));
    if (pa_stream_get_state(self->stream_) != PA_STREAM_READY)
        return err(self->context_->last_error_text());
    self->ready_seen_ = true;
    return self;
}

RecordStream::~RecordStream() {
    if (stream_ != nullptr) {
        auto lock = context_->lock();
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    // The context's destructor stops the mainloop thread: no callback runs after this.
}

recorder_support::Status<std::string> RecordStream::play() {
    auto done = context_->run_operation(
        [&](pa_context*) { return pa_stream_cork(stream_, 0, nullptr, nullptr); });
    if (!done) return err(std::move(done).error());
    return ok_unit();
}

void RecordStream::on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    self->context_->signal();
    if (self->ready_seen_ && pa_stream_get_state(stream) == PA_STREAM_FAILED)
        self->report_failure(self->context_->last_error_text());
}

void RecordStream::on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<RecordStream*>(userdata);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            self->report_failure(self->context_->last_error_text());
            return;
        }
        if (bytes == 0) return;
        // A hole (no data, some bytes) is sound the server lost; it is skipped.
        if (data != nullptr) self->on_packet_(static_cast<const std::byte*>(data), bytes);
        pa_stream_drop(stream);
    }
}

void RecordStream::report_failure(const std::string& text) {
    if (failure_reported_) return;
    failure_reported_ = true;
    if (on_error_) on_error_(text);
}

}  // namespace platform::pulse
