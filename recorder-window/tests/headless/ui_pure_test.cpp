// The window's computations that need no GUI: number and text formatting, the layout, the
// level meter's segments, the gain slider's snapping, colours, notices and repaints.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "recorder_support/text.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/ground/texture.h"
#include "trevalon/ui/look/embedded_assets.h"
#include "trevalon/ui/look/formatters.h"
#include "trevalon/ui/look/palette.h"
#include "trevalon/ui/look/text_fit.h"
#include "trevalon/ui/panels/layout.h"
#include "trevalon/ui/panels/notices.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {
namespace {

namespace p = palette;
const std::string kMinus = "\u2212";

TEST(Formatters, GainsWithDecimalCommaAndMinusSign) {
    struct Case {
        float db;
        std::string text;
    } cases[] = {
        {1.54f, "+1,5 dB"},
        {0.25f, "+0,3 dB"},
        {-0.04f, "0,0 dB"},
        {0.0f, "0,0 dB"},
        {-0.0f, "0,0 dB"},
        {12.0f, "+12,0 dB"},
        {-30.0f, kMinus + "30,0 dB"},
        {-0.05f, kMinus + "0,1 dB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_decimal_comma(c.db), c.text) << c.db;
}

TEST(Formatters, MegabytesSwitchToWholeNumbersAtTen) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    } cases[] = {
        {0, "0,0"},
        {7654321, "7,3"},
        {10485759, "10,0"},
        {10485760, "10"},
        {1073741824, "1024"},
        {12 * 1048576 + 524288, "12"},
        {13 * 1048576 + 524288, "14"},  // 13.5 and 12.5: ties go to even
        {262144, "0,2"},
        {786432, "0,8"},  // 0.25 and 0.75 exactly: ties to even
        {157286, "0,1"},  // just under 0.15
    };
    for (const auto& c : cases) EXPECT_EQ(format_megabytes(c.bytes), c.text) << c.bytes;
}

TEST(TextFit, UpperCasesAccentsAndLeavesOthers) {
    EXPECT_EQ(to_upper("prêt · été"), "PRÊT · ÉTÉ");
    EXPECT_EQ(to_upper("œuvre «x»"), "ŒUVRE «X»");
    EXPECT_EQ(to_upper("a\xff"), "A\uFFFD");
}

// Each code point is one unit wide, the ellipsis too.
float units(std::string_view s) {
    return static_cast<float>(recorder_support::count_chars(s));
}

TEST(TextFit, ElisionCutsWholeCodePointsBeforeTheEllipsis) {
    struct Case {
        std::string text;
        float width;
        std::string out;
    } cases[] = {
        {"Écran principal", 40, "Écran principal"},
        {"Écran principal", 15, "Écran principal"},  // exactly fits
        {"Écran principal", 6, "Écran…"},
        {"éééé", 3, "éé…"},  // two-byte characters are never split
        {"abc", 0.5f, "…"},
        {"abc", -4, "…"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::string out = elide_to_width(c.text, c.width, units);
        EXPECT_EQ(out, c.out) << c.text << " @" << c.width;
        EXPECT_TRUE(recorder_support::is_valid_utf8(out));
    }
}

TEST(Layout, PanelsFollowTheTakeAndTheSession) {
    const float W = 1200, H = 760;
    // Outside a take: the settings on the left.
    FrameLayout idle = compute_layout({W, H, false, true, false});
    EXPECT_EQ(idle.top, (Rect{0, 0, W, 56}));
    EXPECT_EQ(idle.bottom, (Rect{0, H - 76, W, 76}));
    ASSERT_TRUE(idle.left);
    EXPECT_EQ(*idle.left, (Rect{0, 56, 320, H - 56 - 76}));
    EXPECT_FALSE(idle.right);
    EXPECT_EQ(idle.central, (Rect{320, 56, W - 320, H - 56 - 76}));
    EXPECT_FALSE(idle.take_border);

    // A session take: players and markers on the right, the red border.
    FrameLayout session = compute_layout({W, H, true, true, false});
    EXPECT_FALSE(session.left);
    ASSERT_TRUE(session.right);
    EXPECT_EQ(*session.right, (Rect{W - 340, 56, 340, H - 56 - 76}));
    EXPECT_EQ(session.central, (Rect{0, 56, W - 340, H - 56 - 76}));
    EXPECT_TRUE(session.take_border);

    // A local recording: no side panel at all.
    FrameLayout local = compute_layout({W, H, true, false, false});
    EXPECT_FALSE(local.left);
    EXPECT_FALSE(local.right);
    EXPECT_EQ(local.central, (Rect{0, 56, W, H - 56 - 76}));
}

TEST(Layout, BannerSitsAboveTheBottomBarAndLiftsTheNotices) {
    for (auto [w, h] : {std::pair{1200.0f, 760.0f}, {960.0f, 640.0f}}) {
        FrameLayout plain = compute_layout({w, h, false, false, false});
        EXPECT_FALSE(plain.banner);
        EXPECT_EQ(plain.notice_right, w - 16);
        EXPECT_EQ(plain.notice_bottom, h - 92);

        FrameLayout closing = compute_layout({w, h, false, false, true});
        ASSERT_TRUE(closing.banner);
        EXPECT_EQ(*closing.banner, (Rect{0, h - 76 - 64, w, 64}));
        EXPECT_EQ(closing.notice_bottom, h - 156);
        ASSERT_TRUE(closing.left);
        EXPECT_EQ(closing.left->bottom(), closing.banner->y);
        EXPECT_EQ(closing.central.bottom(), closing.banner->y);
    }
}

TEST(Layout, TinyWindowNeverGivesNegativeSizes) {
    FrameLayout l = compute_layout({100, 90, false, false, true});
    for (const Rect& r : {l.top, l.bottom, l.central, *l.banner, *l.left}) {
        EXPECT_GE(r.w, 0);
        EXPECT_GE(r.h, 0);
    }
}

TEST(Colors, DimmingRoundsEachStoredChannel) {
    EXPECT_EQ(dim(p::kRed, 0.4f), (Color{102, 24, 37, 102}));
    EXPECT_EQ(dim(p::kText, 0.4f), (Color{97, 93, 94, 102}));
    EXPECT_EQ(dim(p::kRed, 1.0f), p::kRed);
    EXPECT_EQ(dim(p::kRed, 2.0f), (Color{255, 118, 184, 255}));
}

// What reaches the screen through a straight-alpha blend over a background.
int blend_straight(std::uint8_t channel, std::uint8_t alpha, int background) {
    return static_cast<int>(
        std::lround(channel * alpha / 255.0 + background * (1 - alpha / 255.0)));
}

TEST(Colors, HandedToTheToolkitStraightSoTheScreenShowsThePremultipliedBlend) {
    // The disabled REC over the card: premultiplied (102, 24, 37, 102) over (29, 18, 22).
    Color disabled_rec = dim(p::kRed, 0.4f);
    Color s = straight_alpha(disabled_rec);
    EXPECT_EQ(s, (Color{255, 60, 93, 102}));
    const Color card = p::kCardFill;
    EXPECT_EQ(blend_straight(s.r, s.a, card.r), 119);
    EXPECT_EQ(blend_straight(s.g, s.a, card.g), 35);
    EXPECT_EQ(blend_straight(s.b, s.a, card.b), 50);
    // Every premultiplied colour comes out within half a step of its own blend.
    for (Color c : {Color{115, 94, 46, 115}, Color{6, 6, 6, 6}, Color{97, 93, 94, 102},
                    Color{7, 4, 4, 184}, Color{1, 0, 1, 3}}) {
        Color st = straight_alpha(c);
        for (int bg : {0, 29, 255}) {
            double want = c.r + bg * (1 - c.a / 255.0);
            EXPECT_NEAR(blend_straight(st.r, st.a, bg), want, 1.0)
                << int(c.r) << "," << int(c.a) << " over " << bg;
        }
    }
    EXPECT_EQ(straight_alpha(p::kRed), p::kRed);
    EXPECT_EQ(straight_alpha(p::kTransparent), p::kTransparent);
    // A channel above its alpha (not a premultiplied colour) saturates.
    EXPECT_EQ(straight_alpha(Color{200, 0, 0, 100}).r, 255);
    // The packed form the draw lists receive is the straight one.
    EXPECT_EQ(disabled_rec.packed(), 0x665D3CFFu);
}

TEST(RecButton, ColoursPerState) {
    RecColors idle = rec_colors(false, true);
    EXPECT_EQ(idle.fill, p::kRed);
    EXPECT_EQ(idle.hover, p::kRedHover);
    EXPECT_EQ(idle.glyph, p::kInk);
    RecColors rec = rec_colors(true, true);
    EXPECT_EQ(rec.fill, p::kText);
    EXPECT_EQ(rec.hover, p::kWhite);
    EXPECT_EQ(rec.glyph, p::kDeep);
    RecColors off = rec_colors(false, false);
    EXPECT_EQ(off.fill, (Color{102, 24, 37, 102}));
    EXPECT_EQ(off.hover, off.fill);
    EXPECT_EQ(off.glyph, (Color{10, 4, 6, 102}));
    RecColors off_rec = rec_colors(true, false);
    EXPECT_EQ(off_rec.fill, (Color{97, 93, 94, 102}));
    EXPECT_EQ(off_rec.glyph, (Color{9, 5, 6, 102}));
}

TEST(GainSlider, PointerSnapsToHalfDecibels) {
    struct Case {
        float t, db;
    } cases[] = {{0, -30}, {1, 12}, {0.5f, -9}, {0.6f, -5}, {-3, -30}, {7, 12}, {30.0f / 42, 0}};
    for (const auto& c : cases) EXPECT_EQ(gain_at(c.t), c.db) << c.t;
}

std::array<Color, 8> colours(float peak, float rms, bool muted = false) {
    std::array<Color, 8> out;
    auto segs = meter_segments(0, 100, peak, rms, muted);
    for (int i = 0; i < 8; ++i) out[i] = segs[i].color;
    return out;
}

TEST(LevelMeter, SegmentGeometryTakesTheRemainderInTheLast) {
    auto segs = meter_segments(0, 100, 0, 0, false);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(segs[i].x0, i * 12.0f);
        EXPECT_EQ(segs[i].x1, i * 12.0f + 10);
    }
    EXPECT_EQ(segs[7].x0, 84);
    EXPECT_EQ(segs[7].x1, 100);
}

TEST(LevelMeter, LitSegmentsFollowRmsAndPeak) {
    const Color G = p::kGreen, A = p::kAmber, T = p::kTrack, R = p::kRed;
    using Row = std::array<Color, 8>;
    EXPECT_EQ(colours(0, 0), (Row{T, T, T, T, T, T, T, T}));
    EXPECT_EQ(colours(1, 1), (Row{G, G, G, G, G, G, A, R}));
    EXPECT_EQ(colours(0.0009f, 0.0009f), (Row{T, T, T, T, T, T, T, T}));
    EXPECT_EQ(colours(0, 0.0012f)[0], G);
    EXPECT_EQ(colours(0, 0.0012f)[1], T);
    EXPECT_EQ(colours(0.95f, 1)[7], R);  // −0.45 dBFS
    EXPECT_EQ(colours(0.94f, 1)[7], A);  // −0.54 dBFS
    // RMS −40 dBFS lights 3; the peak at −10 dBFS marks segment 6, dimmed.
    Row mark = colours(0.316228f, 0.01f);
    EXPECT_EQ(mark, (Row{G, G, G, T, T, T, dim_rgb(A, 0.45f, 115), T}));
    EXPECT_EQ(dim_rgb(A, 0.45f, 115), (Color{115, 94, 46, 115}));
    // The peak in the top segment only: the top colour dimmed.
    EXPECT_EQ(colours(0.99f, 0.01f)[7], dim_rgb(R, 0.45f, 115));
    EXPECT_EQ(colours(1, 1, true), (Row{T, T, T, T, T, T, T, T}));
}

TEST(Notices, ExpireAfterSixWholeSeconds) {
    using namespace std::chrono;
    auto t = recorder_support::now();
    std::vector<Notice> notices;
    push_notice(notices, "premier", t);
    push_notice(notices, "second", t + milliseconds(500));
    push_notice(notices, "", t + milliseconds(600));
    push_notice(notices, "futur", t + seconds(60));  // the clock went back
    expire_notices(notices, t + milliseconds(5900));
    EXPECT_EQ(notices.size(), 4u);
    expire_notices(notices, t + seconds(6));
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].text, "second");
    expire_notices(notices, t + milliseconds(6600));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "futur");
}

