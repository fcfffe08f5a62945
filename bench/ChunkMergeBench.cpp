// Joining the token lists of two 15 s chunks of tone speech that overlap by 2 s, as the chunk loop
// joins its chunks:
//   BM_MergeTwoChunksAgreeing      the decodings agree in the overlap: one cut where both agree.
//   BM_MergeTwoChunksAgreeingNowhere the right decoding two frames late throughout: no frame is
//                                  agreed, so the run search and the common subsequence decide.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Murmelix/ChunkProcessor.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "tests/support/ToneLongText.hpp"

namespace {

using Token = murmelix::ChunkProcessor::Token;

// The tones of 30 s of words, each at the encoder frame that shows its start, from one frame on
// and before another.
std::vector<Token> chunkTokens(std::int64_t firstFrame, std::int64_t endFrame, std::int64_t late) {
    static const platform::sim::SpokenText spoken =
        platform::sim::ToneSpeaker().speak(quorvel::test::toneWordsText(7, 30));
    std::vector<Token> tokens;
    for (const platform::sim::SpokenTone& tone : spoken.tones) {
        const std::int64_t frame = tone.startSample / 1280 + 1;
        if (frame >= firstFrame && frame < endFrame) tokens.push_back({tone.tokenId, frame + late, 0.9f, 1});
    }
    return tokens;
}

void mergeTwoChunks(benchmark::State& state, std::int64_t late) {
    // 15 s is 187 frames; the right chunk starts 2 s before the left one ends.
    const std::vector<Token> left = chunkTokens(0, 187, 0);
    const std::vector<Token> right = chunkTokens(162, 349, late);
    murmelix::ChunkProcessor processor;
    for (auto _ : state) {
        std::vector<Token> merged = processor.mergeChunks(left, right);
        benchmark::DoNotOptimize(merged.data());
    }
    state.counters["tokens"] = static_cast<double>(left.size() + right.size());
}

void BM_MergeTwoChunksAgreeing(benchmark::State& state) { mergeTwoChunks(state, 0); }
BENCHMARK(BM_MergeTwoChunksAgreeing)->Unit(benchmark::kMicrosecond);

void BM_MergeTwoChunksAgreeingNowhere(benchmark::State& state) { mergeTwoChunks(state, 2); }
BENCHMARK(BM_MergeTwoChunksAgreeingNowhere)->Unit(benchmark::kMicrosecond);

} // namespace
