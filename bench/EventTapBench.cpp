// The event tap's callback is on the path of every key press: how long it takes for an ordinary
// key-down, and that it allocates nothing there.

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench/AllocationCounter.hpp"

#include "keyboard/EventTap.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/Event.hpp"
#include "platform/sim/Desktop.hpp"
#include "settings/AppSettings.hpp"

namespace {

using namespace quorvel;
namespace ev = platform::events;

// Times the tap's callback by calling it directly with a hand-made key-down, so no event source is
// part of the figure. Both benchmarks go through runKeyDown, which takes the one shared Setup,
// makes a warm-up call, then reads the allocation counter on either side of the timed loop. The
// handler does nothing and returns false, which leaves the tap's own work to be measured.
class NullHandler : public EventTapHandler {
  public:
    bool handleKeyDown(std::int64_t, const std::string&, std::uint64_t, double,
                       const TapPostFunction&) override {
        return false;
    }
    void handleSwitchHotkey() override {}
    void handleLayoutSwitchOnly() override {}
    void handleContextReset(double) override {}
    void handleSnippetPicked(const std::string&) override {}
    void handleVoiceBegin() override {}
    void handleVoiceEnd() override {}
    void handleTranslateHotkey() override {}
    void handleCaseHotkey() override {}
    void handlePasteDictationHotkey() override {}
};

struct Setup {
    // Declared before the tap, so it is destroyed after it.
    std::shared_ptr<NullHandler> handler = std::make_shared<NullHandler>();
    std::shared_ptr<EventTap> tap;
    Setup() {
        platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
        platform::sim::Desktop::current().setAccessibilityTrusted(true);
        AppSettings::shared();
        // Key-downs take their characters from the selected layout, as after the engine's start.
        KeyboardLayoutCache::refreshOnMain();
        tap = EventTap::make();
        tap->handler = handler;
        tap->start();
    }
};

Setup& setup() {
    // Built on the first call and kept until exit: the library may run a benchmark function
    // several times to settle the iteration count, and each run reuses the started tap.
    static Setup s;
    return s;
}

void runKeyDown(benchmark::State& state, std::int64_t keyCode, std::uint64_t flags) {
    auto& s = setup();
    auto event = ev::Event::createKeyboardEvent(nullptr, static_cast<std::uint16_t>(keyCode), true);
    event->setFlags(flags);
    event->keyboardSetUnicodeString(u"j");
    // Warm up one-time work (the time-stamp unit, the first fallback log line).
    EventTap::eventTapCallback(nullptr, ev::EventType::keyDown, event, s.tap.get());
    // Work queued by the warm-up call runs here, before the counter is read, so its allocations
    // are not charged to the loop.
    platform::dispatch::Scheduler::runUntilIdle();
    long before = bench::allocations.load();
    for (auto _ : state) {
        auto out = EventTap::eventTapCallback(nullptr, ev::EventType::keyDown, event, s.tap.get());
        benchmark::DoNotOptimize(out);
    }
    // An average: 500 allocations over 1000 iterations show as 0.5, so even an occasional one
    // keeps the figure above zero.
    state.counters["allocs/key"] = benchmark::Counter(
        static_cast<double>(bench::allocations.load() - before) / static_cast<double>(state.iterations()));
    // Runs what the loop queued, untimed and after the count, so none of it reaches the next run.
    platform::dispatch::Scheduler::runUntilIdle();
}

void BM_OrdinaryKeyDown(benchmark::State& state) { runKeyDown(state, 38, 0); }
// Same key and character as above; only the flags differ.
void BM_KeyDownMatchingNoShortcut(benchmark::State& state) { runKeyDown(state, 38, 0x140000); }

} // namespace

BENCHMARK(BM_OrdinaryKeyDown);
BENCHMARK(BM_KeyDownMatchingNoShortcut);
