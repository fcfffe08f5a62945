/*
 * Reads and sets the Caps Lock lock through the backend, behind a connection that a flag in the
 * process context can refuse to open.
 */
#include "platform/hid/CapsLockState.hpp"

#include <atomic>

#include "platform/context/ProcessContext.hpp"
#include "platform/hid/HidBackend.hpp"

namespace platform::hid {

namespace {

struct CapsLockServiceKnob {
    std::atomic<bool> opens{true};
};

CapsLockServiceKnob& capsLockServiceKnob() { return ProcessContext::current().get<CapsLockServiceKnob>(); }

} // namespace

std::unique_ptr<CapsLockConnection> CapsLockConnection::open() {
    // The flag is consulted only here, so a connection already open keeps working after the flag
    // is cleared.
    if (!capsLockServiceKnob().opens.load()) return nullptr;
    return std::unique_ptr<CapsLockConnection>(new CapsLockConnection());
}

std::optional<bool> CapsLockConnection::locked() const { return backend().capsLockLocked(); }

bool CapsLockConnection::setLocked(bool locked) {
    backend().setCapsLockLocked(locked);
    return true;
}

void setCapsLockServiceOpens(bool opens) { capsLockServiceKnob().opens.store(opens); }

} // namespace platform::hid
