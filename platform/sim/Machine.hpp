#pragma once
// The simulated machine behind the stand-in layer's facades. A program's main (and a test's, a
// runner's, a tool's) installs it before anything asks a facade for the machine: every facade area
// gets its backend bound in the process context. Installing again changes nothing.

namespace platform::sim {

void installMachine();

} // namespace platform::sim
