// Time of one frame of the window's full layout, rendered by OpenGL (Mesa's software
// renderer under Xvfb), at 1200x760. Target: under 8 ms. Run inside scripts/with-desktop.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "trevalon/ui/app.h"
#include "trevalon/ui/repaint.h"
#include "trevalon/ui/theme.h"
#include "trevalon/ui/window_runner.h"

using namespace trevalon::ui;

int main() {
    auto opened = open_glfw_window(WindowSettings{});
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.error().message.c_str());
        return 1;
    }
    auto window = std::move(opened).value();
    install_theme(window->io(), ImGui::GetStyle());
    auto app = App::create(window->gpu(), [] {});
    if (!app.ok()) return 1;
    std::vector<double> ms;
    for (int i = 0; i < 400; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        window->wait(recorder_support::Duration::zero());
        window->new_frame();
        app.value()->update(recorder_support::now());
        window->render();
        glFinish();
        auto t1 = std::chrono::steady_clock::now();
        if (i >= 100) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("frame of the full layout at 1200x760: mean %.2f ms, median %.2f ms, p95 %.2f ms\n",
                sum / ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100]);
    window->hide();
    app.value().reset();
    return 0;
}
