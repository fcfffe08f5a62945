// The shortcut rules on the recorder's path of every key press, with the settings in the stand-in's
// store and a fresh machine's table of system shortcuts:
//   BM_Label/N          one label function (0 main, 1 dictation, 2 translation, 3 instant switch)
//   BM_OurBusy          one candidate against the seven other slots
//   BM_ActiveClashes    every pair of the eight slots
//   BM_Verdict/M        a key with modifiers: 0 held by no system shortcut, 1 held by one
//   BM_SameKey, BM_MaskCovers
// Counter per_slot: the time divided by the shortcuts compared against, in seconds.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "keyboard/HotkeyMatch.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "settings/AppSettings.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/HotkeyLabels.hpp"

namespace {

using namespace quorvel;

void setUp() {
    static const bool done = [] {
        platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
        platform::sim::Desktop::current();
        AppSettings& s = AppSettings::shared();
        // Every slot switched on, so each comparison runs.
        s.setVoiceEnabled(true);
        s.setInstantSwitchEnabled(true);
        s.setSnippetPickKeyCode(1);
        s.setSnippetPickModifiers(0x140000);
        s.setPlainPaste(true);
        s.setCaseChangeKeyCode(2);
        s.setCaseChangeModifiers(0x140000);
        s.setPasteDictationKeyCode(3);
        s.setPasteDictationModifiers(0x140000);
        return true;
    }();
    benchmark::DoNotOptimize(done);
}

void perSlot(benchmark::State& state, double slots) {
    state.counters["per_slot"] = benchmark::Counter(slots, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void BM_Label(benchmark::State& state) {
    setUp();
    std::string (*const labels[])() = {hotkeyDisplayString, voiceHotkeyDisplayString,
                                       translateHotkeyDisplayString, instantSwitchDisplayString};
    auto* label = labels[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(label());
}
BENCHMARK(BM_Label)->DenseRange(0, 3);

void BM_OurBusy(benchmark::State& state) {
    setUp();
    for (auto _ : state)
        benchmark::DoNotOptimize(HotkeyGuard::ourBusy("key", 40, 0x140000, HotkeyGuard::Slot::convert));
    perSlot(state, 7);
}
BENCHMARK(BM_OurBusy);

void BM_ActiveClashes(benchmark::State& state) {
    setUp();
    for (auto _ : state) benchmark::DoNotOptimize(HotkeyGuard::activeClashes());
    perSlot(state, 8);
}
BENCHMARK(BM_ActiveClashes);

void BM_Verdict(benchmark::State& state) {
    setUp();
    // ⌃⌥J is no system shortcut; ⌃Space is the previous input source.
    const std::int64_t key = state.range(0) ? 49 : 38;
    const std::uint64_t mods = state.range(0) ? 0x40000 : 0xC0000;
    for (auto _ : state) benchmark::DoNotOptimize(HotkeyGuard::verdict(key, mods));
    perSlot(state, 7); // the fresh machine's entries
}
BENCHMARK(BM_Verdict)->Arg(0)->Arg(1);

void BM_SameKey(benchmark::State& state) {
    std::int64_t a = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(HotkeyGuard::sameKey(a, 50));
    }
}
BENCHMARK(BM_SameKey);

void BM_MaskCovers(benchmark::State& state) {
    std::int64_t key = 61;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(HotkeyGuard::maskCovers(key, 0x80000));
    }
}
BENCHMARK(BM_MaskCovers);

} // namespace
