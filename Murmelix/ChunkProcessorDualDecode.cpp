// The dual-decode long-audio path: three chunkings of the same audio are decoded on the first few
// chunks after the opening one, compared once by a fixed rule, and the winner alone decodes the
// rest. Strictly sequential on one recogniser, so that the comparison is reproducible.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/ChunkProcessor.hpp"
#include "Murmelix/StringUtils.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace murmelix {

namespace {
// Named apart from the ordinary chunk loop's helpers: the unity build may join the two files.
namespace dual_decode {

using Tokens = std::vector<ChunkProcessor::Token>;
using Plan = std::vector<ChunkProcessor::ChunkStartDecision>;
using platform::dispatch::CancellationToken;

constexpr std::int64_t chunkSamples = 239360;
constexpr std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t longestWarmup = 8960;
constexpr std::int64_t shortestWindowAfterWarmup = 1280;
// Probe indices 1 to 3 at most; index 0 is the opening chunk, which the plans share.
constexpr std::size_t probeChunks = 3;
constexpr double toleranceFrameSeconds = 0.08;
// C replaces A only with at least 15% more tokens, at least three quarters of A's tokens found
// again, and a mean confidence within 0.03 of A's either way.
constexpr float cRatioThreshold = 1.15f;
constexpr float cAgreementThreshold = 0.75f;
constexpr float cConfidenceBand = 0.03f;
// B replaces A only with 60% to 90% as many tokens and a mean confidence more than 0.001 higher.
constexpr float bRatioLow = 0.6f;
constexpr float bRatioHigh = 0.9f;
constexpr float bConfidenceMargin = 0.001f;

enum class Variant { a, b, c };

char letter(Variant variant) {
    switch (variant) {
    case Variant::a: return 'A';
    case Variant::b: return 'B';
    case Variant::c: return 'C';
    }
    // Reached only by a value outside the enumerators; it keeps every path returning something.
    return 'A';
}

void throwIfCancelled(const CancellationToken& cancellation) {
    if (cancellation.isCancelled()) throw CancellationError();
}

// The chunk a token list came from: its start and the warm-up before it.
struct ChunkPlace {
    // Both are in samples. The warm-up is capped at the start, so start - warmup is never
    // negative.
    std::int64_t start = 0;
    std::int64_t warmup = 0;
};

// One variant's probe: a token list per probe index with the chunk it came from, its token total
// and confidence sum.
struct Probe {
    // lists and places grow together in add, so entry i of both belongs to probe index i + 1.
    std::vector<Tokens> lists;
    std::vector<ChunkPlace> places;
    std::int64_t total = 0;
    float sum = 0;

    void add(Tokens tokens, ChunkPlace place) {
        total += static_cast<std::int64_t>(tokens.size());
        for (const ChunkProcessor::Token& token : tokens) sum += token.confidence;
        lists.push_back(std::move(tokens));
        places.push_back(place);
    }
    float mean() const {
        // Minus infinity for an empty probe makes an empty B or C fail its confidence test, and
        // avoids a division by zero.
        return total > 0 ? sum / static_cast<float>(total) : -std::numeric_limits<float>::infinity();
    }
};

// The share of A's probe tokens that C's list of the same index holds, same token within the
// tolerance; 1 when A has none.
float agreement(const Probe& a, const Probe& c, std::int64_t toleranceFrames) {
    if (a.total == 0) return 1.0f;
    std::int64_t matched = 0;
    for (std::size_t i = 0; i < a.lists.size(); ++i)
        for (const ChunkProcessor::Token& token : a.lists[i]) {
            // A match uses nothing up, so one token of C can serve several of A. With a tolerance
            // of 12 frames, an A token at frame 100 matches the same token at 88 to 112 but not at
            // 113.
            const bool found = std::any_of(c.lists[i].begin(), c.lists[i].end(), [&](const auto& other) {
                const std::int64_t distance = other.timestamp - token.timestamp;
                return other.token == token.token && distance <= toleranceFrames &&
                       -distance <= toleranceFrames;
            });
            if (found) ++matched;
        }
    return static_cast<float>(matched) / static_cast<float>(a.total);
}

// Reads, pads and decodes one chunk at a time; the sample buffer is reused between chunks.
class ChunkDecoder {
  public:
    // The processor, the decode function and the cancellation token are held by reference and must
    // outlive this object.
    ChunkDecoder(const ChunkProcessor& processor, const ChunkProcessor::WindowDecoder& decode,
                 int decoderLayers, std::int64_t maxModelSamples, std::optional<Language> language,
                 const CancellationToken& cancellation)
        : processor_(processor), decode_(decode), decoderLayers_(decoderLayers),
          maxModelSamples_(maxModelSamples), language_(language), cancellation_(cancellation) {}

