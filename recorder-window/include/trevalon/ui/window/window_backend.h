// The window the frame loop draws in: a GLFW window with an OpenGL 3.3 core context and Dear
// ImGui on it, or a fake in tests.
#pragma once

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recorder_support/clock.h"
#include "recorder_support/result.h"
#include "trevalon/app_error.h"
#include "trevalon/ui/ground/texture.h"

namespace trevalon::ui {

struct WindowSettings {
    std::string title = "Morwick Companion";
    int width = 1200, height = 760;
    int min_width = 960, min_height = 640;
};

// What the frame loop needs of a window; tests drive it with a fake.
class WindowBackend {
  public:
    virtual ~WindowBackend() = default;  // destroys the window and the GUI context
    virtual bool should_close() = 0;
    // Sets or withdraws the close request (the quit dialog holds it back during an upload).
    virtual void set_should_close(bool) {}
    // Sleeps until an event, at most `timeout` (none: no limit; zero: only polls).
    virtual void wait(std::optional<recorder_support::Duration> timeout) = 0;
    // Whether input arrived since the last call (ImGui needs one more frame to settle).
    virtual bool take_input() = 0;
    virtual void new_frame() = 0;
    virtual void render() = 0;
    virtual void hide() = 0;
    // Thread-safe: wakes `wait` (glfwPostEmptyEvent).
    virtual std::function<void()> event_poster() = 0;
    virtual TextureApi* gpu() = 0;  // none: no GPU renderer
    virtual ImGuiIO& io() = 0;
    // Focused, not minimised, not hidden; the preview pauses otherwise.
    virtual bool active() { return true; }
};

// A GLFW window; the error text is French and names the runner.
recorder_support::Result<std::unique_ptr<WindowBackend>, AppError> open_glfw_window(
    const WindowSettings& settings);

}  // namespace trevalon::ui
