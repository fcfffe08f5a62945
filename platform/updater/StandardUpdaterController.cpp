#include "platform/context/ProcessContext.hpp"
#include "platform/updater/SoftwareUpdate.hpp"
#include "platform/updater/StandardUpdater.hpp"

namespace platform::updater {

namespace {
// Kept in the process context: a reset drops a test's factory and the framework's own comes back.
struct FactorySlot {
    StandardUpdaterController::Factory factory;
};
} // namespace

void StandardUpdaterController::setFactory(Factory factory) {
    ProcessContext::current().get<FactorySlot>().factory = std::move(factory);
}

StandardUpdaterController::StandardUpdaterController(UpdaterDelegate* delegate) {
    auto& slot = ProcessContext::current().get<FactorySlot>();
    if (slot.factory) {
        updater_ = slot.factory(delegate);
    } else {
        auto standard = std::make_shared<StandardUpdater>(delegate);
        standard->start();
        updater_ = std::move(standard);
    }
}

} // namespace platform::updater
