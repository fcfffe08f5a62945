#pragma once
// Whether a Spotlight panel is on screen, found from the window list on a queue of its own.

#include <functional>

namespace quorvel::SpotlightWatch {

bool isOpen();
// Called on the main thread after the flag changed; set by the engine.
void setOnChange(std::function<void()> onChange);
// Asks for a look at the window list; at most one per 0.25 s, so cheap on every key.
void poke();

} // namespace quorvel::SpotlightWatch
