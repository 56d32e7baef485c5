// The GLFW + OpenGL 3.3 window behind WindowBackend; the only file that calls GLFW or GL.
// Our headers before Xlib's, whose macros (Status, None, Bool) break them.
#include "glfw_keys.h"
#include "trevalon/ui/ground/input_queue.h"
#include "trevalon/ui/ground/key_presses.h"
#include "trevalon/ui/ground/toolkit_input.h"
#include "trevalon/ui/look/embedded_assets.h"
#include "trevalon/ui/look/fonts.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/window/window_backend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include "platform/x11/kept_display.h"

namespace trevalon::ui {

namespace {

// One text for the whole process: GLFW's error callback takes no user pointer, so on_glfw_error
// leaves the description here and runner_error picks it up after the call that failed.
std::string& last_glfw_error() {
    static std::string text;
    return text;
}

// A null description becomes an empty text, which makes runner_error drop its parentheses.
void on_glfw_error(int, const char* description) {
    last_glfw_error() = description ? description : "";
}

constexpr GLenum kGlBgra = 0x80E1;
constexpr GLenum kGlTextureSwizzleA = 0x8E45;
constexpr GLenum kGlUnpackRowLength = 0x0CF2;

// GL texture names travel inside ImTextureID as plain integers, so name 0 and the null id are the
// same "no texture". Every call needs the window's GL context current on the calling thread, which
// open_glfw_window sees to.
class GlTextures final : public TextureApi {
  public:
    ImTextureID create(const RgbaImage& image) override {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F);  // GL_CLAMP_TO_EDGE
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
        // Four-byte pixels keep every row a multiple of 4 bytes (3 pixels are 12), so this
        // alignment adds no padding. The row length is not set here: it has to be 0, as
        // upload_stream leaves it.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, image.pixels.data());
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
    }
    ImTextureID create_stream(std::uint32_t width, std::uint32_t height, bool bgra,
                              ImTextureID reuse) override {
        // A reused id keeps its GL name, so ids already held by the caller stay good while
        // glTexImage2D below replaces the storage, at another size if need be. A null one makes a
        // new name.
        GLuint tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(reuse));
        if (tex == 0) glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F);  // GL_CLAMP_TO_EDGE
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
        // The capture leaves the fourth byte as the X server gave it: the sampler reads 1.
        glTexParameteri(GL_TEXTURE_2D, kGlTextureSwizzleA, GL_ONE);
        // Null pixels only reserve the storage: its content is undefined until upload_stream fills
        // it. The format argument must still suit the internal one, though no byte is read.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, bgra ? kGlBgra : GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
    }
    void upload_stream(ImTextureID id, const std::uint8_t* pixels, std::uint64_t stride,
                       std::uint32_t width, std::uint32_t height, bool bgra) override {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id)));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // GL counts this in pixels and the stride is in bytes: a stride of 7744 for a width of
        // 1920 gives 1936, and GL skips 16 pixels after each row. The stride must be a multiple of
        // 4.
        glPixelStorei(kGlUnpackRowLength, static_cast<GLint>(stride / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height), bgra ? kGlBgra : GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels);
        // The row length belongs to the context, not to the texture: left set, it would make the
        // next create() read its tightly packed image with this stride.
        glPixelStorei(kGlUnpackRowLength, 0);
    }
    // glDeleteTextures ignores name 0, so a null id does nothing.
    void free(ImTextureID id) override {
        GLuint tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
        glDeleteTextures(1, &tex);
    }
};

