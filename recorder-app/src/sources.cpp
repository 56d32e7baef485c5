/*
 * Supplies working defaults for recording: reconcile_selection fits a selection to the sources now
 * available, and default_output_dir picks an existing folder for the files, with the temporary
 * folder as the last resort.
 */
#include "trevalon/sources.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "recording_config/recording_config.h"

namespace trevalon {

namespace {

void fill_device(std::optional<recorder_capture::AudioDeviceId>& chosen,
                 const std::vector<recorder_capture::AudioDeviceInfo>& devices) {
    // Keeps a device already chosen even if the list lacks it, unlike the video source. Otherwise
    // the default device is taken, or the first one if none is marked.
    if (chosen || devices.empty()) return;
    auto it =
        std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.is_default; });
    chosen = (it != devices.end() ? *it : devices.front()).id;
}

bool is_folder(const std::filesystem::path& p) {
    // With an error code, a path that cannot be examined counts as no folder instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

}  // namespace

void reconcile_selection(SourceSelection& selection, const recorder_capture::SourceList& list) {
    const auto& videos = list.video_sources;
    bool still_listed =
        selection.video && std::any_of(videos.begin(), videos.end(),
                                       [&](const auto& v) { return v.source == *selection.video; });
    // A source that has gone is replaced by the first listed one, or cleared when the list is
    // empty.
    if (!still_listed) {
        selection.video =
            videos.empty() ? std::nullopt
                           : std::optional<recorder_capture::CaptureSource>(videos.front().source);
    }
    fill_device(selection.microphone, list.microphones);
    fill_device(selection.system_output, list.system_outputs);
}

std::filesystem::path default_output_dir() {
    // An empty value would make a relative "Videos" under whatever the current folder is.
    const char* home = std::getenv("HOME");
    if (!home || !*home) home = std::getenv("USERPROFILE");
    if (home && !*home) home = nullptr;
    if (home) {
        std::filesystem::path base(home);
        for (const char* name : {"Videos", "Movies"})
            if (is_folder(base / name)) return base / name;
    }
    return recording_config::RecordingConfig::system_temp_dir();
}

}  // namespace trevalon
