/*
 * Turns a row of per-chunk probabilities into speech segments. One pass over the frames opens,
 * splits and closes speech with two thresholds and a record of the pauses met; the raw ranges are
 * then padded, clamped to the recording and converted to seconds. Durations from the configuration
 * become sample counts first, so the pass compares integers only. Cutting out the audio is a
 * separate step that starts from the finished segments.
 */
#include "Murmelix/VadSegmentation.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Murmelix/VadConstants.hpp"

namespace murmelix {

namespace {

constexpr std::int64_t kVadFrameSamples = static_cast<std::int64_t>(VadConstants::chunkSize);
constexpr double kVadRate = VadConstants::sampleRate;

// A pause inside the open speech, a place where a too long speech may be split.
struct CandidateSilence {
    std::int64_t start = 0;    // sample where the pause began
    std::int64_t duration = 0; // samples
    float minProbability = 0;
};

// The split pause for a speech that passed the maximum: the longest pause quiet enough, else the
// longest (or the latest) of all; the earliest of equally long ones.
std::optional<CandidateSilence> vadSplitPause(const std::vector<CandidateSilence>& candidates,
                                              const VadSegmentationConfig& config) {
    const CandidateSilence* best = nullptr;
    for (const auto& candidate : candidates) {
        // The strict comparison keeps the earliest of equal pauses. With a split threshold of 0.3,
        // a pause of 8192 samples and minimum 0.2 beats one of 12288 samples and minimum 0.4,
        // since only the first is quiet enough.
        if (candidate.minProbability <= config.silenceThresholdForSplit() &&
            (best == nullptr || candidate.duration > best->duration)) {
            best = &candidate;
        }
    }
    if (best != nullptr) return *best;
    if (candidates.empty()) return std::nullopt;
    if (!config.useMaxPossibleSilenceAtMaxSpeech()) return candidates.back();
    for (const auto& candidate : candidates) {
        if (best == nullptr || candidate.duration > best->duration) best = &candidate;
    }
    return *best;
}

// Expects ranges in time order without overlap. Each gap is measured before either of its sides
// moves, so neighbours can meet but not cross: with padding 1600, a gap of 2000 gives 1000 to each
// side, a gap of 4000 gives 1600 to each.
void padVadRanges(std::vector<VadSampleRange>& ranges, std::int64_t padding, std::int64_t length) {
    if (ranges.empty()) return;
    ranges.front().start = std::max<std::int64_t>(0, ranges.front().start - padding);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        VadSampleRange& range = ranges[i];
        VadSampleRange& next = ranges[i + 1];
        const std::int64_t gap = next.start - range.end;
        // A gap too short for both paddings is shared evenly.
        const std::int64_t shift = gap >= 2 * padding ? padding : gap / 2;
        range.end = std::min(length, range.end + shift);
        next.start = std::max<std::int64_t>(0, next.start - shift);
    }
    ranges.back().end = std::min(length, ranges.back().end + padding);
}

} // namespace

float VadSegmentation::upperThreshold(const VadSegmentationConfig& config, float managerThreshold) {
    // A lower threshold of 0.35 with an offset of 0.15 gives 0.5; 0.95 with the same offset is
    // capped at 1.
    if (const auto lower = config.negativeThreshold()) {
        return std::min(1.0f, *lower + config.negativeThresholdOffset());
    }
    return managerThreshold;
}

