// The encoder-decoder recogniser on the tone encoder-decoder set over a minute of tones: transcribe
// (the first 35 s, the front end over the whole minute) and transcribeLong (two windows), with the
// front end, the encoder and every decoder step; the real-time factor counts the minute.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "Murmelix/CoherePipeline.hpp"
#include "platform/sim/ToneEncoderDecoderModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "tools/support/ToneEncoderDecoderFrontEnd.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::CohereMelSpectrogram;
using murmelix::CoherePipeline;

// Holds what both variants share: the installed model set, the loaded models and the spoken
// samples. Building it writes to the temporary folder and speaks the text many times over, so it
// has to stay outside the timed loop.
struct Fixture {
    fs::path store = fs::temp_directory_path() / "bench-cohere-pipeline";
    platform::sim::ToneEncoderDecoderModelRegistration registration;
    CoherePipeline::LoadedModels models;
    std::vector<float> minute;
    Fixture() {
        // One folder serves as all three model locations, and it must be filled before loadModels
        // reads from it.
        const fs::path folder = platform::sim::installToneEncoderDecoderModels(store);
        models = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                            platform::ml::ComputeUnits::cpuOnly);
        const std::string sentence = " the quick brown fox jumps over the lazy dog.";
        std::string text = "a minute of tones.";
        // Tries the text with one more sentence and appends it only while the result stays under
        // 960,000 samples, so the audio ends less than one sentence short of 60 s.
        while (platform::sim::ToneSpeaker().speak(text + sentence).samples.size() < 60 * 16000)
            text += sentence;
        minute = platform::sim::ToneSpeaker().speak(text).samples;
    }
    ~Fixture() { fs::remove_all(store); }
};

void BM_TranscribeMinuteOfTones(benchmark::State& state) {
    // Built on the first call and kept until exit, so the second argument reuses the loaded
    // models.
    static const Fixture fixture;
    const bool longAudio = state.range(0) == 1;
    CoherePipeline pipeline(
        std::make_shared<const CohereMelSpectrogram>(quorvel::tools::toneEncoderDecoderFrontEnd()));
    std::size_t ids = 0;
    for (auto _ : state) {
        const auto result =
            longAudio ? pipeline.transcribeLong(fixture.minute, fixture.models,
                                                murmelix::CohereAsrConfig::Language::english, 200, 1.0f, 0)
                      : pipeline.transcribe(fixture.minute, fixture.models,
                                            murmelix::CohereAsrConfig::Language::english, 200, 1.0f, 0);
        ids = result.tokenIds.size();
        benchmark::DoNotOptimize(result.text.data());
    }
    // Taken from the real sample count, since the audio is not exactly 60 s long.
    const double seconds = static_cast<double>(fixture.minute.size()) / 16000.0;
    // The library multiplies the value by the iterations and divides by the measured time: 59 s of
    // audio over 10 iterations in 5 s gives 118.
    state.counters["RTFx"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ids"] = static_cast<double>(ids);
    state.SetLabel(longAudio ? "transcribeLong" : "transcribe");
}
BENCHMARK(BM_TranscribeMinuteOfTones)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
