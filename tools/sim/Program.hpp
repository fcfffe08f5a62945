#pragma once
// The program a scenario plays against: the whole application, started as its entry point starts
// it (a delegate made with the launch facts, told that launching finished) on the current
// simulated desktop and on virtual time.

#include <memory>
#include <optional>
#include <string>

#include "app/AppDelegate.hpp"

namespace quorvel::scenario {

struct Program {
    std::shared_ptr<AppDelegate> delegate;
    // Empty when the program is running; else why it is not.
    std::string failure;
    // Set when the program ended itself (a Quit, the signal path), to its exit status. The exit
    // handler writes it instead of ending the runner's process.
    std::shared_ptr<std::optional<int>> exitStatus = std::make_shared<std::optional<int>>();

    bool hasQuit() const { return exitStatus->has_value(); }
};

// Starts the program on the current simulated desktop and runs what its start made due at once (the
// language data warmed up) before the scenario's first command; the clock does not move. Keep the
// result alive for the whole run, then end it with endProgram.
Program startProgram();

// The application object forgets the delegate and its exit handler, then the delegate goes.
void endProgram(Program& program);

// The program's process ends (after it quit): its queued work, the delegate and every piece of the
// process's state go, and its single-instance lock is let go as the end of a process closes its
// descriptors. The machine stays (time, the desktop, the preferences and the files), so that
// startProgram starts a new process on the same profile. Whatever the scenario put into the
// process (the stand-ins' slots) is to be put in again.
void endProcess(Program& program);

// The program's process dies as on kill -9, running or not yet quit: nothing of its quit runs, its
// open files are given up where they stand (see ProcessContext::killProcess), what it had not yet
// written is lost, and its process state goes as at endProcess; the kernel's part, its descriptors
// closed (the single-instance lock let go), is done here. The machine stays for startProgram.
void killProcess(Program& program);

} // namespace quorvel::scenario
