// A PulseAudio record stream on one source, with its own connection and mainloop thread:
// packets and failures reach the callbacks on that thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "context.h"
#include "platform/pulse/audio_host.h"
#include "recorder_support/result.h"

namespace platform::pulse {

class RecordStream final : public InputStream {
  public:
    // Connects a corked stream to `source` in exactly the given format and waits until the
    // server accepted it. Fragments of about 10 ms are asked for: without an explicit
    // fragment size the server hands over sound in lumps of seconds.
    static recorder_support::Result<std::unique_ptr<RecordStream>, std::string> open(
        const std::string& source, const pa_sample_spec& sample_spec, const pa_channel_map& map,
        PacketCallback on_packet, StreamErrorCallback on_error);

    ~RecordStream() override;
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    recorder_support::Status<std::string> play() override;

  private:
    RecordStream() = default;
    static void on_state(pa_stream* stream, void* userdata);
    static void on_read(pa_stream* stream, std::size_t bytes, void* userdata);
    void report_failure(const std::string& text);

    std::unique_ptr<Context> context_;
    pa_stream* stream_ = nullptr;
    PacketCallback on_packet_;
    StreamErrorCallback on_error_;
    bool ready_seen_ = false;
    bool failure_reported_ = false;
};

}  // namespace platform::pulse
