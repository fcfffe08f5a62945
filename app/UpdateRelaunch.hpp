#pragma once
// The start again after an installed update. The program quits as its normal quit does (the
// will-terminate steps and every exit handler: the guard told, the history and settings written,
// the terminal given back), then the installed program takes this process's place: started from
// the path this process was started from, which after the update holds the new program (never the
// running file's own name, which then reads " (deleted)"), with the same arguments. A run in a
// terminal comes back in the same terminal, as the same process.

namespace quorvel::UpdateRelaunch {

// The program's main, first thing: keeps the arguments and sets the framework's relaunch handler.
// The start is an exit handler registered here, before any other, so that it runs after all of
// them.
void install(int argc, char** argv);

} // namespace quorvel::UpdateRelaunch
