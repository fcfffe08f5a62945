/*
 * Decides how long the chunks of long audio are and where they start. chunkLayout sets the chunk
 * length and the stride; the stride spaces a grid that regularChunkStarts uses as it is and
 * silenceAlignedChunkStarts bends towards quiet points. Candidates are scored with
 * boundaryEnergyScore and judged against the median energy around them, so the test adapts to the
 * loudness of the recording. The processor's fields are only read, and the audio is fetched again
 * from sampleSource for each score.
 */
#include "Murmelix/ChunkProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Murmelix/ASRConstants.hpp"

namespace murmelix {

namespace {

namespace layoutNumbers {
constexpr std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
// One window less one mel hop: the longest chunk before its context.
constexpr std::int64_t longestChunk = ASRConstants::maxModelSamples - ASRConstants::melHopSize;
// A start stays this far before the previous chunk's end, so that the two always overlap.
constexpr std::int64_t endMargin = 6 * frame;
constexpr double samplesPerSecond = 16000.0;
// Frames to either side of the grid frame: at most 101 candidates in the wide search and 13 in the
// narrow one, each costing a read of the source.
constexpr std::int64_t wideRadiusFrames = 50;
constexpr std::int64_t narrowRadiusFrames = 6;
// Far from the grid only a near silence is worth the move; close to it a clear dip will do.
constexpr float wideQuietShare = 0.05f;
constexpr float narrowQuietShare = 0.35f;
constexpr float regularPreferenceShare = 0.8f;
// The 3200 samples after a start are checked in ten windows of 320, so a short sound is not
// averaged away over the whole span.
constexpr std::int64_t probeWindow = 320;
constexpr std::int64_t probeSpan = 3200;
constexpr float probeRmsThreshold = 0.003f;
} // namespace layoutNumbers

// Rounds a non-negative count down to a frame boundary: with frames of 1280 samples, 3000 becomes
// 2560.
std::int64_t wholeFrames(std::int64_t samples) {
    return samples / layoutNumbers::frame * layoutNumbers::frame;
}

// In index order, in 32-bit floats: the same samples give the same energy bit for bit.
float meanSquare(const float* samples, std::int64_t count) {
    // count must be above zero, or the division gives NaN; both callers make sure of it.
    float sum = 0;
    for (const float* sample = samples; sample != samples + count; ++sample) sum += *sample * *sample;
    return sum / static_cast<float>(count);
}

void requirePositiveStride(std::int64_t strideSamples) {
    // A stride that does not advance would lay out chunks without end.
    if (strideSamples < 1) throw std::invalid_argument("chunk stride must be at least one sample");
}

struct QuietPoint {
    std::int64_t candidate;
    float energy;
    float median;
    bool searched; // at least one candidate was considered
};

// The quietest frame-aligned candidate within `radiusFrames` of frame `frame` that lies after
// `previous` and at most at `latest`; the earliest of equally quiet ones.
QuietPoint quietestPoint(const ChunkProcessor& processor, std::int64_t frame, std::int64_t radiusFrames,
                         std::int64_t lastFrame, std::int64_t previous, std::int64_t latest,
                         std::int64_t fallback) {
    // When no candidate is scored, or none has an energy below the largest float, the result keeps
    // the fallback position.
    QuietPoint point{fallback, std::numeric_limits<float>::max(), 0, false};
    std::vector<float> energies;
    const std::int64_t last = std::min(frame + radiusFrames, lastFrame);
    // Frame 0 is left out because the first chunk already starts there, and lastFrame keeps
    // candidates inside the audio.
    for (std::int64_t k = std::max<std::int64_t>(1, frame - radiusFrames); k <= last; ++k) {
        const std::int64_t candidate = k * layoutNumbers::frame;
        if (candidate <= previous || candidate > latest) continue;
        const float energy = processor.boundaryEnergyScore(candidate, layoutNumbers::frame);
        energies.push_back(energy);
        // The strict comparison keeps the earliest of equal energies and passes over NaN.
        if (energy < point.energy) {
            point.energy = energy;
            point.candidate = candidate;
        }
    }
    if (energies.empty()) return point;
    point.searched = true;
    // Not-a-number energies order last: the sort needs a strict weak order.
    const auto ascending = [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
    // For an even count this is the upper middle: index 2 of 4. The partial sort loses the
    // candidate order, so the quietest point must be picked before it.
    const auto middle = energies.begin() + static_cast<std::ptrdiff_t>(energies.size() / 2);
    std::nth_element(energies.begin(), middle, energies.end(), ascending);
    point.median = *middle;
    return point;
}

bool isQuietEnough(const QuietPoint& point, float share) {
    if (!point.searched) return false;
    // With a median of 0.02, the wide share accepts energies up to 0.001 and the narrow share up
    // to 0.007. A median of zero or NaN gives no scale, so then only an energy of zero passes.
    if (point.median > 0) return point.energy <= share * point.median;
    return !(point.energy > 0);
}

} // namespace

std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const {
    const auto overlapLimit = static_cast<std::int64_t>(overlapSeconds * layoutNumbers::samplesPerSecond);
    // With 1280-sample frames, a chunk of 239360 and 2.0 s of overlap, the overlap is 32000
    // samples (25 frames) and the stride 207360 (162 frames).
    const std::int64_t overlap = wholeFrames(std::min(chunkSamples / 2, overlapLimit));
    return wholeFrames(std::max(chunkSamples - overlap, layoutNumbers::frame));
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    ChunkLayout layout;
    layout.melContextSamples = melChunkContext ? melContextSamples : 0;
    // The context is taken out of the chunk, so the two together stay within longestChunk unless
    // the one-frame minimum applies.
    layout.chunkSamples =
        wholeFrames(std::max(layoutNumbers::longestChunk - layout.melContextSamples, layoutNumbers::frame));
    layout.strideSamples = strideSamples(layout.chunkSamples);
    const bool warmupApplies = !melChunkContext && modelVersion == AsrModelVersion::v3;
    layout.warmupPrefixSamples = warmupApplies ? noMelWarmupPrefixFrames * layoutNumbers::frame : 0;
    return layout;
}

std::vector<ChunkProcessor::ChunkStartDecision>
ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    requirePositiveStride(strideSamples);
    // Sample 0 is a start even for empty audio. With a stride of 200, 500 samples give 0, 200 and
    // 400, while 400 samples give 0 and 200.
    std::vector<ChunkStartDecision> starts{{0, false}};
    for (std::int64_t start = strideSamples; start < totalSamples; start += strideSamples)
        starts.push_back({start, false});
    return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision>
ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                          bool canUseWarmupPrefix) const {
    using namespace layoutNumbers;
    requirePositiveStride(strideSamples);
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples >= totalSamples) return starts;

