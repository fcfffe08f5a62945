#include "tools/sim/Program.hpp"

#include <functional>
#include <memory>
#include <utility>

#include <unistd.h>

#include "hardware/HardwareServices.hpp"
#include "hardware/HardwareWiring.hpp"
#include "platform/context/ProcessContext.hpp"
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

// The delegate handed to the process context as the newest of its slots, so that once the queued
// work is gone it goes first, before the state it made.
struct EndingProgram {
    std::shared_ptr<AppDelegate> delegate;
};
} // namespace

Program startProgram() {
    Program program;
    auto status = program.exitStatus;
    auto exit = [status](int code) {
        if (!*status) *status = code;
    };
    Application::setExitHandler(exit);
    installHardwareServices();
    program.delegate =
        AppDelegate::make(AppDelegate::LaunchFacts{}, std::make_shared<ScenarioCollaborators>(exit));
    auto& delegate = *program.delegate;
    Application::shared().setDelegate(&delegate);
    delegate.applicationDidFinishLaunching();
    // What the start posted for now runs (the warm-up on its background queue, so that the first key
    // finds the language data loaded); timers set for later wait for the script's time to reach them.
    dispatch::Scheduler::advance(0);
    if (program.hasQuit())
        program.failure = "it quit at start-up with status " + std::to_string(**status);
    else if (!delegate.engine() || !delegate.engineRunning())
        program.failure = "the engine's event tap could not be created";
    return program;
}

void endProgram(Program& program) {
    if (!program.delegate) return;
    // The machine is thrown away: its guard helper gives back what it holds and ends.
    if (auto* guard = HardwareServices::shared().guard; guard && !program.hasQuit()) guard->finishNormally();
    auto& app = Application::shared();
    if (app.delegate() == program.delegate.get()) app.setDelegate(nullptr);
    Application::setExitHandler(nullptr);
    program.delegate.reset();
}

namespace {
// The application object lets go of the delegate, whose process ends: the descriptors it held go
// as the kernel closes them, and the delegate goes first of the process's state.
void handOverEndingDelegate(Program& program) {
    if (!program.delegate) return;
    auto& app = Application::shared();
    if (app.delegate() == program.delegate.get()) app.setDelegate(nullptr);
    // Held open for the life of the process by the start-up.
    if (int fd = program.delegate->singleInstanceLockFD(); fd >= 0) ::close(fd);
    platform::ProcessContext::current().get<EndingProgram>().delegate = std::move(program.delegate);
}
} // namespace

void endProcess(Program& program) {
    handOverEndingDelegate(program);
    platform::ProcessContext::current().endProcess();
    program = {};
}

void killProcess(Program& program) {
    handOverEndingDelegate(program);
    platform::ProcessContext::current().killProcess();
    program = {};
}

} // namespace quorvel::scenario