    // Where the window of a chunk starting at `start` after `warmup` samples ends, past the audio or not.
    static std::int64_t nominalEnd(std::int64_t start, std::int64_t warmup) {
        // The warm-up comes out of the chunk's length, so the window keeps its size. A start of
        // 200000 with 8960 samples of warm-up is read from 191040 and ends at 200000 + 230400 =
        // 430400, again 239360 samples.
        return start + std::max(chunkSamples - warmup, shortestWindowAfterWarmup);
    }

    // The chunk starting at `start` with `warmup` samples of earlier audio before it.
    Tokens decode(std::int64_t start, std::int64_t warmup) {
        const std::int64_t total = processor_.totalSamples;
        const std::int64_t readStart = start - warmup;
        const std::int64_t end = nominalEnd(start, warmup);
        const std::int64_t windowEnd = std::min(end, total);
        // The test is on start, not readStart, so warm-up audio alone is never decoded.
        if (start >= windowEnd) return {};

        const std::int64_t count = windowEnd - readStart;
        // Zeroed in full on each call: a short last chunk is padded with silence up to the model's
        // window, and nothing of the previous chunk stays in the reused buffer.
        samples_.assign(static_cast<std::size_t>(std::max(count, maxModelSamples_)), 0.0f);
        processor_.sampleSource->copySamples(samples_.data(), readStart, count);

        // A new state for each chunk means no decoder state carries over from one chunk or variant
        // to the next.
        TdtDecoderState state(decoderLayers_);
        state.reset();
        // The length and frame count include the warm-up but not the padding, and a partial last
        // frame counts as a whole one. The last-chunk flag needs the uncut end, because windowEnd
        // never exceeds the total. With a warm-up the frame offset is that of readStart and the
        // emission limit that of start; without one no limit is set.
        const DecodeRequest request{.originalLength = count,
                                    .actualAudioFrames = (count + frame - 1) / frame,
                                    .contextFrameAdjustment = 0,
                                    .isLastChunk = end >= total,
                                    .globalFrameOffset = readStart / frame,
                                    .language = language_,
                                    .emitTokensAfterGlobalFrame =
                                        warmup > 0 ? std::optional<std::int64_t>(start / frame)
                                                   : std::nullopt,
                                    .initialTimeIndexOverride = std::nullopt,
                                    .cancellation = cancellation_};
        return ChunkProcessor::tokensOf(decode_(std::span<const float>(samples_), state, request));
    }

  private:
    const ChunkProcessor& processor_;
    const ChunkProcessor::WindowDecoder& decode_;
    int decoderLayers_;
    std::int64_t maxModelSamples_;
    std::optional<Language> language_;
    const CancellationToken& cancellation_;
    // The span handed to decode_ points into this buffer, so it holds good only until the next
    // decode.
    std::vector<float> samples_;
};

} // namespace dual_decode
} // namespace

