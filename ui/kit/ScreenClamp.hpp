#pragma once
// Keeps a window inside its screen: one taller or wider than the screen's visible frame less a
// margin is shrunk to fit and centred. Main thread only.

namespace platform::ui {
class AppWindow;
}

namespace quorvel {

// The window's screen is the one holding most of it, else the main screen; without one, nothing.
void clampToScreen(platform::ui::AppWindow& window, double margin);

} // namespace quorvel
