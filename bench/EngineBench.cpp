// The engine's work for one key: a letter on the key path (also deep inside a very long word), and
// the decision at a word boundary (proposal and detector, without the retyping).

#include <chrono>

#include <benchmark/benchmark.h>

#include "bench/AllocationCounter.hpp"

#include "keyboard/KeyboardLayoutCache.hpp"
#include "layout/Engine.hpp"
#include "layout/LayoutData.hpp"
#include "layout/Warm.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/system/SystemLog.hpp"
#include "tests/layout/EngineAccess.hpp"

namespace {

using namespace quorvel;

struct Setup {
    std::shared_ptr<Engine> engine;
    Setup() {
        platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
        platform::system::setSystemLogSink([](const std::string&) {});
        auto& desktop = platform::sim::Desktop::current();
        desktop.setAccessibilityTrusted(true);
        desktop.launch("com.example.editor", "Editor");
        AppSettings::shared().registerDefaults();
        engine = Engine::make();
        engine->start();
        platform::dispatch::Scheduler::advance(1.0);
        LayoutData::shared();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_LetterKeyDown(benchmark::State& state) {
    auto& e = *setup().engine;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e.handleKeyDown(38, "j", 0, 1.0, {}));
        if (++n % 8 == 0) {
            state.PauseTiming();
            EngineTestAccess::buffer(e).clear("bench", __LINE__);
            platform::dispatch::Scheduler::runUntilIdle();
            state.ResumeTiming();
        }
    }
}

// One more letter of a word that is already range(0) letters long, with the tap's post in place as
// in the running program: the key's cost should not grow with the word.
void BM_LetterKeyDownInLongWord(benchmark::State& state) {
    auto& e = *setup().engine;
    std::string word;
    while (word.size() < static_cast<std::size_t>(state.range(0))) word += "ghbdtn";
    word.resize(static_cast<std::size_t>(state.range(0)));
    TapPostFunction post = [](const platform::events::EventRef&) {};
    auto reset = [&] {
        EngineTestAccess::buffer(e).clear("bench", __LINE__);
        EngineTestAccess::buffer(e).append(word);
        EngineTestAccess::setLiveFixLast(e, "");
        platform::dispatch::Scheduler::runUntilIdle();
    };
    reset();
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e.handleKeyDown(38, "j", 0, 1.0, post));
        if (++n % 8 == 0) {
            state.PauseTiming();
            reset();
            state.ResumeTiming();
        }
    }
}

void BM_BoundaryDecision(benchmark::State& state) {
    auto& e = *setup().engine;
    EngineTestAccess::buffer(e).clear("bench", __LINE__);
    for (const char* w : {"vs", "gjikb", "d", "rbyj"}) {
        EngineTestAccess::buffer(e).append(w);
        EngineTestAccess::buffer(e).boundary(" ", 1.0);
    }
    EngineTestAccess::buffer(e).append("ghbdtn");
    EngineTestAccess::buffer(e).boundary(" ", 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(e.autoConversionProposal("ghbdtn", false, true));
}

// The inline fix inside the tap: the decision and the events of the replacement, handed to a post
// that drops them, timed whole with the reset of the word and its run-loop turn (a
// paused timer per iteration costs more than the fix on a busy machine). Allocations are counted
// for the fix alone, apart from the events themselves, and its own time is given apart too.
void BM_InlineFix(benchmark::State& state) {
    auto& e = *setup().engine;
    long events = 0, spent = 0;
    std::chrono::steady_clock::duration fixAlone{};
    TapPostFunction post = [&](const platform::events::EventRef&) { ++events; };
    for (auto _ : state) {
        EngineTestAccess::buffer(e).clear("bench", __LINE__);
        EngineTestAccess::buffer(e).append("ghb");
        EngineTestAccess::setLiveFixLast(e, "");
        EngineTestAccess::antiResonance(e).resetHistory();
        platform::dispatch::Scheduler::runUntilIdle();
        long before = bench::allocations.load();
        const auto fixStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(e.tryInlineLiveFix("d", 2, 0, post));
        fixAlone += std::chrono::steady_clock::now() - fixStart;
        spent += bench::allocations.load() - before;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["fix-alone-ns"] = std::chrono::duration<double, std::nano>(fixAlone).count() / n;
    state.counters["events/fix"] = static_cast<double>(events) / n;
    state.counters["allocs/fix"] = static_cast<double>(spent) / n;
}

} // namespace

BENCHMARK(BM_LetterKeyDown);
BENCHMARK(BM_LetterKeyDownInLongWord)->Arg(16)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_InlineFix);
BENCHMARK(BM_BoundaryDecision);
