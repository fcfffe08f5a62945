#pragma once
// A window's controller: it owns the window, which names it as its controller
// (AppWindow::windowController), and shows it, again after it was closed. Main thread only.

#include <memory>

namespace platform::ui {

class AppWindow;

class WindowController {
  public:
    explicit WindowController(std::shared_ptr<AppWindow> window = nullptr);
    virtual ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    const std::shared_ptr<AppWindow>& window() const { return window_; }
    // The old window no longer names this controller.
    void setWindow(std::shared_ptr<AppWindow> window);
    // The window comes to the front as the key window.
    virtual void showWindow();
    // The window closes.
    void close();

  private:
    std::shared_ptr<AppWindow> window_;
};

} // namespace platform::ui
