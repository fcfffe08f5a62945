// One key event through the simulated desktop's pipeline (posted at HID, past one session tap, to
// the application), without and with a registered system-wide hot key: what the hot-key match adds
// to every key event.

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/Event.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/HotKeys.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"

namespace {

namespace ev = platform::events;
using platform::sim::Desktop;

// Hands the event back unchanged, so the key goes on to the application.
ev::EventRef passTap(ev::TapProxy, ev::EventType, const ev::EventRef& event, void*) { return event; }

// Built once and shared by the runs: the tap stays in place and the one keyDown event is posted
// again and again.
struct Pipeline {
    std::shared_ptr<ev::MachPort> tap;
    ev::EventRef keyDown;
    Pipeline() {
        platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
        Desktop::current().setAccessibilityTrusted(true);
        tap = ev::MachPort::createTap(ev::EventTapLocation::session, ev::EventTapPlacement::headInsert,
                                      ev::EventTapOptions::listenOnly,
                                      ev::eventMaskBit(ev::EventType::keyDown), passTap, nullptr);
        ev::RunLoopSource::forTap(tap)->addToMainRunLoop();
        keyDown = ev::Event::createKeyboardEvent(nullptr, 113, true);
    }
};

// No registration, one whose key code differs from the posted event's, or one that matches it.
enum class HotKey { none, otherKey, thisKey };

void runKeyEvent(benchmark::State& state, HotKey hotKey, ev::EventFlags flags) {
    // Static, so that repeated runs post past the same single tap; a local one would create
    // another tap on each call.
    static Pipeline pipeline;
    auto& desktop = Desktop::current();
    ev::EventHandlerRef handler;
    ev::EventHotKeyRef ref;
    const ev::EventTypeSpec spec{ev::kEventClassKeyboard, ev::kEventHotKeyPressed};
    int fired = 0;
    if (hotKey != HotKey::none) {
        ev::installEventHandler(
            ev::getApplicationEventTarget(),
            [&fired](const ev::HotKeyEvent&) {
                ++fired;
                return ev::noErr;
            },
            1, &spec, &handler);
        // 0x1A00 is control, option and shift in Carbon's modifier bits (0x1000 + 0x800 + 0x200),
        // the same three keys as the 0xE0000 event flags the callers pass. With key 40 the
        // registration thus differs from the event in the key code alone.
        ev::registerEventHotKey(hotKey == HotKey::thisKey ? 113 : 40, 0x1A00, {ev::fourCharCode("QVRL"), 1},
                                ev::getApplicationEventTarget(), 0, &ref);
    }
    pipeline.keyDown->setFlags(flags);
    for (auto _ : state) {
        ev::post(ev::EventTapLocation::hid, pipeline.keyDown);
        // Drained inside the timed loop, so work the post leaves queued counts towards that event.
        platform::dispatch::Scheduler::runUntilIdle();
    }
    state.counters["fired"] = fired;
    desktop.events().clearDelivered();
    // Both must go before the return: the handler holds a reference to the local fired, and a hot
    // key left registered would spoil the next run without one.
    if (hotKey != HotKey::none) {
        ev::unregisterEventHotKey(ref);
        ev::removeEventHandler(handler);
    }
}

void BM_KeyEventNoHotKey(benchmark::State& state) { runKeyEvent(state, HotKey::none, 0xE0000); }
void BM_KeyEventOneHotKeyOtherKey(benchmark::State& state) { runKeyEvent(state, HotKey::otherKey, 0xE0000); }
void BM_KeyEventOneHotKeyMatching(benchmark::State& state) { runKeyEvent(state, HotKey::thisKey, 0xE0000); }

} // namespace

// The baseline; the other two are read against it.
BENCHMARK(BM_KeyEventNoHotKey)->Repetitions(quorvel::bench::repeats(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_KeyEventOneHotKeyOtherKey)->Repetitions(quorvel::bench::repeats(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_KeyEventOneHotKeyMatching)->Repetitions(quorvel::bench::repeats(5))->ReportAggregatesOnly(true);
