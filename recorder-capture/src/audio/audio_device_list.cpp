// list_audio_devices over PulseAudio, and the "{host}:{device}" form of audio device ids.
#include <fmt/format.h>

#include "platform/pulse/device_list.h"
#include "recorder_capture/source_list.h"
#include "recorder_support/log.h"

namespace recorder_capture {

namespace pulse = platform::pulse;

namespace {

constexpr const char* kLogTarget = "recorder_capture::audio::device";

// When the server names no default, no entry is marked as one.
AudioDeviceInfo device_info(const pulse::DeviceEntry& entry, AudioSourceKind kind,
                            const std::optional<std::string>& default_name) {
    return {make_audio_device_id(entry.name), entry.description, kind,
            default_name.has_value() && *default_name == entry.name};
}

// Folds only A to Z, so the result doesn't depend on the locale and other bytes must match
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// audio_device_part undoes this. The device name is not escaped, which works because the id is
// split at its first colon only.
AudioDeviceId make_audio_device_id(std::string_view device) {
    return AudioDeviceId{fmt::format("{}:{}", kAudioHostName, device)};
}

// Returns what follows the first colon, so a device called "a:b" survives the round trip. An id
// with no colon or with another host is answered with AudioDeviceNotFound carrying the full id.
recorder_support::Result<std::string, CaptureError> audio_device_part(const AudioDeviceId& id) {
    const std::size_t colon = id.text.find(':');
    if (colon == std::string::npos || !ascii_iequals(id.text.substr(0, colon), kAudioHostName))
        return recorder_support::err(CaptureError{CaptureError::AudioDeviceNotFound{id.text}});
    return id.text.substr(colon + 1);
}

// Reports problems only in the log and returns what could be read, so an empty list can mean
// either no devices or a failed listing.
AudioDeviceLists list_audio_devices() {
    AudioDeviceLists lists;
    auto listing = pulse::list_devices();
    // When the whole listing fails, both directions are lost, hence one warning for inputs and one
    // for outputs before the empty lists are returned.
    if (!listing) {
        recorder_support::log::warn(
            kLogTarget, fmt::format("énumération des entrées audio : {}", listing.error()));
        recorder_support::log::warn(
            kLogTarget, fmt::format("énumération des sorties audio : {}", listing.error()));
        return lists;
    }
    const pulse::ServerDefaults& defaults = listing->defaults;

    // Sources and sinks carry separate errors: if the sources can't be read, the outputs are still
    // listed, and the other way round.
    if (listing->sources) {
        // The listing leaves sinks' monitors out: each output is listed once, as a sink.
        for (const auto& s : *listing->sources)
            lists.microphones.push_back(
                device_info(s, AudioSourceKind::Microphone, defaults.source));
    } else {
        recorder_support::log::warn(kLogTarget, fmt::format("énumération des entrées audio : {}",
                                                            listing->sources.error()));
    }

    // Each sink is compared with the default sink, as the sources are with the default source, so
    // each list has its own default mark.
    if (listing->sinks) {
        for (const auto& s : *listing->sinks)
            lists.system_outputs.push_back(device_info(s, AudioSourceKind::System, defaults.sink));
    } else {
        recorder_support::log::warn(
            kLogTarget, fmt::format("énumération des sorties audio : {}", listing->sinks.error()));
    }
    return lists;
}

}  // namespace recorder_capture