// An opaque rectangle as a scissored clear (see set_opaque_fill): the command's clip
// rectangle in framebuffer pixels, pixels whose centres lie inside it, as a filled shape.
void clear_rectangle(const ImDrawList*, const ImDrawCmd* cmd) {
    // Valid here because the renderer runs this callback from RenderDrawData, after ImGui::Render
    // and before the next NewFrame.
    const ImDrawData* dd = ImGui::GetDrawData();
    const ImVec2 off = dd->DisplayPos, scale = dd->FramebufferScale;
    const float fb_w = dd->DisplaySize.x * scale.x, fb_h = dd->DisplaySize.y * scale.y;
    // Rounding an edge picks pixels by their centres: a left edge at 10.4 gives 10 and keeps pixel
    // 10, whose centre is 10.5, while 10.6 gives 11 and leaves it out. The limits keep the
    // rectangle within the framebuffer.
    const float x0 = std::max(std::round((cmd->ClipRect.x - off.x) * scale.x), 0.0f);
    const float y0 = std::max(std::round((cmd->ClipRect.y - off.y) * scale.y), 0.0f);
    const float x1 = std::min(std::round((cmd->ClipRect.z - off.x) * scale.x), fb_w);
    const float y1 = std::min(std::round((cmd->ClipRect.w - off.y) * scale.y), fb_h);
    // Nothing is left of a rectangle clipped away or outside the framebuffer, and glScissor
    // refuses a negative size.
    if (x1 <= x0 || y1 <= y0) return;
    // GL measures the scissor from the bottom, ImGui from the top: in a framebuffer 760 high, y
    // 40..74 becomes origin 686, height 34. The renderer sets the scissor again for each of its
    // own draws, so it is not put back here.
    glScissor(static_cast<GLint>(x0), static_cast<GLint>(fb_h - y1), static_cast<GLsizei>(x1 - x0),
              static_cast<GLsizei>(y1 - y0));
    // The colour is the pointer's own value, not something it points to, so there is nothing to
    // keep alive or to free. Its alpha is not used: the clear writes 1.
    const auto c = static_cast<ImU32>(reinterpret_cast<std::uintptr_t>(cmd->UserCallbackData));
    glClearColor(static_cast<float>((c >> IM_COL32_R_SHIFT) & 0xFF) / 255.0f,
                 static_cast<float>((c >> IM_COL32_G_SHIFT) & 0xFF) / 255.0f,
                 static_cast<float>((c >> IM_COL32_B_SHIFT) & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Raised by the callbacks and lowered by take_input; several events between two takes count as
// one. Relaxed order is enough, since no other data is published through it.
std::atomic<bool> g_input{false};
// Keys and characters wait here for the frames that show them to ImGui.
InputQueue g_keys;
// The callbacks queue GLFW's numbers unconverted, so the queue's own constants must equal them; a
// difference stops the build instead of misreading keys.
static_assert(GLFW_RELEASE == InputQueue::kRelease && GLFW_PRESS == InputQueue::kPress &&
              GLFW_REPEAT == InputQueue::kRepeat);
static_assert(GLFW_KEY_ESCAPE == InputQueue::kFirstNamedKey &&
              GLFW_KEY_LEFT_SHIFT == InputQueue::kFirstModifierKey &&
              GLFW_KEY_RIGHT_SUPER == InputQueue::kLastModifierKey &&
              (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER) == InputQueue::kShortcutMods);

void mark_input() {
    g_input.store(true, std::memory_order_relaxed);
}
// Only notes that a frame is due: ImGui's own callback, which calls this one, takes the position.
void on_cursor(GLFWwindow*, double, double) {
    mark_input();
}
void on_button(GLFWwindow*, int button, int action, int mods) {
    // Both wait their turn after the keys: ImGui sees the button as the queue hands it over.
    if (action == GLFW_PRESS)
        g_keys.push(InputQueue::MousePress{button, mods});
    else
        g_keys.push(InputQueue::MouseRelease{button, mods});
    mark_input();
}
void on_scroll(GLFWwindow*, double, double) {
    mark_input();
}
// The shortcut capture gets the key at once, while ImGui gets it from the queue in a later
// new_frame.
void on_key(GLFWwindow*, int key, int scancode, int action, int mods) {
    record_glfw_key(key, scancode, action, mods);
    g_keys.push(InputQueue::Key{key, scancode, action, mods});
    mark_input();
}
void on_char(GLFWwindow*, unsigned codepoint) {
    g_keys.push(InputQueue::Char{codepoint});
    mark_input();
}
void on_enter(GLFWwindow*, int) {
    mark_input();
}
// The modifiers are queued rather than applied here, so that they keep their place among the keys
// and clicks around them.
void on_focus(GLFWwindow* window, int focused) {
    // Modifiers pressed or let go while another window had the keyboard.
    if (focused) g_keys.push(InputQueue::Modifiers{held_modifiers(window)});
    mark_input();
}
// Uncovered or resized: the window must be drawn again.
void on_refresh(GLFWwindow*) {
    mark_input();
}
void on_size(GLFWwindow*, int, int) {
    mark_input();
}

// The title bar follows the system's dark theme where the window manager reads this hint.
void ask_dark_title_bar(GLFWwindow* window) {
    Display* dpy = glfwGetX11Display();
    ::Window w = glfwGetX11Window(window);
    if (!dpy || !w) return;
    const char dark[] = "dark";
    // Format 8 means the length counts bytes: the four letters, without the terminating zero.
    XChangeProperty(dpy, w, XInternAtom(dpy, "_GTK_THEME_VARIANT", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(dark), 4);
}

void set_icon(GLFWwindow* window) {
    auto bytes = assets::icon_png();
    auto icon = decode_png_rgba(bytes.data(), bytes.size());
    if (!icon.ok()) return;  // no icon, no message
    // GLFWimage only points at the decoded pixels; GLFW copies them before the call returns, so
    // the image may end with this function.
    GLFWimage image{icon.value().width, icon.value().height, icon.value().pixels.data()};
    glfwSetWindowIcon(window, 1, &image);
}

// Owns the window, the ImGui context and GLFW itself, which its destructor terminates, so one can
// exist at a time. init_gui comes once, with the GL context current; then each frame is new_frame,
// the widgets, and render.
class GlfwWindow final : public WindowBackend {
  public:
    explicit GlfwWindow(GLFWwindow* window) : window_(window) {}
    ~GlfwWindow() override {
        // Before the early return, so that the hook to clear_rectangle goes even when the
        // connection is lost.
        set_opaque_fill(nullptr);
        if (connection_lost()) return;  // nothing may be sent on it, closing included
        // Undone in the reverse order of init_gui, while the window and its GL context still
        // exist. The flags limit this to what was started, since a window whose init_gui failed is
        // destroyed here too.
        if (imgui_gl_) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_glfw_) ImGui_ImplGlfw_Shutdown();
        if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
        glfwDestroyWindow(window_);
        glfwTerminate();
    }

    bool init_gui() {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // nothing of the GUI is kept between runs
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        // These go in before ImGui's backend, which remembers the callbacks it finds and calls
        // them from its own; set after it, they would cut ImGui off from the cursor, the wheel and
        // the focus.
        glfwSetCursorPosCallback(window_, on_cursor);
        glfwSetScrollCallback(window_, on_scroll);
        glfwSetCursorEnterCallback(window_, on_enter);
        glfwSetWindowFocusCallback(window_, on_focus);
        glfwSetWindowRefreshCallback(window_, on_refresh);
        glfwSetFramebufferSizeCallback(window_, on_size);
        // ImGui's callbacks chain ours.
        imgui_glfw_ = ImGui_ImplGlfw_InitForOpenGL(window_, true);
        // Set after ImGui's, which they replace: keys, characters and presses reach it from the
        // queue.
        glfwSetKeyCallback(window_, on_key);
        glfwSetCharCallback(window_, on_char);
        glfwSetMouseButtonCallback(window_, on_button);
        // The renderer is tried only once the platform side is up. The shader version matches the
        // 3.3 core context asked for in open_glfw_window.
        imgui_gl_ = imgui_glfw_ && ImGui_ImplOpenGL3_Init("#version 330 core");
        if (imgui_gl_) set_opaque_fill(clear_rectangle);
        return imgui_gl_;
    }

    bool should_close() override { return glfwWindowShouldClose(window_); }
    void set_should_close(bool close) override {
        glfwSetWindowShouldClose(window_, close ? GLFW_TRUE : GLFW_FALSE);
    }
    // No timeout sleeps until an event, which event_poster can also supply; zero or less only
    // polls, as GLFW refuses a negative timeout; 100 ms is passed on as 0.1 seconds.
    void wait(std::optional<recorder_support::Duration> timeout) override {
        if (connection_lost()) return;
        if (!timeout)
            glfwWaitEvents();
        else if (*timeout <= recorder_support::Duration::zero())
            glfwPollEvents();
        else
            glfwWaitEventsTimeout(std::chrono::duration<double>(*timeout).count());
    }
    // Reads and clears in one step, so an event noted meanwhile is either in this answer or in the
    // next.
    bool take_input() override { return g_input.exchange(false, std::memory_order_relaxed); }
    void new_frame() override {
        ImGuiIO& io = ImGui::GetIO();
        // Asked before feed takes entries out of the queue.
        bool had_input = !g_keys.empty();
        bool more = g_keys.feed(
            {
                [this, &io](const InputQueue::Key& k) {
                    // The modifiers are those recorded with the event, not those held now, which
                    // may have changed while it waited.
                    sync_modifiers(io, k.mods, k.key);
                    ImGui_ImplGlfw_KeyCallback(window_, k.key, k.scancode, k.action, k.mods);
                },
                [this](std::uint32_t c) { ImGui_ImplGlfw_CharCallback(window_, c); },
                [this, &io](const InputQueue::MousePress& b) {
                    sync_modifiers(io, b.mods);
                    set_button(b.button, true);
                    ImGui_ImplGlfw_MouseButtonCallback(window_, b.button, GLFW_PRESS, b.mods);
                },
                [this, &io](const InputQueue::MouseRelease& b) {
                    sync_modifiers(io, b.mods);
                    // A release makes no call to ImGui's backend: the copy into io.MouseDown below
                    // is what shows it.
                    set_button(b.button, false);
                },
                [&io](const InputQueue::Modifiers& m) { sync_modifiers(io, m.mods); },
            },
            key_capture_active());
        // The rest goes to the next frame, and what was handed over shows in the one after.
        if (more || had_input) mark_input();
        // Glyphs added between frames. Building the atlas forgets the texture's id; before the
        // first frame the renderer makes the texture itself.
        bool had_texture = ImGui::GetIO().Fonts->TexID != nullptr;
        // refresh_fonts stands first in the condition so that it runs in every frame, also before
        // any texture exists.
        if (refresh_fonts(ImGui::GetIO(), recorder_support::now()) && had_texture) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // The backend reads the buttons' state now, ahead of the queue.
        for (int i = 0; i < kButtons; ++i) io.MouseDown[i] = buttons_down_[i];
        ImGui::NewFrame();
        tab_from_focused_item();
        // Read in every frame: a Tab seen only by a frame where no widget held the focus
        // still shows the ring where it lands.
        (void)keyboard_navigation();
    }
    void render() override {
        ImGui::Render();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        glViewport(0, 0, w, h);
        // Set in every frame, since clear_rectangle leaves its own clear colour in the context.
        glClearColor(8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 180 / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
    }
    void hide() override {
        if (connection_lost()) return;
        glfwHideWindow(window_);
        // Pumps the events once, so that the request to hide goes out even if no wait() follows.
        glfwPollEvents();
    }
    std::function<void()> event_poster() override {
        // Captures nothing, so it holds no pointer to this window. glfwPostEmptyEvent may be
        // called from any thread and ends a blocking wait().
        return [] {
            if (!connection_lost()) glfwPostEmptyEvent();
        };
    }
    TextureApi* gpu() override { return &textures_; }
    ImGuiIO& io() override { return ImGui::GetIO(); }
    bool active() override {
        return glfwGetWindowAttrib(window_, GLFW_FOCUSED) &&
               !glfwGetWindowAttrib(window_, GLFW_ICONIFIED) &&
               glfwGetWindowAttrib(window_, GLFW_VISIBLE);
    }

  private:
    static constexpr int kButtons = 5;  // ImGui's
    // GLFW numbers more buttons than ImGui's five; the others are dropped here instead of being
    // written past the array.
    void set_button(int button, bool down) {
        if (button >= 0 && button < kButtons) buttons_down_[button] = down;
    }
    static bool connection_lost() { return platform::x11::connection_lost(glfwGetX11Display()); }

    GLFWwindow* window_;
    // The buttons as the queue has handed them over, which can lag behind the mouse itself.
    bool buttons_down_[kButtons] = {};
    GlTextures textures_;
    bool imgui_glfw_ = false;
    bool imgui_gl_ = false;
};

// With "x" as `what` and "y" as GLFW's last text this gives "glfw : x (y)", and without a text
// just "glfw : x".
AppError runner_error(const std::string& what) {
    std::string detail = last_glfw_error();
    return AppError{"glfw : " + what + (detail.empty() ? "" : " (" + detail + ")"), std::nullopt};
}

}  // namespace

#undef Status
recorder_support::Result<std::unique_ptr<WindowBackend>, AppError> open_glfw_window(
    const WindowSettings& settings) {
    // GLFW accepts this before glfwInit, and it has to come first for a failed init to have a text
    // to report.
    glfwSetErrorCallback(on_glfw_error);
    // The process's own connection first, opened with retries: the window's then comes while
    // the server cannot reset under it.
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
        (void)platform::x11::keep_display(display);
    if (!glfwInit())
        return recorder_support::err(runner_error("aucun affichage graphique disponible"));
    // Only now does GLFW have a display to give.
    platform::x11::adopt_display(glfwGetX11Display());
    // Hints act on the next glfwCreateWindow, so they are all set ahead of it.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window =
        glfwCreateWindow(settings.width, settings.height, settings.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        // Built before glfwTerminate, so that nothing reported while terminating replaces the
        // reason of the failure.
        AppError error = runner_error("impossible de créer une fenêtre OpenGL 3.3");
        glfwTerminate();
        return recorder_support::err(std::move(error));
    }
    glfwSetWindowSizeLimits(window, settings.min_width, settings.min_height, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    set_icon(window);
    ask_dark_title_bar(window);
    // The swap interval and all GL calls of init_gui act on the current context, so this precedes
    // them.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    // From here the backend owns the window: if init_gui fails, its destructor does the clean-up,
    // hence no glfwTerminate on that path.
    auto backend = std::make_unique<GlfwWindow>(window);
    if (!backend->init_gui())
        return recorder_support::err(runner_error("le rendu OpenGL 3.3 de la fenêtre a échoué"));
    return std::unique_ptr<WindowBackend>(std::move(backend));
}

}  // namespace trevalon::ui