std::vector<VadSampleRange> VadSegmentation::detectSpeechSampleRanges(std::span<const float> probabilities,
                                                                      std::int64_t audioLengthSamples,
                                                                      float threshold,
                                                                      const VadSegmentationConfig& config) {
    std::vector<VadSampleRange> ranges;
    if (probabilities.empty()) return ranges;

    const std::int64_t minSpeech = vadSamplesOfSeconds(config.minSpeechDuration(), kVadRate);
    const std::int64_t minSilence = vadSamplesOfSeconds(config.minSilenceDuration(), kVadRate);
    const std::int64_t padding = vadSamplesOfSeconds(config.speechPadding(), kVadRate);
    const std::int64_t candidateMinimum = vadSamplesOfSeconds(config.minSilenceAtMaxSpeech(), kVadRate);
    // An infinite maximum switches splitting off.
    const bool limited = !std::isinf(config.maxSpeechDuration());
    // One frame and both paddings are taken off because the limit is noticed up to a frame late
    // and the padding is added later. For 14 s and 0.1 s of padding: 224000 - 4096 - 3200 = 216704
    // samples.
    const std::int64_t maxSpeech =
        limited ? std::max<std::int64_t>(0, vadSamplesOfSeconds(config.maxSpeechDuration(), kVadRate) -
                                                kVadFrameSamples - 2 * padding)
                : 0;
    const float lower = config.effectiveNegativeThreshold(threshold);
    const std::int64_t length = audioLengthSamples;

    bool triggered = false;
    std::int64_t start = 0;
    // The open pause: where it began and its lowest probability (plain values rather than optionals,
    // which GCC's flow analysis misreads at -O3).
    bool pauseOpen = false;
    std::int64_t tempEnd = 0;
    float minProb = 0;
    std::vector<CandidateSilence> candidates;

    // A speech [from, to) is kept when it is not empty and lasts the minimum speech.
    const auto emit = [&](std::int64_t from, std::int64_t to) {
        // The minimum is measured before padding, so padding cannot rescue a speech that is too
        // short.
        if (from < to && to - from >= minSpeech) ranges.push_back({from, std::min(to, length)});
    };
    const auto clearPause = [&] {
        candidates.clear();
        pauseOpen = false;
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const std::int64_t cur = static_cast<std::int64_t>(i) * kVadFrameSamples;

        if (p >= threshold) {
            // A pause becomes a split candidate only once speech returns, when its full length is
            // known. pauseOpen is never true outside an open speech, so a candidate always lies
            // within the current one.
            if (pauseOpen && cur - tempEnd > candidateMinimum) {
                candidates.push_back({tempEnd, cur - tempEnd, minProb});
            }
            pauseOpen = false;
            if (!triggered) {
                triggered = true;
                start = cur;
                // The opening frame has no length to check and no pause to track.
                continue;
            }
        }
        if (!triggered) continue;

        // Tested on quiet frames too, before the pause logic, so a long speech can be split while
        // a pause is still open.
        if (limited && cur - start > maxSpeech) {
            if (const auto pause = vadSplitPause(candidates, config)) {
                emit(start, pause->start);
                // The pause was returned by value, so it outlives the clearing of the list. Older
                // candidates must go, as they lie before the new start.
                clearPause();
                // Speech resumes where the pause ended, and this frame goes on to the pause logic
                // below. If the pause ended at this very frame, nothing stays open and a later
                // frame has to open the next speech.
                if (pause->start + pause->duration < cur) {
                    start = pause->start + pause->duration;
                } else {
                    triggered = false;
                    continue;
                }
            } else {
                // No pause to split at: cut here, and this frame starts nothing.
                emit(start, cur);
                triggered = false;
                clearPause();
                continue;
            }
        }

        // Between the two thresholds a frame neither opens nor closes a pause. With 0.5 and 0.35,
        // a frame of 0.4 leaves an open pause running, but cannot itself end the speech.
        if (p >= lower) continue;
        if (!pauseOpen) {
            pauseOpen = true;
            tempEnd = cur;
            minProb = p;
        } else {
            minProb = std::min(minProb, p);
        }
        // The speech ends where the pause began, not here. With a minimum of 12000 samples and a
        // pause from frame 10 (sample 40960), frame 13 is the first to reach it (12288), and the
        // speech ends at 40960.
        if (cur - tempEnd >= minSilence) {
            emit(start, tempEnd);
            triggered = false;
            clearPause();
        }
    }
    // Speech still open at the end runs to the end of the recording, including a pause too short
    // to have closed it.
    if (triggered) emit(start, length);

    padVadRanges(ranges, padding, length);
    // Drops ranges left empty by the clamp, as when there are more probabilities than the length
    // accounts for: with length 5000 and no padding, a speech from 8192 shrinks to nothing.
    std::vector<VadSampleRange> clamped;
    clamped.reserve(ranges.size());
    for (VadSampleRange range : ranges) {
        range.start = std::clamp<std::int64_t>(range.start, 0, std::max<std::int64_t>(0, length));
        range.end = std::clamp<std::int64_t>(range.end, range.start, std::max(range.start, length));
        if (range.start < range.end) clamped.push_back(range);
    }
    return clamped;
}

std::vector<VadSegment> VadSegmentation::segmentSpeech(std::span<const VadResult> results,
                                                       std::int64_t totalSamples,
                                                       const VadSegmentationConfig& config,
                                                       float managerThreshold) {
    std::vector<VadSegment> segments;
    // A recording without samples has no place for a segment, whatever the results say.
    if (results.empty() || totalSamples < 1) return segments;
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);

    const auto ranges = detectSpeechSampleRanges(probabilities, totalSamples,
                                                 upperThreshold(config, managerThreshold), config);
    segments.reserve(ranges.size());
    for (const auto& range : ranges) {
        const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const std::int64_t end = std::clamp<std::int64_t>(range.end, start, totalSamples);
        segments.push_back({static_cast<double>(start) / kVadRate, static_cast<double>(end) / kVadRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadSegmentation::segmentSpeechAudio(std::span<const float> samples,
                                                                    std::span<const VadSegment> segments) {
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    pieces.reserve(segments.size());
    for (const auto& segment : segments) {
        // The start is clamped first and then serves as the lower bound for the end, so an
        // inverted or out-of-range segment gives an empty piece instead of a bad iterator pair.
        const std::int64_t s =
            std::clamp<std::int64_t>(vadSamplesOfSeconds(segment.startTime, kVadRate), 0, count);
        const std::int64_t e =
            std::clamp<std::int64_t>(vadSamplesOfSeconds(segment.endTime, kVadRate), s, count);
        // Each piece is a copy and stays valid after the input is gone; empty pieces are kept so
        // that piece i belongs to segment i.
        pieces.emplace_back(samples.begin() + s, samples.begin() + e);
    }
    return pieces;
}

} // namespace murmelix
