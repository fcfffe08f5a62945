#include "platform/ui/Application.hpp"

#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"

namespace platform::ui {

Application& Application::shared() {
    static Application application;
    return application;
}

bool Application::isActive() const {
    return sim::Desktop::current().ownApplication().isActive();
}

std::shared_ptr<Window> Application::keyWindow() const {
    return sim::Desktop::current().ownApplication().keyWindow();
}

} // namespace platform::ui
