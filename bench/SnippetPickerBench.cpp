// The snippet picker's show() with 30 snippets and a dictation in the history: from the call to the
// panel on screen (the lock check, the history's newest dictation, the rows, the list, the footer,
// the placement and the idle timer). Target: under 5 ms.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "history/SnippetPicker.hpp"
#include "history/TextSnippetStore.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "settings/AppSettings.hpp"

namespace {

namespace dispatch = platform::dispatch;

void BM_SnippetPickerShow(benchmark::State& state) {
    dispatch::setMode(dispatch::Mode::virtualTime);
    platform::ProcessContext::current().reset();
    quorvel::AppSettings::shared().registerDefaults();
    quorvel::VoiceHistory::shared().add("Это последняя диктовка, она встанет в нулевую строку списка",
                                        std::nullopt, std::nullopt);
    std::vector<quorvel::StringPair> pairs;
    for (int i = 1; i <= 30; ++i)
        pairs.emplace_back("snippet " + std::to_string(i),
                           "Text number " + std::to_string(i) +
                               " that is long enough to be cut at the tail\nof its row");
    quorvel::TextSnippetStore::shared().setAll(pairs);
    auto& picker = quorvel::SnippetPicker::shared();
    int shown = 0;
    for (auto _ : state) {
        bool ok = picker.show();
        benchmark::DoNotOptimize(ok);
        shown += ok && picker.panel()->isVisible();
        // Every show leaves an idle timer behind on the virtual clock: drop them outside the timing.
        if ((shown & 255) == 0) {
            state.PauseTiming();
            dispatch::Scheduler::dropPending();
            state.ResumeTiming();
        }
    }
    if (shown != static_cast<int>(state.iterations()))
        state.SkipWithError("the panel did not come on screen");
    if (picker.rows().size() != 31) state.SkipWithError("not every row was built");
    platform::ProcessContext::current().reset();
}
BENCHMARK(BM_SnippetPickerShow)->Unit(benchmark::kMicrosecond);

} // namespace