TEST(Repaint, SleepsUntilAWakeOrTheEarliestDeadline) {
    using namespace std::chrono;
    std::atomic<int> posted{0};
    auto scheduler = std::make_shared<RepaintScheduler>([&] { ++posted; });
    auto t = recorder_support::now();
    scheduler->begin_frame(t);
    EXPECT_EQ(scheduler->sleep_budget(t), std::nullopt);  // idle: no timer at all

    scheduler->request_frame_after(seconds(1));
    scheduler->request_frame_after(seconds(3));
    EXPECT_EQ(scheduler->sleep_budget(t + milliseconds(200)), milliseconds(800));
    scheduler->begin_frame(t + milliseconds(200));
    EXPECT_EQ(scheduler->sleep_budget(t + milliseconds(200)), milliseconds(800));
    scheduler->begin_frame(t + seconds(1));  // the deadline's frame fulfils it
    EXPECT_EQ(scheduler->sleep_budget(t + seconds(1)), std::nullopt);

    // A worker's wake-up from another thread posts an event and makes the next sleep zero.
    auto wake = RepaintScheduler::wake_fn(scheduler);
    std::thread([&] { wake(); }).join();
    EXPECT_EQ(scheduler->sleep_budget(t + seconds(1)), recorder_support::Duration::zero());
    for (int i = 0; i < 500 && posted.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(posted.load(), 1);
    scheduler->begin_frame(t + seconds(1));
    EXPECT_EQ(scheduler->sleep_budget(t + seconds(1)), std::nullopt);

    scheduler->request_frame();
    EXPECT_EQ(scheduler->sleep_budget(t + seconds(1)), recorder_support::Duration::zero());
}

TEST(Repaint, APollIsALookNotAFrameUntilSomethingElseIsDue) {
    using namespace std::chrono;
    RepaintScheduler scheduler(nullptr);
    auto t = recorder_support::now();
    scheduler.begin_frame(t);
    scheduler.request_poll_after(milliseconds(50));
    EXPECT_EQ(scheduler.sleep_budget(t), milliseconds(50));
    EXPECT_FALSE(scheduler.only_poll_due(t + milliseconds(49)));
    EXPECT_TRUE(scheduler.only_poll_due(t + milliseconds(50)));
    // Nothing changed: the next look as late again, and no frame in between.
    scheduler.poll_again(t + milliseconds(60));
    EXPECT_EQ(scheduler.sleep_budget(t + milliseconds(60)), milliseconds(50));
    EXPECT_TRUE(scheduler.only_poll_due(t + milliseconds(110)));
    // A wake-up or a deadline at the same time is a frame, whatever the look says.
    scheduler.request_frame_after(milliseconds(100));
    EXPECT_FALSE(scheduler.only_poll_due(t + milliseconds(110)));
    scheduler.begin_frame(t + milliseconds(110));
    scheduler.request_poll_after(milliseconds(50));
    scheduler.wake();
    EXPECT_FALSE(scheduler.only_poll_due(t + milliseconds(170)));
    // A frame that no longer draws a meter asks for no look.
    scheduler.begin_frame(t + milliseconds(170));
    EXPECT_EQ(scheduler.sleep_budget(t + milliseconds(170)), std::nullopt);
}

TEST(Repaint, AWakeUpNeverWaitsForThePostAndLaterOnesAreCoalesced) {
    // The post takes the display's lock, which the window's thread may hold for a while:
    // the capture thread that wakes the window must not wait for it.
    using namespace std::chrono_literals;
    std::mutex display;
    std::atomic<int> posted{0};
    auto scheduler = std::make_shared<RepaintScheduler>([&] {
        std::lock_guard hold(display);
        ++posted;
    });
    std::unique_lock presenting(display);
    auto wake = RepaintScheduler::wake_fn(scheduler);
    std::atomic<bool> woken{false};
    std::thread capture([&] {
        for (int i = 0; i < 100; ++i) wake();
        woken = true;
    });
    for (int i = 0; i < 200 && !woken; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(woken.load()) << "the wake-ups waited for the display";
    EXPECT_EQ(posted.load(), 0);
    presenting.unlock();
    capture.join();
    for (int i = 0; i < 500 && posted.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    // The blocked post, and at most one more for every wake-up made meanwhile.
    EXPECT_GE(posted.load(), 1);
    EXPECT_LE(posted.load(), 2);

    scheduler->stop_posting();
    int before = posted.load();
    wake();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(posted.load(), before);
    EXPECT_EQ(scheduler->sleep_budget(recorder_support::now()), recorder_support::Duration::zero());
}

TEST(Logo, EmbeddedPngDecodesWithSoftEdgesAndGarbageFails) {
    auto png = assets::logo_png();
    auto image = decode_png_rgba(png.data(), png.size());
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image.value().width, 944);
    EXPECT_EQ(image.value().height, 271);
    bool saw_partial = false;
    const auto& px = image.value().pixels;
    for (std::size_t i = 3; i < px.size(); i += 4) saw_partial |= px[i] > 0 && px[i] < 255;
    EXPECT_TRUE(saw_partial);  // anti-aliased edges, which a premultiplied upload darkens

    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    auto bad = decode_png_rgba(junk, sizeof junk);
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace trevalon::ui
