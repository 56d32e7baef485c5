// How the chosen sources follow a new source list, and where recordings go by default.
#pragma once

#include <filesystem>
#include <optional>

#include "recorder_capture/records.h"
#include "recorder_capture/source_list.h"

namespace trevalon {

struct SourceSelection {
    std::optional<recorder_capture::CaptureSource> video;
    std::optional<recorder_capture::AudioDeviceId> microphone;
    std::optional<recorder_capture::AudioDeviceId> system_output;
};

// A listed video source stays, else the first listed one (none when the list is empty);
// an empty audio choice takes the default device, else the first; a chosen device stays.
void reconcile_selection(SourceSelection& selection, const recorder_capture::SourceList& list);

// HOME (else USERPROFILE) with "Videos", else "Movies", else the temporary folder.
std::filesystem::path default_output_dir();

}  // namespace trevalon
