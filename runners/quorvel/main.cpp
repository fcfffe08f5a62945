// The program on the simulated machine: the machine installed first, then the application, with
// the terminal front end of "--sim-terminal" taking the desktop over before the run loop when
// asked for. The work is in app/EntryPoint.cpp, where tests reach it.

#include <optional>
#include <string>
#include <vector>

#include "app/AppBanner.hpp"
#include "app/EntryPoint.hpp"
#include "app/TerminalDictation.hpp"
#include "app/UpdateRelaunch.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/TerminalBanner.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/sim/TerminalFrontEnd.hpp"
#include "platform/system/HeapRelief.hpp"
#include "settings/Log.hpp"
#include "tools/support/LeakSuppressions.hpp"

namespace {

// The program's banner as the terminal shows it and clicks it.
platform::sim::TerminalBannerHooks terminalBanner() {
    using quorvel::AppBanner;
    using Notice = platform::sim::TerminalBannerHooks::Notice;
    platform::sim::TerminalBannerHooks hooks;
    hooks.notice = []() -> std::optional<Notice> {
        auto& banner = AppBanner::shared();
        const auto& shown = banner.notice();
        if (!shown) return std::nullopt;
        Notice notice{banner.panel().get(), shown->title, shown->body, {}, shown->autoDismiss};
        for (const auto& action : shown->actions) notice.actions.push_back({action.title, action.coral});
        return notice;
    };
    hooks.press = [](std::size_t index) {
        const auto& buttons = AppBanner::shared().actionButtons();
        if (index < buttons.size()) buttons[index]->performClick();
    };
    hooks.close = [] {
        if (auto close = AppBanner::shared().closeButton()) close->performClick();
    };
    return hooks;
}

} // namespace

int main(int argc, char** argv) {
    using platform::sim::TerminalDesktop;
    namespace TerminalDictation = quorvel::TerminalDictation;
    platform::system::keepOneHeap();
    // First of the handlers: its exit handler starts an installed update after every other one has run.
    quorvel::UpdateRelaunch::install(argc, argv);
    platform::sim::installMachine();
    platform::sim::installTerminalFrontEnd();
    const std::vector<std::string> arguments(argv, argv + argc);
    // Before anything has changed.
    TerminalDesktop::refuseBadOptions(arguments);
    return quorvel::quorvelMain(argc, argv, [&] {
        if (TerminalDesktop::attachIfRequested(arguments, quorvel::qvLogPath(), TerminalDictation::hooks())) {
            platform::sim::setTerminalBannerHooks(terminalBanner());
            TerminalDictation::prepareModels();
        }
    });
}