    const std::int64_t lastFrame = (totalSamples - 1) / frame;
    std::int64_t previous = 0;
    // The grid advances by the stride whatever start was chosen, so moves never accumulate.
    for (std::int64_t nominal = strideSamples; nominal < totalSamples; nominal += strideSamples) {
        const std::int64_t latest = previous + chunkSamples - endMargin;
        const std::int64_t earliest = previous + frame;
        const std::int64_t nominalFrame = nominal / frame;
        // Holds the grid position after the previous start and no later than latest. Where the two
        // limits cross, latest wins, and the check at the end of the loop repairs a start that did
        // not advance.
        const std::int64_t fallback = std::min(latest, std::max(earliest, nominalFrame * frame));

        ChunkStartDecision decision{fallback, false};
        const QuietPoint wide =
            quietestPoint(*this, nominalFrame, wideRadiusFrames, lastFrame, previous, latest, fallback);
        if (isQuietEnough(wide, wideQuietShare)) {
            decision.start = wide.candidate;
            if (canUseWarmupPrefix) {
                const bool warmup = shouldUseWarmupPrefix(wide.candidate);
                decision.useWarmupPrefix = warmup;
                const std::int64_t nextLatest = wide.candidate + chunkSamples - endMargin;
                // Only an early pause is reconsidered, as it also brings forward the limit for the
                // next start. A median of 0.01 sets the threshold at 0.008; if both points are
                // louder, the grid position returns and the warm-up flag is cleared with it.
                if (wide.median > 0 && warmup && wide.candidate < fallback && nextLatest < totalSamples) {
                    // The grid position and the next chunk's latest start both loud: the early
                    // pause gains nothing over the grid.
                    const float threshold = regularPreferenceShare * wide.median;
                    const float atFallback = boundaryEnergyScore(fallback, frame);
                    const float atNextLatest = boundaryEnergyScore(nextLatest, frame);
                    if (atFallback > threshold && atNextLatest > threshold) decision = {fallback, false};
                }
            }
        } else {
            const QuietPoint narrow =
                quietestPoint(*this, nominalFrame, narrowRadiusFrames, lastFrame, previous, latest, fallback);
            if (isQuietEnough(narrow, narrowQuietShare)) decision.start = narrow.candidate;
        }
        // Candidates lie after previous, so only the fallback can fail to advance, when the chunk
        // is no longer than endMargin. The cap means a start may equal totalSamples.
        if (decision.start <= previous) decision.start = std::min(previous + strideSamples, totalSamples);
        starts.push_back(decision);
        previous = decision.start;
    }
    return starts;
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t start) const {
    using namespace layoutNumbers;
    std::vector<float> window(static_cast<std::size_t>(probeWindow));
    for (std::int64_t offset = 0; offset < probeSpan;) {
        const std::int64_t position = start + offset;
        // Reaching the end counts as not silent: a start 1000 samples before it, even in silence,
        // passes windows of 320, 320, 320 and 40 and then returns true here.
        if (position >= totalSamples) return true;
        const std::int64_t length = std::min(probeWindow, totalSamples - position);
        std::fill(window.begin(), window.end(), 0.0f);
        sampleSource->copySamples(window.data(), position, length);
        const float rms = std::sqrt(meanSquare(window.data(), length));
        // NaN needs its own test, since the comparison alone is false for it and would let it pass
        // as silence.
        if (rms >= probeRmsThreshold || std::isnan(rms)) return true;
        offset += length;
    }
    return false;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    // The window is cut at the audio's edges and the mean taken over what remains: centre 1000
    // with a half window of 1280 reads samples 0 to 2279.
    const std::int64_t from = std::max<std::int64_t>(centeredAt - halfWindowSamples, 0);
    const std::int64_t to = std::min(centeredAt + halfWindowSamples, totalSamples);
    if (to <= from) return 0;
    std::vector<float> samples(static_cast<std::size_t>(to - from), 0.0f);
    sampleSource->copySamples(samples.data(), from, to - from);
    return meanSquare(samples.data(), to - from);
}

} // namespace murmelix
