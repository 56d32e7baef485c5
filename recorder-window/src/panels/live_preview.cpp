/*
 * Shows the captured picture in the preview area. show_preview first updates the engine on whether
 * and how fast to feed the preview, then lets fetch_preview move the newest frame into a GPU
 * texture, and finally draws the picture with stripes around it and captions on top. The texture
 * lives in view.preview between calls, so the last picture stays when no new frame comes; until
 * the first one arrives a message takes its place.
 */
#include "trevalon/ui/panels/live_preview.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "recorder_support/log.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace log = recorder_support::log;
using recorder_capture::PixelFormat;
using recorder_capture::VideoFrame;

bool preview_buffer_ok(const VideoFrame& f) {
    // A zero height must be turned away here, because the size check below computes height - 1.
    if (!f.data || f.width == 0 || f.height == 0) return false;
    std::uint64_t row = std::uint64_t{f.width} * 4;
    // The GPU reads rows in whole pixels.
    if (f.stride < row || f.stride % 4 != 0) return false;
    // The last row may come without its padding: 2 by 3 pixels with a stride of 12 need 12 * 2 + 8
    // = 32 bytes, not 36.
    return f.data->size() >= f.stride * (f.height - 1) + row;
}

// Keeps the aspect ratio and centres the picture inside a margin of 2 pixels. For an area of 404
// by 304 at (0, 0) and a 200 by 100 image, the scale is min(400 / 200, 300 / 100) = 2, giving 400
// by 200 at (2, 52). The image's width and height must not be zero.
FitRect fit_rect(float x, float y, float w, float h, std::uint32_t width, std::uint32_t height) {
    float iw = std::max(w - 4, 0.0f), ih = std::max(h - 4, 0.0f);
    float scale = std::min(iw / static_cast<float>(width), ih / static_cast<float>(height));
    float sw = std::floor(static_cast<float>(width) * scale);
    float sh = std::floor(static_cast<float>(height) * scale);
    return {x + 2 + (iw - sw) / 2, y + 2 + (ih - sh) / 2, sw, sh};
}

// Returns true only when a new picture was uploaded; the other exits leave view.preview as it was.
bool fetch_preview(const PreviewFields& view, bool take, recorder_support::Instant now) {
    recorder_engine::PreviewSlot* slot = view.engine->preview_slot();
    if (slot == nullptr || !view.window_active) return false;
    auto interval = std::chrono::nanoseconds(take ? kTakeRefreshNs : 0);
    if (view.preview_fetched_at && now - *view.preview_fetched_at < interval) return false;
    auto latest = slot->latest(view.preview_generation);
    if (!latest) return false;
    // Stored before the frame is checked, so a rejected one also counts for the generation and the
    // refresh interval.
    view.preview_generation = latest->first;
    view.preview_fetched_at = now;
    VideoFrame frame = std::move(latest->second);
    if (!preview_buffer_ok(frame)) {
        log::debug("trevalon::preview",
                   fmt::format("image d'aperçu ignorée : {}×{}, pas {}, {} octets", frame.width,
                               frame.height, frame.stride, frame.data ? frame.data->size() : 0));
        return false;
    }
    bool bgra = frame.format == PixelFormat::Bgra;
    auto& p = view.preview;
    if (!p || p->width != frame.width || p->height != frame.height || p->format != frame.format) {
        // Reached for the first frame and when size or format changes; the old texture id is
        // handed over for reuse. If creation fails, view.preview keeps its former values.
        ImTextureID reuse = p ? p->texture_id : nullptr;
        ImTextureID id = view.gpu->create_stream(frame.width, frame.height, bgra, reuse);
        if (!id) return false;
        // Created only once a stream exists, so a non-null view.preview has a texture id to draw.
        if (!p) {
            p = std::make_unique<PreviewTexture>();
            p->api = view.gpu;
        }
        p->texture_id = id;
        p->width = frame.width;
        p->height = frame.height;
        p->format = frame.format;
        log::debug("trevalon::preview",
                   fmt::format("texture de preview (re)créée width={} height={}", frame.width,
                               frame.height));
    }
    view.gpu->upload_stream(p->texture_id, frame.data->data(), frame.stride, frame.width,
                            frame.height, bgra);
    return true;
}

