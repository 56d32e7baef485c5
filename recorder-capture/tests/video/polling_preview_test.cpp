// The polling capture feeding the preview alone: a picture that only flips back to the one
// before the last is nothing new, while a take keeps every picture. On a server of its own.
#include <gtest/gtest.h>

#include "desktop_fixtures/painting_window.h"
#include "recorder_capture/polling_capture.h"

using namespace recorder_capture;
using capture_test::PaintingWindow;

namespace {

std::uint32_t centre_rgb(const Picture& p) {
    const std::uint8_t* px = p.data->data() + p.stride * (p.height / 2) + (p.width / 2) * 4;
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];  // Rgba
}

}  // namespace

TEST(PollingPreview, APictureTakingTurnsWithTheLastIsNewOnlyForATake) {
    capture_test::SizedXvfb server(320, 240);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow window(20, 20, 64, 48, 0x102030);
    struct Case {
        bool preview_only;
        bool flip_back_is_new;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preview_only ? "preview only" : "a take");
        window.fill(0x102030);
        XSync(window.display(), False);
        auto polling = PollingCapture::open(CaptureSource::window(window.id()));
        ASSERT_TRUE(polling.ok()) << polling.error().message();
        if (c.preview_only) polling->set_preview_only();
        auto a = polling->grab_polling_frame();
        ASSERT_TRUE(a.ok());
        window.fill(0x405060);
        XSync(window.display(), False);
        auto b = polling->grab_polling_frame();
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(centre_rgb(*b), 0x405060u);

        // Back to the picture before the last: the flip of a window showing itself.
        window.fill(0x102030);
        XSync(window.display(), False);
        auto back = polling->grab_polling_frame();
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->data != b->data, c.flip_back_is_new);
        EXPECT_EQ(centre_rgb(*back), c.flip_back_is_new ? 0x102030u : 0x405060u);

        // A picture seen neither last nor before is new either way.
        window.fill(0x708090);
        XSync(window.display(), False);
        auto other = polling->grab_polling_frame();
        ASSERT_TRUE(other.ok());
        EXPECT_NE(other->data, back->data);
        EXPECT_EQ(centre_rgb(*other), 0x708090u);
    }
}
