#pragma once
// The Caps Lock light as the input-language indicator: lit while a Cyrillic layout is selected,
// dark otherwise, on every attached keyboard with a Caps Lock light. The wanted state is written
// whenever it changes and again at fixed moments after events after which the system may have
// put its own state on the light (a Caps Lock press, a keyboard attached, wake, the end of secure
// input). Switched off or at quit, the light is given back: it shows the real Caps Lock again.
//
// Main thread; calls from other threads are posted there. The HID writes run on the serial queue
// "ru.quorvel.caps-led" and never block the main thread, except the one at exit.

#include <array>
#include <span>

namespace quorvel::CapsLED {

// Seconds after an event at which the wanted state is written again.
namespace Ladder {
inline constexpr std::array<double, 2> standard{0.15, 0.6};
inline constexpr std::array<double, 2> secureInputEnded{0.3, 1.0};
inline constexpr std::array<double, 2> keyboardAttached{0.5, 2.0};
inline constexpr std::array<double, 3> wake{1.0, 3.0, 8.0};
} // namespace Ladder

// Starts or stops the indicator after the setting capsLEDIndicator.
void reconcile();
// Records the wanted state (lit for Cyrillic) and writes it when the indicator runs and it differs
// from the last written one, or nothing was written since the start. An authoritative call (the
// program selected the layout itself) makes the system's own report untrusted for a second.
void set(bool cyrillic, bool authoritative = true);
// Sets the light from the layout the system reports (setting on only).
void refreshFromSystem(bool force = false);
// The same after a delay; a newer request replaces one still pending (setting on only).
void refreshSoon(double after = 0.25);
// Writes the wanted state now and again after each delay (setting on only).
void reassert(std::span<const double> ladder = Ladder::standard);
// Stops the indicator and gives the light back to the real Caps Lock; at exit the last write
// completes before this returns.
void shutdown(bool atExit = false);

int ledKeyboardCount();
bool running();
// The setting capsLEDIndicator.
bool wanted();

} // namespace quorvel::CapsLED
