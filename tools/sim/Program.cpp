#include "tools/sim/Program.hpp"

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Application.hpp"

namespace quorvel::scenario {

namespace dispatch = platform::dispatch;
using platform::ui::Application;

Program startProgram() {
    Program program;
    auto status = program.exitStatus;
    auto exit = [status](int code) {
        if (!*status) *status = code;
    };
    Application::setExitHandler(exit);
    program.delegate = AppDelegate::make();
    auto& delegate = *program.delegate;
    // Its ways to end or block the process end the script and wait on virtual time instead.
    delegate.exitProcess = exit;
    delegate.sleepMainThread = [](double seconds) { dispatch::sleepFor(seconds); };
    Application::shared().setDelegate(&delegate);
    delegate.applicationDidFinishLaunching();
    // The warm-up runs on a background queue; the first key must find the language data loaded.
    dispatch::Scheduler::runUntilIdle();
    if (program.hasQuit())
        program.failure = "it quit at start-up with status " + std::to_string(**status);
    else if (!delegate.engine || !delegate.engineRunning)
        program.failure = "the engine's event tap could not be created";
    return program;
}

void endProgram(Program& program) {
    if (!program.delegate) return;
    auto& app = Application::shared();
    if (app.delegate() == program.delegate.get()) app.setDelegate(nullptr);
    Application::setExitHandler(nullptr);
    program.delegate.reset();
}

} // namespace quorvel::scenario
