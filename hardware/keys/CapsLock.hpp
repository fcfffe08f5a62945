#pragma once
// The keyboard's real Caps Lock lock, read and flipped through the system's HID service. While
// Caps Lock is remapped to LANG1 the key no longer reaches the lock, so Shift with that key flips
// it here instead.

namespace quorvel::RealCapsLock {

// The lock state; false when the HID service can't be found or opened. Safe from any thread (the
// Caps Lock light reads it on its write queue); every call opens and closes its own connection.
bool isOn();

// Flips the lock, logs the new state and has the Caps Lock light written again shortly after.
// Main thread. When the HID service can't be opened it logs that and changes nothing.
void toggle();

} // namespace quorvel::RealCapsLock