ASRResult ChunkProcessor::processWithDualDecodeArbitration(
    AsrManager& manager, const WorkerPool& workers, int decoderLayers, std::int64_t maxModelSamples,
    std::optional<AsrModelVersion>, double startTime, const ProgressHandler& progressHandler,
    std::optional<Language> language, const platform::dispatch::CancellationToken& cancellation) const {
    // An empty pool falls back to the caller's recogniser; workers after the first stay unused on
    // this path.
    const AsrManager& decoding = workers.workers.empty() ? manager : *workers.workers.front();
    const WindowDecoder decode = [&decoding](std::span<const float> samples, TdtDecoderState& state,
                                             const DecodeRequest& request) {
        return decoding.executeMLInferenceWithTimings(samples, state, request);
    };
    return processWithDualDecodeArbitration(manager, decode, decoderLayers, maxModelSamples, startTime,
                                            progressHandler, language, cancellation);
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(
    AsrManager& manager, const WindowDecoder& decode, int decoderLayers, std::int64_t maxModelSamples,
    double startTime, const ProgressHandler& progressHandler, std::optional<Language> language,
    const platform::dispatch::CancellationToken& cancellation) const {
    using namespace dual_decode;

    const std::int64_t stride = strideSamples(chunkSamples);
    // A and B both look for quiet points, but B may also mark warm-up prefixes and may then go
    // back to a grid position, so its starts can differ from A's. All three plans open at sample 0
    // without warm-up and have one start per grid position, hence equal sizes.
    const Plan planA = silenceAlignedChunkStarts(chunkSamples, stride, false);
    const Plan planB = silenceAlignedChunkStarts(chunkSamples, stride, true);
    const Plan planC = regularChunkStarts(stride);
    const std::size_t countA = planA.size();
    const auto report = [&](std::size_t chunksDone) {
        // Clamped because the loop that covers the tail can decode more chunks than plan A holds.
        // The division is sound since report is called only where countA is above zero.
        if (progressHandler)
            progressHandler(std::min(static_cast<double>(chunksDone) / static_cast<double>(countA), 1.0));
    };

    ChunkDecoder decoder(*this, decode, decoderLayers, maxModelSamples, language, cancellation);
    std::vector<Tokens> output;
    output.reserve(countA);

    if (countA > 0) {
        // Decoded once for whichever variant wins, since each plan opens at sample 0.
        output.push_back(decoder.decode(planA[0].start, 0));
        report(1);

        // With five chunks the probe covers indices 1 to 3. With a single chunk last is 0, no
        // probe runs and A is kept.
        const std::size_t last = std::min(countA - 1, probeChunks);
        Probe a, b, c;
        for (std::size_t i = 1; i <= last; ++i) {
            throwIfCancelled(cancellation);
            const ChunkPlace placeA{planA[i].start, 0};
            Tokens listA = decoder.decode(placeA.start, 0);
            // B and C begin as copies of A's result and are decoded only where their chunk
            // differs. That saves decodes and makes identical chunks compare as exactly equal.
            Tokens listB = listA;
            ChunkPlace placeB = placeA;
            if (i < planB.size() &&
                (planB[i].start != planA[i].start || (planB[i].useWarmupPrefix && planB[i].start > 0))) {
                // The cap keeps the read from going before sample 0: a start of 5000 gets 5000
                // samples of warm-up, not 8960.
                placeB = {planB[i].start,
                          planB[i].useWarmupPrefix ? std::min(planB[i].start, longestWarmup) : 0};
                listB = decoder.decode(placeB.start, placeB.warmup);
            }
            Tokens listC = listA;
            ChunkPlace placeC = placeA;
            if (i < planC.size() && planC[i].start != planA[i].start) {
                placeC = {planC[i].start, 0};
                listC = decoder.decode(placeC.start, 0);
            }
            // Each variant gets an entry for every index, even where nothing differed; agreement
            // depends on this when it looks up C's lists by A's positions.
            a.add(std::move(listA), placeA);
            b.add(std::move(listB), placeB);
            c.add(std::move(listC), placeC);
        }

        const float meanA = a.mean();
        const float meanB = b.mean();
        const float meanC = c.mean();
        // When A has no tokens both ratios are 1, which lies outside B's range, and C requires
        // tokens from A, so A is kept.
        const float ratioB = a.total > 0 ? static_cast<float>(b.total) / static_cast<float>(a.total) : 1.0f;
        const float ratioC = a.total > 0 ? static_cast<float>(c.total) / static_cast<float>(a.total) : 1.0f;
        // Half the overlap in frames: 2.0 s / 0.08 s gives 25, and integer halving makes it 12.
        const auto toleranceFrames = static_cast<std::int64_t>(overlapSeconds / toleranceFrameSeconds) / 2;
        const float agreementC = agreement(a, c, toleranceFrames);

        Variant chosen = Variant::a;
        // C is tested first and so wins when both rules hold. If A has 100 tokens at mean 0.90,
        // and C has 120 at 0.88 with 80 of A's tokens matched, the ratio is 1.2, the agreement 0.8
        // and the mean within the band: C is chosen.
        if (a.total > 0 && ratioC >= cRatioThreshold && agreementC >= cAgreementThreshold &&
            meanA - cConfidenceBand <= meanC && meanC <= meanA + cConfidenceBand)
            chosen = Variant::c;
        else if (bRatioLow <= ratioB && ratioB <= bRatioHigh && meanB > meanA + bConfidenceMargin)
            chosen = Variant::b;

        logger.debug(fmt::format(
            "[dual-decode probe] A=(n={}, conf={}) B=(n={}, conf={}) C=(n={}, conf={}) "
            "B/A={} C/A={} C-agree={} -> {}",
            a.total, StringUtils::shortestFloat(meanA), b.total, StringUtils::shortestFloat(meanB), c.total,
            StringUtils::shortestFloat(meanC), StringUtils::shortestFloat(ratioB),
            StringUtils::shortestFloat(ratioC), StringUtils::shortestFloat(agreementC), letter(chosen)));

        // The latest chunk start decoded, and how far the decoded windows reach.
        std::int64_t lastStart = planA[0].start;
        // Taken from uncut window ends, so it may pass totalSamples; the loop for the tail only
        // asks whether it falls short.
        std::int64_t covered = ChunkDecoder::nominalEnd(lastStart, 0);
        const auto decoded = [&](ChunkPlace place) {
            lastStart = std::max(lastStart, place.start);
            covered = std::max(covered, ChunkDecoder::nominalEnd(place.start, place.warmup));
        };

        Probe& winner = chosen == Variant::a ? a : chosen == Variant::b ? b : c;
        // The winner's probe lists follow the opening chunk in index order, so its probed chunks
        // are not decoded again. The other variants' lists are dropped.
        for (Tokens& list : winner.lists) output.push_back(std::move(list));
        for (const ChunkPlace& place : winner.places) decoded(place);
        if (countA >= 2) report(last + 1);

        const Plan& plan = chosen == Variant::a ? planA : chosen == Variant::b ? planB : planC;
        // Carried on into the tail loop, where it no longer indexes the plan and serves only the
        // progress count.
        std::size_t k = last + 1;
        for (; k < plan.size(); ++k) {
            throwIfCancelled(cancellation);
            const std::int64_t start = plan[k].start;
            const bool warmup = chosen == Variant::b && plan[k].useWarmupPrefix;
            const ChunkPlace place{start, warmup ? std::min(start, longestWarmup) : 0};
            output.push_back(decoder.decode(place.start, place.warmup));
            decoded(place);
            report(k + 1);
        }
        // A plan whose last start moved back to a quiet point can end short of the audio: go on at
        // the stride, as the ordinary chunk loop does, until the audio is covered.
        for (; covered < totalSamples; ++k) {
            throwIfCancelled(cancellation);
            // decoded moves lastStart on, so each pass advances by one stride. A last start of
            // 400000 without warm-up covers up to 639360; with 700000 samples of audio, at least
            // one more chunk follows.
            const ChunkPlace place{lastStart + stride, 0};
            output.push_back(decoder.decode(place.start, 0));
            decoded(place);
            report(k + 1);
        }
    }

    Tokens merged;
    if (!output.empty()) {
        merged = std::move(output.front());
        // Joined from the left, each chunk against all tokens so far, which is why output must be
        // in chunk order.
        for (std::size_t i = 1; i < output.size(); ++i) merged = mergeChunks(merged, output[i]);
    }
    // The audio's length as the duration, as the ordinary chunk path gives it.
    return mergedResult(manager, std::move(merged), startTime);
}

} // namespace murmelix
