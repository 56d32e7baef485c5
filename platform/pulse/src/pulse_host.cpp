// The audio host over PulseAudio: sources are inputs, sinks are outputs read through their
// monitor source. Each lookup makes a short connection; each stream keeps its own.
#include <optional>

#include "context.h"
#include "platform/pulse/audio_host.h"
#include "pulse_formats.h"
#include "record_stream.h"

namespace platform::pulse {

using recorder_support::err;

namespace {

// Answers device lookups and opens capture streams, asking the server afresh each time. One query
// function connects, fetches a single source or sink by name and disconnects; the other lookups
// build on it. Nothing is cached, so a device found by one call may be gone at the next, and
// callers handle an empty result separately from a failed query. Building a stream joins a fresh
// lookup with the caller's config and hands both to RecordStream.
struct EndpointFacts {
    pa_sample_spec sample_spec{};
    pa_channel_map map{};
    std::string monitor_source;  // sinks only
};

// The name comes from PulseAudio's own format value, so it still tells formats apart when they all
// map to Other.
DeviceConfig config_of(const EndpointFacts& facts) {
    return DeviceConfig{static_cast<std::uint16_t>(facts.sample_spec.channels),
                        facts.sample_spec.rate, from_pulse(facts.sample_spec.format),
                        device_format_name(facts.sample_spec.format)};
}

// Inverse of from_pulse for the formats that have a single PulseAudio counterpart. I24 covers two
// layouts and gives nothing, so a 24-bit device can report its config but build_input_stream
// refuses it.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8:
            return PA_SAMPLE_U8;
        case SampleFormat::I16:
            return PA_SAMPLE_S16NE;
        case SampleFormat::I32:
            return PA_SAMPLE_S32NE;
        case SampleFormat::F32:
            return PA_SAMPLE_FLOAT32NE;
        default:
            return std::nullopt;
    }
}

class PulseHost final : public AudioHost {
  public:
    std::string_view name() const override { return "pulse"; }

    recorder_support::Result<std::optional<AudioDevice>, std::string> find_device(
        std::string_view id) override {
        // Sources are asked first, so a source wins when a sink has the same name. An unknown id
        // costs two connections, one for each direction.
        auto source = query(std::string(id), DeviceDirection::Input);
        if (!source) return err(std::move(source).error());
        if (*source)
            return std::optional<AudioDevice>(AudioDevice{std::string(id), DeviceDirection::Input});
        auto sink = query(std::string(id), DeviceDirection::Output);
        if (!sink) return err(std::move(sink).error());
        if (*sink)
            return std::optional<AudioDevice>(
                AudioDevice{std::string(id), DeviceDirection::Output});
        return std::optional<AudioDevice>();
    }

    recorder_support::Result<DeviceConfig, std::string> default_input_config(
        const AudioDevice& device) override {
        // Checked before the query, so a wrong direction gives this fixed text even when the
        // server is down.
        if (device.direction != DeviceDirection::Input) return err(std::string(kNoInputText));
        return config_for(device);
    }

    recorder_support::Result<DeviceConfig, std::string> default_output_config(
        const AudioDevice& device) override {
        if (device.direction != DeviceDirection::Output) return err(std::string(kNoOutputText));
        return config_for(device);
    }

    recorder_support::Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const AudioDevice& device, const DeviceConfig& config, PacketCallback on_packet,
        StreamErrorCallback on_error) override {
        // Refused before any connection is made.
        auto format = pulse_format(config.format);
        if (!format) return err(std::string("format non pris en charge par PulseAudio"));
        // The config may have been read a while ago. This lookup confirms that the device still
        // exists and supplies its channel map and, for a sink, the monitor's name.
        auto facts = query(device.id, device.direction);
        if (!facts) return err(std::move(facts).error());
        if (!*facts) return err(std::string("périphérique disparu"));

        pa_sample_spec sample_spec{*format, config.sample_rate,
                                   static_cast<std::uint8_t>(config.channels)};
        pa_channel_map map = (*facts)->map;
        // PulseAudio refuses a stream whose map and sample spec disagree on the channel count. The
        // device's own map is kept when the counts match; 6 channels asked of a device with a
        // 2-channel map get a default 6-channel map instead.
        if (map.channels != sample_spec.channels)
            pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
        if (!pa_sample_spec_valid(&sample_spec)) return err(std::string("format de flux invalide"));

        // A sink cannot be recorded directly, so its monitor source is opened. The reference
        // points into `device` or `facts`, and both outlive the call to open.
        const std::string& source =
            device.direction == DeviceDirection::Input ? device.id : (*facts)->monitor_source;
        auto stream =
            RecordStream::open(source, sample_spec, map, std::move(on_packet), std::move(on_error));
        if (!stream) return err(std::move(stream).error());
        return std::unique_ptr<InputStream>(std::move(*stream));
    }

  private:
    recorder_support::Result<DeviceConfig, std::string> config_for(const AudioDevice& device) {
        auto facts = query(device.id, device.direction);
        if (!facts) return err(std::move(facts).error());
        // The outer result tells whether the server could be asked, the inner optional whether the
        // device exists.
        if (!*facts) return err(std::string("périphérique disparu"));
        return config_of(**facts);
    }

    // The facts of the source (Input) or sink (Output) of that name, nothing if none.
    recorder_support::Result<std::optional<EndpointFacts>, std::string> query(
        const std::string& name, DeviceDirection direction) {
        auto context = Context::connect("trevalon", kConnectTimeout, "audio-lookup");
        if (!context) return err(std::move(context).error());
        std::optional<EndpointFacts> found;
        // For an unknown name the server's error reaches the callback as a negative eol, yet the
        // operation ends as done. `found` then stays empty, which is how a missing device differs
        // from a failed request.
        auto done = (*context)->run_operation([&](pa_context* c) -> pa_operation* {
            if (direction == DeviceDirection::Input) {
                return pa_context_get_source_info_by_name(
                    c, name.c_str(),
                    [](pa_context*, const pa_source_info* info, int eol, void* data) {
                        // The spec and map are copied because `info` is valid only during the
                        // callback. The lambda captures nothing, as it must convert to a C
                        // function pointer, so `found` travels as userdata.
                        if (eol == 0 && info != nullptr)
                            static_cast<std::optional<EndpointFacts>*>(data)->emplace(
                                EndpointFacts{info->sample_spec, info->channel_map, {}});
                    },
                    &found);
            }
            return pa_context_get_sink_info_by_name(
                c, name.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                    // The final call with a non-zero eol carries no sink and must not overwrite
                    // what was found. A null monitor name is stored as an empty string.
                    if (eol == 0 && info != nullptr)
                        static_cast<std::optional<EndpointFacts>*>(data)->emplace(EndpointFacts{
                            info->sample_spec, info->channel_map,
                            info->monitor_source_name ? info->monitor_source_name : ""});
                },
                &found);
        });
        // Covers a refused request, a timeout and a cancelled operation; `found` is meaningful
        // only past this point.
        if (!done) return err(std::move(done).error());
        return found;
    }
};

}  // namespace

// Each call creates a new host. PulseHost has no data members, so separate hosts share nothing and
// behave alike.
std::shared_ptr<AudioHost> pulse_host() {
    return std::make_shared<PulseHost>();
}

}  // namespace platform::pulse
