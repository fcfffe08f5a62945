// The shortcut pop-ups on one core. One key event through the main switch's recorder, from the
// event to the panel's command (the modifiers tracked, the every-application and system-shortcut
// check, the clash check against the program's own shortcuts, the candidate made): target 20 µs.
// Choosing a preset of the main switch's pop-up as the user does (the clash check, the four
// settings written, the list rebuilt): target 100 µs.

#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "settings/AppSettings.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/HotkeyRecorders.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace ui = platform::ui;
using quorvel::HotkeyControl;
using quorvel::HotkeyRecorder;
using quorvel::RecordedShortcut;
using quorvel::RecorderCommand;

void hkcBenchFreshProfile() { freshEnglishProfile(); }

// ⌃ down, ⌥ with it, K (a free key, a candidate), all let go, ⌘ with C (refused), ⌘ let go, right ⌘
// alone (a modifier-key candidate); over and over.
void BM_HotkeyRecorderKeyEvent(benchmark::State& state) {
    hkcBenchFreshProfile();
    int made = 0;
    HotkeyRecorder recorder(quorvel::HotkeyGuard::Slot::convert, [&made](const RecordedShortcut&) {
        ++made;
        return std::function<void()>([] {});
    });
    recorder.reset();
    using platform::events::EventType;
    const std::vector<ui::KeyboardEvent> events{
        {EventType::flagsChanged, 59, "", 0x40000, false},
        {EventType::flagsChanged, 58, "", 0xC0000, false},
        {EventType::keyDown, 40, "k", 0xC0000, false},
        {EventType::flagsChanged, 58, "", 0x40000, false},
        {EventType::flagsChanged, 59, "", 0, false},
        {EventType::flagsChanged, 55, "", 0x100000, false},
        {EventType::keyDown, 8, "c", 0x100000, false},
        {EventType::flagsChanged, 55, "", 0, false},
        {EventType::flagsChanged, 54, "", 0x100000, false},
        {EventType::flagsChanged, 54, "", 0, false},
    };
    std::size_t step = 0, shown = 0;
    for (auto _ : state) {
        const RecorderCommand command = recorder.handle(events[step++ % events.size()]);
        shown += command.parts.size();
    }
    benchmark::DoNotOptimize(shown);
    if (state.iterations() >= static_cast<benchmark::IterationCount>(events.size()) && made == 0)
        state.SkipWithError("no candidate was made");
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HotkeyRecorderKeyEvent)->Unit(benchmark::kMicrosecond);

// Two presets chosen in turn, each a change.
void BM_HotkeyPresetChosen(benchmark::State& state) {
    hkcBenchFreshProfile();
    auto control = std::make_shared<HotkeyControl>();
    const int first = 3, second = 5; // left ⌥, left ⌃: neither asks first nor clashes
    std::size_t step = 0;
    int wrong = 0;
    for (auto _ : state) {
        const int row = step++ % 2 ? second : first;
        control->pop->userSelectItem(row);
        wrong += control->pop->indexOfSelectedItem() != row;
    }
    if (wrong != 0) state.SkipWithError("a preset was not taken");
    control.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_HotkeyPresetChosen)->Unit(benchmark::kMicrosecond);

} // namespace
