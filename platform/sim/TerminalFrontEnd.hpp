#pragma once
// The terminal front end's machine: the terminal desktop (TerminalDesktop.hpp) and the tone models
// (ToneModels.hpp) behind the facade of platform/ui/TerminalFrontEnd.hpp.

#include "platform/sim/TerminalDesktop.hpp"
#include "platform/ui/TerminalFrontEnd.hpp"

namespace platform::sim {

// Binds the tone set as the terminal front end's models, for the process's life. Installing again
// changes nothing.
void installTerminalFrontEnd();

} // namespace platform::sim
