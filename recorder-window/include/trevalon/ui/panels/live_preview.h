// The central picture of what the capture sees: the engine's newest preview copied into one
// GPU texture, scaled to fit, with its label, statistics line and frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "recorder_capture/records.h"
#include "recorder_support/clock.h"
#include "trevalon/ui/ground/texture.h"
#include "trevalon/ui/ground/worker_ports.h"

namespace trevalon::ui {

struct PreviewTexture {
    TextureApi* api = nullptr;
    ImTextureID texture_id = nullptr;
    std::uint32_t width = 0, height = 0;
    recorder_capture::PixelFormat format = recorder_capture::PixelFormat::Bgra;
    PreviewTexture() = default;
    PreviewTexture(const PreviewTexture&) = delete;
    PreviewTexture& operator=(const PreviewTexture&) = delete;
    ~PreviewTexture() {
        if (api && texture_id) api->free(texture_id);
    }
};

inline constexpr std::uint64_t kTakeRefreshNs = 125'000'000;

// What the preview reads and writes of the application.
struct PreviewFields {
    EnginePort* engine = nullptr;
    TextureApi* gpu = nullptr;
    bool window_active = true;
    std::unique_ptr<PreviewTexture>& preview;
    std::optional<recorder_support::Instant>& preview_fetched_at;
    std::uint64_t& preview_generation;
    bool& preview_paused_sent;  // what the engine was last told (it starts unpaused)
    const std::optional<std::string>& encoder_line;
};

void show_preview(const PreviewFields& view, bool take_in_progress);

// Whether the frame's buffer holds every byte the GPU will read.
bool preview_buffer_ok(const recorder_capture::VideoFrame& frame);

// The picture's rectangle in the area (2 px inset, aspect kept, sizes rounded down).
struct FitRect {
    float x, y, w, h;
};
FitRect fit_rect(float area_x, float area_y, float area_w, float area_h, std::uint32_t width,
                 std::uint32_t height);

// Takes the newest picture when due and copies it to the texture (re-created only on a new
// size or pixel order). True when a picture was taken.
bool fetch_preview(const PreviewFields& view, bool take_in_progress, recorder_support::Instant now);

}  // namespace trevalon::ui