namespace {

constexpr Color kBackground{13, 8, 9};
constexpr Color kRed{255, 59, 92};
constexpr Color kFrame{46, 30, 35};

// The background and its diagonal stripes over [min, max), drawn only inside `band`: the
// pattern stays that of the whole area whatever band shows it.
void background(ImDrawList* dl, ImVec2 min, ImVec2 max, ImVec2 band_min, ImVec2 band_max) {
    if (band_min.x >= band_max.x || band_min.y >= band_max.y) return;
    fill_rect(dl, band_min, band_max, kBackground);
    dl->PushClipRect(band_min, band_max, true);
    float h = max.y - min.y;
    const ImU32 c = Color{6, 6, 6, 6}.packed();
    // Stripes lean right by the full height, so the first one starts h to the left of the area:
    // its lower end then begins at min.x.
    for (float x = min.x - h; x < max.x; x += 32) {
        // At height y the stripe spans [x + y - top, x + 16 + y - top].
        if (x + 16 + (band_max.y - min.y) < band_min.x || x + (band_min.y - min.y) > band_max.x)
            continue;
        dl->AddQuadFilled({x, min.y}, {x + 16, min.y}, {x + 16 + h, max.y}, {x + h, max.y}, c);
    }
    dl->PopClipRect();
}

void label(ImDrawList* dl, ImVec2 min, bool take) {
    FontChoice font = font_for(FontFace::CondensedBold, 12);
    if (take) {
        Galley g = layout_text("En direct de votre écran", font, {26, 11, 15});
        ImVec2 max{min.x + std::ceil(g.size.x + 24), min.y + 24};
        float c = std::min({8.0f, (max.x - min.x) / 2, (max.y - min.y) / 2});
        ImVec2 pts[6] = {min, {max.x - c, min.y}, {max.x, min.y + c},
                         max, {min.x + c, max.y}, {min.x, max.y - c}};
        dl->AddConvexPolyFilled(pts, 6, kRed.packed());
        paint_galley(dl, {min.x + 10, std::round(min.y + (24 - g.size.y) / 2)}, g);
    } else {
        Galley g = layout_text("Aperçu", font, {243, 233, 234});
        fill_rect(dl, min, {min.x + std::ceil(g.size.x + 20), min.y + 24}, {0, 0, 0, 178});
        paint_galley(dl, {min.x + 10, std::round(min.y + (24 - g.size.y) / 2)}, g);
    }
}

}  // namespace

void show_preview(const PreviewFields& view, bool take) {
    if (auto* slot = view.engine->preview_slot()) {
        slot->repaint_paused.store(!view.window_active);
        slot->repaint_interval_ns.store(take ? kTakeRefreshNs : 0);
    }
    // Nobody sees the preview nor the meters of a window in the background: the engine stops
    // the capture that feeds them until the window comes back.
    if (view.preview_paused_sent == view.window_active) {
        // The two flags are equal when the last order sent is out of date: an active window with
        // true sent means the preview is still paused. Sending only then avoids a command per
        // frame.
        view.preview_paused_sent = !view.window_active;
        view.engine->send({recorder_engine::EngineCommand::PausePreview{!view.window_active}});
    }
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 avail = ImGui::GetContentRegionAvail();
    // InvisibleButton does not accept a zero size.
    ImVec2 size{std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)};
    ImGui::InvisibleButton("##preview-area", size);
    ImVec2 max{min.x + size.x, min.y + size.y};
    snap_rect(min, max);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(min, max, true);

    // Runs before the test on view.preview, so the first picture is drawn in the call that
    // receives it.
    fetch_preview(view, take, recorder_support::now());

    if (!view.preview) {
        background(dl, min, max, min, max);
        Galley g = layout_text("Aucun aperçu · sélectionnez une source",
                               font_for(FontFace::CondensedBold, 14), {143, 122, 128});
        paint_galley(dl,
                     {std::round((min.x + max.x - g.size.x) / 2),
                      std::round((min.y + max.y - g.size.y) / 2)},
                     g);
    } else {
        FitRect r = fit_rect(min.x, min.y, max.x - min.x, max.y - min.y, view.preview->width,
                             view.preview->height);
        ImVec2 a{r.x, r.y}, b{r.x + r.w, r.y + r.h};
        // Snapped before the bands are cut, so they share the picture's exact edges.
        snap_rect(a, b);
        // The picture is opaque: the background is painted only around it, which spares
        // the software renderer most of the area's pixels.
        background(dl, min, max, min, {max.x, a.y});
        background(dl, min, max, {min.x, b.y}, max);
        // The side bands span only the picture's height, as the bands above and below already
        // cover the corners.
        background(dl, min, max, {min.x, a.y}, {a.x, b.y});
        background(dl, min, max, {b.x, a.y}, {max.x, b.y});
        dl->AddImage(view.preview->texture_id, a, b);
        if (!view.window_active) {
            Galley g = layout_text("Aperçu en pause (fenêtre inactive)",
                                   font_for(FontFace::Regular, 12), {184, 162, 168});
            paint_galley(dl, {a.x + 10, b.y - 10 - g.size.y}, g);
        }
    }
    label(dl, min, take);
    if (view.encoder_line) {
        Galley g = layout_text(*view.encoder_line, font_for(FontFace::Mono, 12), {184, 162, 168});
        paint_galley(dl, {max.x - 10 - g.size.x, max.y - 8 - g.size.y}, g);
    }
    stroke_rect_inside(dl, min, max, take ? kRed : kFrame, take ? 2.0f : 1.0f);
    dl->PopClipRect();
}

}  // namespace trevalon::ui
