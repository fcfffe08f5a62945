// The shortcut recorder's panel on one core: showing it for the first time on a fresh profile (the
// panel built, its texts, the first render, the placement over its parent and the observer;
// target 8 ms), and one render of the caps as a key event redraws them (the key row rebuilt, the
// hint or warning chosen, the panel fitted and laid out; target 0.5 ms), and that render with the
// panel's content drawn after it. Then one key event of a recording through the page column's key
// handler as the program receives it (its local monitor judging the keys and the panel redrawing its
// caps; target 0.5 ms).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FreshProfile.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/FlippedView.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"

namespace {

namespace dispatch = platform::dispatch;
namespace ui = platform::ui;
using quorvel::HotkeyRecorderPanel;

// A fresh profile and a key settings window to show the panel over.
std::shared_ptr<ui::AppWindow> freshParent() {
    freshEnglishProfile();
    auto parent = ui::AppWindow::make({200, 150, 896, 700}, ui::StyleMask::titled | ui::StyleMask::closable);
    parent->setContentView(std::make_shared<ui::FlippedView>());
    ui::activateIgnoringOtherApps();
    parent->makeKeyAndOrderFront();
    return parent;
}

void BM_RecorderFirstShow(benchmark::State& state) {
    int shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto parent = freshParent();
        state.ResumeTiming();
        auto& recorder = HotkeyRecorderPanel::shared();
        recorder.show(
            "insert the last dictation", parent.get(), [] {}, [] {});
        state.PauseTiming();
        shown += recorder.panel && recorder.panel->isKeyWindow();
        recorder.hide();
        parent.reset();
        platform::ProcessContext::current().reset();
        state.ResumeTiming();
    }
    if (shown != static_cast<int>(state.iterations()))
        state.SkipWithError("the panel did not come up as key");
}
BENCHMARK(BM_RecorderFirstShow)->Unit(benchmark::kMicrosecond);

// The held keys of a recording in turn: a modifier, two, an armed combination, a refused one.
void BM_RecorderRender(benchmark::State& state) {
    auto parent = freshParent();
    auto& recorder = HotkeyRecorderPanel::shared();
    recorder.show(
        "insert the last dictation", parent.get(), [] {}, [] {});
    const std::string clash = "This shortcut is already taken: Move focus to the next window.";
    const std::vector<std::string> held = HotkeyRecorderPanel::parts(0x40000, std::nullopt),
                                   both = HotkeyRecorderPanel::parts(0xC0000, std::nullopt),
                                   armed = HotkeyRecorderPanel::parts(0xC0000, std::string("K"));
    std::size_t step = 0, caps = 0;
    for (auto _ : state) {
        switch (step++ % 4) {
        case 0: recorder.render(held, false, std::nullopt); break;
        case 1: recorder.render(both, false, std::nullopt); break;
        case 2: recorder.render(armed, true, clash); break;
        default: recorder.warn("Copy is already taken by the system.", {"⌘", "V"}); break;
        }
        caps += recorder.keysRow->arrangedSubviews().size();
    }
    benchmark::DoNotOptimize(caps);
    if (!recorder.panel->isVisible()) state.SkipWithError("the panel went away");
    recorder.hide();
    parent.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_RecorderRender)->Unit(benchmark::kMicrosecond);

// The same with the panel's content drawn into pixels at 1× after each render, as a window's backing
// store would be (for comparison; the target is the render's).
void BM_RecorderRenderDrawn(benchmark::State& state) {
    auto parent = freshParent();
    auto& recorder = HotkeyRecorderPanel::shared();
    recorder.show(
        "insert the last dictation", parent.get(), [] {}, [] {});
    const std::vector<std::string> held = HotkeyRecorderPanel::parts(0xC0000, std::nullopt),
                                   armed = HotkeyRecorderPanel::parts(0xC0000, std::string("K"));
    std::size_t step = 0, bytes = 0;
    for (auto _ : state) {
        if (step++ % 2)
            recorder.render(armed, true, std::nullopt);
        else
            recorder.render(held, false, std::nullopt);
        auto pixels = ui::Bitmap::renderViewPixels(*recorder.panel->contentView(), 1);
        bytes += pixels ? pixels->argb.size() : 0;
    }
    benchmark::DoNotOptimize(bytes);
    if (bytes == 0) state.SkipWithError("nothing was drawn");
    recorder.hide();
    parent.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_RecorderRenderDrawn)->Unit(benchmark::kMicrosecond);

// A recording of the paste-last shortcut on the snippets page: ⌃ down, ⌥ with it, K pressed (a free
// combination, armed), all let go, ⌘ with V (the system's paste, refused), ⌘ let go; over and over.
void BM_RecorderKeyEvent(benchmark::State& state) {
    auto parent = freshParent();
    auto page = quorvel::DetailVC::make(600, true);
    parent->setContentView(page->view());
    page->view()->setFrame({0, 0, 896, 700});
    page->show(quorvel::SettingsSection::snippets);
    dispatch::Scheduler::advance(0);
    int written = 0;
    page->startHotkeyRecording("insert the last dictation", quorvel::HotkeyGuard::Slot::pasteDictation,
                               [&](std::int64_t, std::uint64_t, const std::string&) { ++written; });
    using platform::events::EventType;
    const std::vector<ui::KeyboardEvent> events{
        {EventType::flagsChanged, 59, "", 0x40000, false}, {EventType::flagsChanged, 58, "", 0xC0000, false},
        {EventType::keyDown, 40, "k", 0xC0000, false},     {EventType::flagsChanged, 58, "", 0x40000, false},
        {EventType::flagsChanged, 59, "", 0, false},       {EventType::flagsChanged, 55, "", 0x100000, false},
        {EventType::keyDown, 9, "v", 0x100000, false},     {EventType::flagsChanged, 55, "", 0, false},
    };
    std::size_t step = 0, passed = 0;
    for (auto _ : state) passed += ui::runLocalMonitors(events[step++ % events.size()]).has_value();
    if (passed != 0) state.SkipWithError("a key went past the recording");
    if (!HotkeyRecorderPanel::shared().panel->isVisible()) state.SkipWithError("the panel went away");
    page->stopHotkeyRecording();
    dispatch::Scheduler::advance(0);
    page.reset();
    parent.reset();
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_RecorderKeyEvent)->Unit(benchmark::kMicrosecond);

} // namespace
