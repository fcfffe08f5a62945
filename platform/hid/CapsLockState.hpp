#pragma once
// The system HID service ("IOHIDSystem") through its parameter connection (type 1), as far as the
// Caps Lock modifier lock (selector 1) goes. Each connection is opened for one use and closed when
// it goes.

#include <memory>
#include <optional>

namespace platform::hid {

class CapsLockConnection {
  public:
    static constexpr int parameterConnectionType = 1;
    static constexpr int capsLockSelector = 1;

    // Nullptr when the service can't be found or won't open.
    static std::unique_ptr<CapsLockConnection> open();

    // The lock state; none when it can't be read.
    std::optional<bool> locked() const;
    // False when the state can't be set.
    bool setLocked(bool locked);

  private:
    CapsLockConnection() = default;
};

// The simulated service: whether it opens (it does on a fresh desktop).
void setCapsLockServiceOpens(bool opens);

} // namespace platform::hid
