#pragma once
// The application shell's process-wide state, forgotten between the runs that one process hosts
// (the tests, the scenario player's scripts).

namespace quorvel::detail {

// No pause read yet, no health flags, no Dock reasons, no banner, no engine or neighbour hooks, no
// status items, open menus, alerts or cached menu-bar images, and the layout caches empty.
void resetShellForTests();

} // namespace quorvel::detail
