// One dictation's clip: ten seconds of 16 kHz audio through VoiceClips::save (AAC encoding into the
// temporary file, reading it back, sealing, the atomic 0600 write and the waveform), with the sealed
// clip's size. The target is under 100 ms.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "history/HistoryKey.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "settings/AppSettings.hpp"

namespace {

using namespace quorvel;

// Syllable-like bursts: a few harmonics under a 4 Hz envelope, so the encoder has changing content.
std::vector<float> speechLikeAudio(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
        const double voice = 0.5 * std::sin(2 * std::numbers::pi * 180 * t) +
                             0.3 * std::sin(2 * std::numbers::pi * 360 * t) +
                             0.2 * std::sin(2 * std::numbers::pi * 1100 * t);
        out[i] = static_cast<float>(0.4 * envelope * voice);
    }
    return out;
}

void BM_SaveTenSecondClip(benchmark::State& state) {
    AppSettings::shared().setVoiceSaveAudio(true);
    // The key is resolved once per run; a dictation's save finds it ready.
    if (!HistoryKey::clipKey()) {
        state.SkipWithError("no history key");
        return;
    }
    const auto samples = speechLikeAudio(10);
    std::uintmax_t clipBytes = 0;
    for (auto _ : state) {
        auto saved = VoiceClips::save(samples);
        if (!saved) {
            state.SkipWithError("the clip was not saved");
            break;
        }
        state.PauseTiming();
        std::error_code ec;
        clipBytes = std::filesystem::file_size(VoiceClips::folder() / (saved->id + ".enc"), ec);
        VoiceClips::remove(saved->id);
        state.ResumeTiming();
    }
    state.counters["clip_bytes"] = static_cast<double>(clipBytes);
}
BENCHMARK(BM_SaveTenSecondClip)->Unit(benchmark::kMillisecond);

} // namespace
