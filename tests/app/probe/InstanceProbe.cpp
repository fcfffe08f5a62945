// quorvel-instance-probe: a test program that starts the way the application does (the real entry
// point, live dispatch) and then runs only the delegate's single-instance lock, second-copy path,
// second-copy observer and termination signals, in place of the whole start-up. It reports what
// happens on standard output, one line per event, for the test that drives it:
//   "primary" / "second"          whether it got the lock
//   "refused"                      the lock file cannot be used: it says why and ends with 1
//   "ready"                        the observer and the signal sources are installed
//   "asked active=0|1"             a second copy's request was answered (whether we came to front)
//   "calls.stop", "voice.unload", "slap.shutdown", ...   the stand-ins' calls, in the order they ran
// Arguments: [--launched-ago SECONDS] makes the copy look as if it had been running that long.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/AppDelegate.hpp"
#include "app/EntryPoint.hpp"
#include "app/ServiceStandIns.hpp"
#include "keyboard/AppHealth.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/ui/Application.hpp"

namespace {

void say(const std::string& line) {
    std::string out = line + "\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, out.data(), out.size());
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    double launchedAgo = 0;
    if (argc >= 3 && std::strcmp(argv[1], "--launched-ago") == 0) launchedAgo = std::atof(argv[2]);

    using namespace quorvel::test;
    markSink() = say;
    static RecGuard guard;
    static RecKeys keys;
    static RecCalls recorder;
    static RecVoice voice;
    quorvel::HardwareServices::shared().guard = &guard;
    quorvel::HardwareServices::shared().keys = &keys;
    quorvel::CallServices::shared().recorder = &recorder;
    quorvel::DictationServices::shared().voice = &voice;

    namespace dispatch = platform::dispatch;
    dispatch::setMode(dispatch::Mode::live);
    char* noArguments[] = {argv[0], nullptr};
    // The real process hooks; the slap gesture as a build with it on, so its detector is stopped too.
    struct ProbeCollaborators : quorvel::AppDelegate::Collaborators {
        bool slapGestureBuilt() const override { return true; }
    };
    quorvel::HardwareServices::shared().makeSlapDetector =
        [](quorvel::SlapSensitivity, std::function<void(const quorvel::SlapEvent&)>) {
            return std::make_unique<RecSlapDetector>();
        };
    if (auto code = quorvel::prepareLaunch(1, noArguments, std::make_shared<ProbeCollaborators>()))
        return *code;

    dispatch::Queue::main().async([launchedAgo] {
        auto& d = *quorvel::applicationDelegate();
        if (!d.acquireSingleInstanceLock()) {
            if (d.singleInstanceFault()) {
                say("refused");
                d.refuseToStart();
                return;
            }
            say("second");
            d.actAsSecondInstance();
            return;
        }
        say("primary");
        quorvel::AppHealth::flags().launchedAtValue = dispatch::Clock::uptime() - launchedAgo;
        // Its set-up calls are not events of the probe.
        markSink() = nullptr;
        d.configureSlapGesture();
        markSink() = say;
        d.observeSecondCopies();
        // Registered after the delegate's observer, so it runs once the request has been answered.
        platform::foundation::DistributedNotificationCenter::shared().addObserver(
            quorvel::AppDelegate::openSettingsNotification,
            [](const std::string&, const std::string&, const nlohmann::json&) {
                say(std::string("asked active=") +
                    (platform::ui::Application::shared().isActive() ? "1" : "0"));
            });
        d.installTerminationSignalHandlers();
        say("ready");
    });
    dispatch::RunLoop::run();
    return 0;
}
