// The real binary's window on a private screen of its own, with its own home, settings file
// and token: the set-up most window tests share. Needs TREVALON_BINARY and
// TREVALON_BUILD_DIR (trevalon_runs_the_binary in CMake).
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/window_driver.h"
#include "desktop_fixtures/window_manager.h"
#include "test_support/scoped_env.h"

namespace trevalon_test {

// A service address where nothing answers.
inline const std::string kNoService = "http://127.0.0.1:9";

// The program's environment: its own HOME (holding a Videos folder, made here) and settings
// file, the service at `api_url` and the token.
inline std::vector<std::string> window_env(const std::string& display,
                                           const std::filesystem::path& home,
                                           const std::string& api_url, const std::string& token) {
    std::filesystem::create_directories(home / "Videos");
    return {"DISPLAY=" + display,
            "MW_SETTINGS_FILE=" + (home / "settings.txt").string(),
            "MW_API_URL=" + api_url,
            "MW_WEB_URL=" + api_url,
            "MW_TOKEN=" + token,
            "HOME=" + home.string(),
            "NO_COLOR=1"};
}

struct WindowRig {
    // With `window_manager`, openbox runs on the screen: windows are framed and activation
    // moves the focus, as on a user's desktop.
    WindowRig(unsigned width, unsigned height, bool window_manager = false)
        : xvfb(width, height), with_manager(window_manager) {}
    ~WindowRig() {
        app.reset();
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    // Starts the program as `name` against the service at `api_url` with `token` and the
    // `extra` variables, its log in its home; false when the screen, the program or its
    // window did not come.
    bool open(const std::string& name, const std::string& api_url = kNoService,
              const std::string& token = "", const std::vector<std::string>& extra = {}) {
        if (xvfb.display().empty()) return false;
        if (with_manager) {
            manager = std::make_unique<desktop_fixtures::WindowManager>(xvfb.display());
            if (!manager->running()) return false;
        }
        // Windows the test paints itself open the display named here.
        display.emplace("DISPLAY", xvfb.display().c_str());
        screen = std::make_unique<desktop_fixtures::WindowDriver>(
            xvfb.display(), std::filesystem::path(TREVALON_BUILD_DIR) / "test-artefacts");
        if (!screen->connected()) return false;
        home = std::filesystem::temp_directory_path() /
               ("trevalon-" + name + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(home);
        log = home / "window.log";
        std::vector<std::string> env = window_env(xvfb.display(), home, api_url, token);
        env.insert(env.end(), extra.begin(), extra.end());
        app = std::make_unique<desktop_fixtures::ChildProcess>(
            std::vector<std::string>{TREVALON_BINARY}, std::move(env), log);
        if (app->pid() <= 0) return false;
        window = screen->find_window("Morwick Companion", std::chrono::seconds(30));
        return window != 0;
    }

    desktop_fixtures::PrivateXvfb xvfb;
    bool with_manager = false;
    std::unique_ptr<desktop_fixtures::WindowManager> manager;  // stopped before the screen
    std::optional<test_support::ScopedEnv> display;
    std::unique_ptr<desktop_fixtures::WindowDriver> screen;
    std::filesystem::path home;
    std::filesystem::path log;
    std::unique_ptr<desktop_fixtures::ChildProcess> app;
    unsigned long window = 0;
};

}  // namespace trevalon_test
