#include "platform/hid/CapsLockState.hpp"

#include <atomic>

#include "platform/context/ProcessContext.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/KeyboardsState.hpp"

namespace platform::hid {

namespace {

struct CapsLockServiceKnob {
    std::atomic<bool> opens{true};
};

CapsLockServiceKnob& capsLockServiceKnob() { return ProcessContext::current().get<CapsLockServiceKnob>(); }

} // namespace

std::unique_ptr<CapsLockConnection> CapsLockConnection::open() {
    if (!capsLockServiceKnob().opens.load()) return nullptr;
    return std::unique_ptr<CapsLockConnection>(new CapsLockConnection());
}

// The lock is the keyboard's: the flag its next events carry.
std::optional<bool> CapsLockConnection::locked() const {
    return sim::Desktop::current().keyboard().capsLockLocked();
}

bool CapsLockConnection::setLocked(bool locked) {
    sim::Desktop::current().keyboard().setCapsLockLocked(locked);
    // The service shows the new lock on the keyboards' lights, as a Caps Lock press does.
    sim::KeyboardLights::systemSetsCapsLockLights(locked);
    return true;
}

void setCapsLockServiceOpens(bool opens) { capsLockServiceKnob().opens.store(opens); }

} // namespace platform::hid
