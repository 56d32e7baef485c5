// A Dear ImGui context without a window: the theme's fonts baked on the CPU, input set by
// hand frame by frame (ImGui 1.86 has no input queue).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

#include <functional>

#include "trevalon/ui/look/palette.h"
#include "trevalon/ui/look/theme.h"

namespace trevalon::ui::testing {

inline constexpr int kRightKey = 262, kLeftKey = 263;

class HeadlessGui {
  public:
    HeadlessGui() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {1200, 760};
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = 300 + k;  // all mapped
        io.KeyMap[ImGuiKey_RightArrow] = kRightKey;
        io.KeyMap[ImGuiKey_LeftArrow] = kLeftKey;
        install_theme(io, ImGui::GetStyle());
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        io.MousePos = {-1000, -1000};
    }
    ~HeadlessGui() { ImGui::DestroyContext(ctx_); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    ImGuiIO& io() { return ImGui::GetIO(); }

    // One frame with `body` inside a window over the whole display.
    void frame(const std::function<void()>& body) {
        io().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(io().DisplaySize);
        ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos({40, 40});
        body();
        ImGui::End();
        ImGui::Render();
    }

    // A click at `at`: moved there, pressed and released a frame apart, `draw` making each frame.
    void click(ImVec2 at, const std::function<void()>& draw) {
        io().MousePos = at;
        draw();
        io().MouseDown[0] = true;
        draw();
        io().MouseDown[0] = false;
        draw();
    }

    // Whether any vertex of the last frame has exactly this colour.
    static bool drew(Color c) {
        ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == c.packed()) return true;
        return false;
    }

    // The bounding box of the last frame's vertices of this colour inside `area`.
    static ImRect box_of(Color c, const ImRect& area) {
        ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == c.packed() && area.Contains(v.pos)) box.Add(v.pos);
        return box;
    }

    // Where in the last frame's paint order the last vertex of this colour inside `area`
    // comes (what comes later is painted over it); -1 when none.
    static long last_painted(Color c, const ImRect& area) {
        long index = 0, last = -1;
        ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                if (v.col == c.packed() && area.Contains(v.pos)) last = index;
                ++index;
            }
        return last;
    }

  private:
    ImGuiContext* ctx_;
};

}  // namespace trevalon::ui::testing
