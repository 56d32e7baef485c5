// Keeps a key that was pressed and released between two frames down for one frame: Dear
// ImGui 1.86 reads keys as a state, so such a tap (a quick typist, a slow frame, xdotool)
// would otherwise never reach a widget.
#pragma once

#include <imgui.h>

#include <vector>

namespace trevalon::ui {

class KeyLatch {
  public:
    // A press as the window system reports it (index into ImGuiIO::KeysDown).
    void note_press(int key);
    // Before ImGui::NewFrame: releases the keys held for the last frame, then holds down the
    // keys pressed since then that are already up again, with their modifier flags.
    void apply(ImGuiIO& io);

  private:
    std::vector<int> pressed_;
    std::vector<int> held_;
};

}  // namespace trevalon::ui
