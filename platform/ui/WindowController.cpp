/*
 * Pairs a window with its controller: the controller shares ownership of the window, and
 * setWindow() keeps the window's link back in step. Showing and closing do nothing without a
 * window.
 */
#include "platform/ui/WindowController.hpp"

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"

namespace platform::ui {

WindowController::WindowController(std::shared_ptr<AppWindow> window) { setWindow(std::move(window)); }

WindowController::~WindowController() {
    if (window_ && window_->controller_ == this) window_->controller_ = nullptr;
}

void WindowController::setWindow(std::shared_ptr<AppWindow> window) {
    QV_ASSERT_MAIN();
    if (window_ && window_->controller_ == this) window_->controller_ = nullptr;
    window_ = std::move(window);
    if (window_) window_->controller_ = this;
}

void WindowController::showWindow() {
    QV_ASSERT_MAIN();
    if (window_) window_->makeKeyAndOrderFront();
}

void WindowController::close() {
    QV_ASSERT_MAIN();
    // The local copy keeps the window alive until its close() returns, even if window_ is replaced
    // meanwhile.
    if (auto window = window_) window->close();
}

} // namespace platform::ui
