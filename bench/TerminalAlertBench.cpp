// The terminal front end's screen while an app-modal alert waits over the settings window (its
// voice page, the longest outline): the pane made from the window's and the alert's outlines and
// the whole screen composed, what each redraw does before it writes (target 5 ms).

#include <memory>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/SecureTextField.hpp"
#include "settings/AppSettings.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace ui = platform::ui;

void BM_TerminalWaitingAlertScreen(benchmark::State& state) {
    freshEnglishProfile().setSimpleMode(false);
    auto controller = quorvel::SettingsWindowController::make();
    controller->show(quorvel::SettingsSection::voice);
    dispatch::Scheduler::advance(0);
    ui::Alert::setAlertsWaitForUser(true);
    ui::Alert alert;
    alert.messageText = "History is locked";
    alert.informativeText = "Enter the password to open your dictation history.";
    alert.addButton("Open");
    alert.addButton("Cancel");
    alert.addButton("Forgot password…");
    auto field = std::make_shared<ui::SecureTextField>(ui::Rect{0, 0, 240, 24});
    alert.accessoryView = field;
    alert.initialFirstResponder = field;
    std::size_t lines = 0;
    // Measured inside the alert's own loop, where the redraws run.
    dispatch::Queue::main().async([&] {
        for (auto _ : state) {
            platform::sim::TerminalView view;
            view.panel = platform::sim::terminalPanel();
            auto frame = platform::sim::composeTerminalFrame(view, 100, 30);
            lines = view.panel ? view.panel->lines.size() : 0;
            benchmark::DoNotOptimize(frame.lines.data());
        }
        ui::Alert::answerModal(1);
    });
    alert.runModal();
    if (lines == 0) state.SkipWithError("no pane was drawn");
    state.counters["pane lines"] = static_cast<double>(lines);
    controller.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_TerminalWaitingAlertScreen)->Unit(benchmark::kMillisecond);

} // namespace
