// Time of one frame of the window's full layout, rendered by OpenGL (Mesa's software
// renderer under Xvfb), at 1200x760. Target: under 8 ms. Run inside scripts/with-desktop.
#include <GL/gl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "trevalon/ui/app/app.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/window/window_backend.h"

using namespace trevalon::ui;

namespace {
// The process's CPU time (every thread: the renderer's, the capture's), in milliseconds.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}
}  // namespace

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
    double cpu_start = 0;
    for (int i = 0; i < 400; ++i) {
        if (i == 100) cpu_start = cpu_ms();
        auto t0 = std::chrono::steady_clock::now();
        window->wait(recorder_support::Duration::zero());
        window->new_frame();
        app.value()->update(recorder_support::now());
        window->render();
        glFinish();
        auto t1 = std::chrono::steady_clock::now();
        if (i >= 100) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    double cpu_per_frame = (cpu_ms() - cpu_start) / static_cast<double>(ms.size());
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf(
        "frame of the full layout at 1200x760: mean %.2f ms, median %.2f ms, p95 %.2f ms; "
        "CPU %.2f ms a frame (all threads)\n",
        sum / ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], cpu_per_frame);
    window->hide();
    app.value().reset();
    return 0;
}
