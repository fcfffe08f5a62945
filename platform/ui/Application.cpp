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

bool Application::setActivationPolicy(ActivationPolicy policy) {
    sim::Desktop::current().ownApplication().setActivationPolicy(policy);
    return true;
}

ActivationPolicy Application::activationPolicy() const {
    return sim::Desktop::current().ownApplication().activationPolicy();
}

void Application::setApplicationIconImage(std::shared_ptr<const Image> image) {
    sim::Desktop::current().ownApplication().setDockImage(std::move(image));
}

std::shared_ptr<const Image> Application::applicationIconImage() const {
    return sim::Desktop::current().ownApplication().dockImage();
}

} // namespace platform::ui
