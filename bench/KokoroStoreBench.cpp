// The Mandarin Kokoro store over the tone set installed from the reference data (resources/mandarin)
// into a private synthesis cache: one loadIfNeeded() (the seven stages, the vocabulary and the
// default voice pack) and the first mandarinG2PPipeline() (dictionaries, HMM tables, the polyphone
// catalogue, vocabulary and model), as a voice does once, from files in the page cache. Offline, so
// nothing is fetched.

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/KokoroAneComputeUnits.hpp"
#include "Murmelix/KokoroAneModelStore.hpp"
#include "Murmelix/KokoroAneVariant.hpp"
#include "platform/sim/ToneG2pwModels.hpp"
#include "platform/sim/ToneKokoroModels.hpp"

namespace {

namespace fs = std::filesystem;

void BM_KokoroStoreLoadMandarinWithPipeline(benchmark::State& state) {
    const fs::path cache =
        fs::temp_directory_path() / ("quorvel-kokoro-store-bench-" + std::to_string(::getpid()));
    try {
        platform::sim::installToneKokoroModels(cache, fs::path(QUORVEL_RESOURCE_DIR) / "mandarin");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const platform::sim::ToneKokoroRegistration stages;
    const platform::sim::ToneG2pwRegistration polyphone;
    murmelix::DownloadUtils::setEnforceOffline(true);
    std::size_t phrases = 0;
    for (auto _ : state) {
        murmelix::KokoroAneModelStore store(cache / "Models", murmelix::KokoroAneComputeUnits::defaultUnits(),
                                            murmelix::KokoroAneVariant::mandarin);
        store.loadIfNeeded();
        const murmelix::MandarinG2P pipeline = store.mandarinG2PPipeline();
        phrases = pipeline.dict().phrases().size();
        benchmark::DoNotOptimize(pipeline.g2pw().get());
    }
    murmelix::DownloadUtils::setEnforceOffline(false);
    state.counters["phrases"] = static_cast<double>(phrases);
    std::error_code ignored;
    fs::remove_all(cache, ignored);
}
BENCHMARK(BM_KokoroStoreLoadMandarinWithPipeline)->Unit(benchmark::kMillisecond);

} // namespace
