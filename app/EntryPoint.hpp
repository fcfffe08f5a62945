#pragma once
// The process's entry. One executable plays several roles: before any window-system object exists
// it answers a guard command line, and otherwise prepares the environment and hands the process to
// the application object, whose delegate carries out the start-up.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppDelegate.hpp"

namespace quorvel {

// "QUORVEL_GLOBEFIX" asks for the repair run only when it is exactly "1".
bool globeFixRequested(const std::optional<std::string>& value);

// Everything before the run loop: the guard command line, the environment, the termination
// signals blocked, the delegate made and set, the accessory policy. An exit code when the process
// ends here (a guard command line); none when the application is ready to run. The delegate gets
// the collaborators given, the real ones when none.
std::optional<int> prepareLaunch(int argc, char** argv,
                                 std::shared_ptr<AppDelegate::Collaborators> collaborators = nullptr);

// The delegate the entry point made, none before. This holds the only strong reference; it is
// never released while the process runs.
AppDelegate* applicationDelegate();

// prepareLaunch, then `beforeRun` (the runner's: a front end taking the desktop over), then the
// application's main run loop, which in normal operation never returns.
int quorvelMain(int argc, char** argv, const std::function<void()>& beforeRun = {});

} // namespace quorvel
