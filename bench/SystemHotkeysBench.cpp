// The system-shortcut lookup on a fresh machine's table, as the recorder asks it on every key press:
// a key with modifiers that no shortcut holds, and one that a shortcut holds (⌃Space). Beside them the
// full synchronize of the same domain, which the lookup skips when nothing changed.

#include <cstdint>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/Desktop.hpp"
#include "ui/SystemHotkeys.hpp"

namespace {

namespace dispatch = platform::dispatch;

void systemHotkeysFreshMachine() {
    dispatch::setMode(dispatch::Mode::virtualTime);
    platform::sim::Desktop::reset();
    platform::foundation::UserDefaults::domain(quorvel::SystemHotkeys::domainName).synchronize();
}

void BM_TakenBy(benchmark::State& state) {
    systemHotkeysFreshMachine();
    const bool matching = state.range(0) != 0;
    // ⌃⇧J is nobody's; ⌃Space is the previous input source.
    const std::int64_t key = matching ? 49 : 38;
    const std::uint64_t mods = matching ? 0x40000 : 0x60000;
    std::optional<std::string> name;
    for (auto _ : state) {
        name = quorvel::SystemHotkeys::takenBy(key, mods);
        benchmark::DoNotOptimize(name);
    }
    if (name.has_value() != matching) state.SkipWithError("the lookup gave the wrong answer");
    state.SetLabel(matching ? "matches" : "matches nothing");
    dispatch::Scheduler::reset();
}
BENCHMARK(BM_TakenBy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FullSynchronize(benchmark::State& state) {
    systemHotkeysFreshMachine();
    auto& domain = platform::foundation::UserDefaults::domain(quorvel::SystemHotkeys::domainName);
    for (auto _ : state) benchmark::DoNotOptimize(domain.synchronize());
    dispatch::Scheduler::reset();
}
BENCHMARK(BM_FullSynchronize)->Unit(benchmark::kMicrosecond);

} // namespace
