#include "hardware/keys/CapsLock.hpp"

#include <optional>
#include <string>

#include "hardware/keys/CapsLED.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/hid/CapsLockState.hpp"
#include "settings/Log.hpp"

namespace quorvel::RealCapsLock {

bool isOn() {
    auto connection = platform::hid::CapsLockConnection::open();
    if (!connection) return false;
    return connection->locked().value_or(false);
}

void toggle() {
    QV_ASSERT_MAIN();
    auto connection = platform::hid::CapsLockConnection::open();
    auto was = connection ? connection->locked() : std::nullopt;
    if (!was || !connection->setLocked(!*was)) {
        qvLog("caps: Shift+Caps → IOHIDSystem не открылся, замок НЕ переключён");
        return;
    }
    connection.reset();
    qvLog("caps: Shift+Caps → настоящий Caps Lock {}", *was ? "выкл" : "ВКЛ");
    // The system shows the lock on the light; the light shows the language, so it is written again.
    CapsLED::reassert();
}

} // namespace quorvel::RealCapsLock
