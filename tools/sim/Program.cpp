#include "tools/sim/Program.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Application.hpp"

namespace quorvel::scenario {

namespace dispatch = platform::dispatch;
using platform::ui::Application;

namespace {
// The delegate's ways to end or block the process end the script and wait on virtual time instead.
class ScenarioCollaborators : public AppDelegate::Collaborators {
  public:
    explicit ScenarioCollaborators(std::function<void(int)> exit) : exit_(std::move(exit)) {}
    void exitProcess(int code) override { exit_(code); }
    void sleepMainThread(double seconds) override { dispatch::sleepFor(seconds); }

  private:
    std::function<void(int)> exit_;
};
} // namespace

Program startProgram() {
    Program program;
    auto status = program.exitStatus;
    auto exit = [status](int code) {
        if (!*status) *status = code;
    };
    Application::setExitHandler(exit);
    program.delegate =
        AppDelegate::make(AppDelegate::LaunchFacts{}, std::make_shared<ScenarioCollaborators>(exit));
    auto& delegate = *program.delegate;
    Application::shared().setDelegate(&delegate);
    delegate.applicationDidFinishLaunching();
    // The warm-up runs on a background queue; the first key must find the language data loaded.
    dispatch::Scheduler::runUntilIdle();
    if (program.hasQuit())
        program.failure = "it quit at start-up with status " + std::to_string(**status);
    else if (!delegate.engine() || !delegate.engineRunning())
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
