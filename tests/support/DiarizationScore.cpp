/*
 * Scores hypothesis segments against reference segments by turning both sides into per-speaker
 * flags on one shared time grid. scoreDiarization first checks the input, then marks the steps
 * each speaker talks in, strikes out the collar steps and counts misses, false alarms and paired
 * speakers. A search over the speaker mappings then decides how much of the paired time is
 * confusion. Work stays in whole steps until the end, where the counts become seconds.
 */
#include "support/DiarizationScore.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/sim/Rttm.hpp"

namespace quorvel::test {

namespace {

constexpr double scoreStep = DiarizationScore::stepSeconds;

// Step 0 has its centre at 0.005 s and step 25 at 0.255 s.
double stepCentre(std::int64_t k) { return (static_cast<double>(k) + 0.5) * scoreStep; }

// The speakers of one side by name, each with the steps it speaks in.
struct SpeakerSteps {
    // Both vectors share one index: speaks[i][k] is 1 when names[i] speaks in step k. The flags
    // are plain 0 or 1 so that they can be added up as counts.
    std::vector<std::string> names;
    std::vector<std::vector<char>> speaks;
};

SpeakerSteps stepsOf(const std::vector<ScoredSegment>& segments, std::int64_t steps, const char* side) {
    SpeakerSteps out;
    for (const ScoredSegment& segment : segments)
        if (std::find(out.names.begin(), out.names.end(), segment.speaker) == out.names.end())
            out.names.push_back(segment.speaker);
    // Sorting makes the speaker order, and with it the choice between equally good mappings,
    // independent of the order of the segments.
    std::sort(out.names.begin(), out.names.end());
    // The limit keeps the later search small: four speakers on each side give 209 mappings.
    if (out.names.size() > DiarizationScore::mostSpeakers)
        throw std::invalid_argument(fmt::format("the {} has {} speakers; the score maps at most {}", side,
                                                out.names.size(), DiarizationScore::mostSpeakers));
    out.speaks.assign(out.names.size(), std::vector<char>(static_cast<std::size_t>(steps), 0));
    for (const ScoredSegment& segment : segments) {
        const auto speaker = static_cast<std::size_t>(
            std::find(out.names.begin(), out.names.end(), segment.speaker) - out.names.begin());
        // The steps whose centre lies in [start, end).
        const auto first = std::max<std::int64_t>(
            0, static_cast<std::int64_t>(std::floor(segment.startSeconds / scoreStep)) - 1);
        // The scan starts a step early so that rounding in the division cannot skip a step, and
        // the inner test drops what lies before the start. A segment from 0.10 to 0.12 s marks
        // steps 10 and 11; one from 0.006 to 0.010 s holds no centre and marks none. Overlapping
        // segments of one speaker set the same flag, so that time counts once.
        for (std::int64_t k = first; k < steps && stepCentre(k) < segment.endSeconds; ++k)
            if (stepCentre(k) >= segment.startSeconds) out.speaks[speaker][static_cast<std::size_t>(k)] = 1;
    }
    return out;
}

// Finiteness needs its own test because comparisons with NaN are false and would let it through. A
// segment of zero length passes and marks no step.
void checkSegments(const std::vector<ScoredSegment>& segments, const char* side) {
    for (const ScoredSegment& segment : segments)
        if (!std::isfinite(segment.startSeconds) || !std::isfinite(segment.endSeconds) ||
            segment.startSeconds < 0 || segment.endSeconds < segment.startSeconds)
            throw std::invalid_argument(fmt::format("a {} segment of {} runs from {} s to {} s", side,
                                                    segment.speaker, segment.startSeconds,
                                                    segment.endSeconds));
}

} // namespace

DiarizationScore scoreDiarization(const std::vector<ScoredSegment>& reference,
                                  const std::vector<ScoredSegment>& hypothesis, double collarSeconds) {
    // The checks come first because the code below turns these times into integer step numbers and
    // vector sizes.
    checkSegments(reference, "reference");
    checkSegments(hypothesis, "hypothesis");
    if (!std::isfinite(collarSeconds) || collarSeconds < 0)
        throw std::invalid_argument(fmt::format("a collar of {} s", collarSeconds));
    double last = 0;
    for (const auto* side : {&reference, &hypothesis})
        for (const ScoredSegment& segment : *side) last = std::max(last, segment.endSeconds);
    // Both sides use the same step count, so one k means the same moment in each. The extra step
    // leaves room for rounding: an end at 1.00 s gives 101 steps.
    const auto steps = static_cast<std::int64_t>(std::ceil(last / scoreStep)) + 1;
    const SpeakerSteps ref = stepsOf(reference, steps, "reference");
    const SpeakerSteps hyp = stepsOf(hypothesis, steps, "hypothesis");

    std::vector<char> scored(static_cast<std::size_t>(steps), 1);
    if (collarSeconds > 0)
        for (const ScoredSegment& segment : reference)
            for (const double boundary : {segment.startSeconds, segment.endSeconds}) {
                // A boundary at 1.00 s with a collar of 0.25 s strikes out steps 75 to 124, whose
                // centres run from 0.755 to 1.245 s. Only reference boundaries do this, so the
                // hypothesis cannot change which time is scored.
                const auto from = std::max<std::int64_t>(
                    0, static_cast<std::int64_t>(std::floor((boundary - collarSeconds) / scoreStep)) - 1);
                for (std::int64_t k = from; k < steps && stepCentre(k) < boundary + collarSeconds; ++k)
                    if (std::abs(stepCentre(k) - boundary) < collarSeconds)
                        scored[static_cast<std::size_t>(k)] = 0;
            }

    // Per step the counts on each side; per pair of speakers the steps both speak in.
    std::int64_t referenceSteps = 0, missed = 0, falseAlarm = 0, paired = 0;
    // Indexed by hypothesis speaker first, then reference speaker.
    std::vector<std::vector<std::int64_t>> together(hyp.names.size(),
                                                    std::vector<std::int64_t>(ref.names.size(), 0));
    for (std::size_t k = 0; k < static_cast<std::size_t>(steps); ++k) {
        if (!scored[k]) continue;
        std::int64_t r = 0, h = 0;
        for (const auto& speaks : ref.speaks) r += speaks[k];
        for (const auto& speaks : hyp.speaks) h += speaks[k];
        referenceSteps += r;
        // With two reference speakers and one hypothesis speaker in a step, this adds one missed,
        // no false alarm and one paired; whether the paired one is the right speaker is settled
        // only by the mapping.
        missed += std::max<std::int64_t>(0, r - h);
        falseAlarm += std::max<std::int64_t>(0, h - r);
        paired += std::min(r, h);
        for (std::size_t a = 0; a < hyp.names.size(); ++a)
            if (hyp.speaks[a][k])
                for (std::size_t b = 0; b < ref.names.size(); ++b) together[a][b] += ref.speaks[b][k];
    }
    // The rates divide by this time, so zero cannot be scored. Empty input on both sides ends here
    // too.
    if (referenceSteps == 0) throw std::invalid_argument("no reference speaker time is left to score");

    // Every one-to-one mapping, each hypothesis speaker to a free reference speaker or to none.
    std::vector<int> mapping(hyp.names.size(), -1), best = mapping;
    // Starts below zero so that the first complete mapping is accepted even when it matches
    // nothing. With no hypothesis speakers the search ends at once with 0 matched.
    std::int64_t bestMatched = -1;
    std::vector<char> taken(ref.names.size(), 0);
    // Assigns speaker a, then recurses to the next one, carrying the steps matched so far. It is a
    // std::function because the lambda has to call itself by name.
    const std::function<void(std::size_t, std::int64_t)> tryFrom = [&](std::size_t a, std::int64_t matched) {
        if (a == hyp.names.size()) {
            // A strict comparison keeps the first of equally good mappings, so the result is
            // repeatable.
            if (matched > bestMatched) {
                bestMatched = matched;
                best = mapping;
            }
            return;
        }
        // Leaving the speaker unmapped must be an option too: with more hypothesis than reference
        // speakers, some have no partner.
        mapping[a] = -1;
        tryFrom(a + 1, matched);
        for (std::size_t b = 0; b < ref.names.size(); ++b) {
            if (taken[b]) continue;
            taken[b] = 1;
            mapping[a] = static_cast<int>(b);
            tryFrom(a + 1, matched + together[a][b]);
            // Frees the reference speaker again so that the next branches may use it.
            taken[b] = 0;
        }
        mapping[a] = -1;
    };
    tryFrom(0, 0);

    DiarizationScore score;
    score.referenceSeconds = static_cast<double>(referenceSteps) * scoreStep;
    score.missedSeconds = static_cast<double>(missed) * scoreStep;
    score.falseAlarmSeconds = static_cast<double>(falseAlarm) * scoreStep;
    // Paired steps that the best mapping does not explain are confusion: 300 paired and 250
    // matched leave 50 steps, or 0.5 s. It cannot go negative, since a one-to-one mapping matches
    // at most min(r, h) speakers in a step.
    score.confusionSeconds = static_cast<double>(paired - bestMatched) * scoreStep;
    // Unmapped speakers get no entry, so look a name up with find or count rather than expecting
    // every hypothesis speaker.
    for (std::size_t a = 0; a < hyp.names.size(); ++a)
        if (best[a] >= 0 && together[a][static_cast<std::size_t>(best[a])] > 0)
            score.mapping[hyp.names[a]] = ref.names[static_cast<std::size_t>(best[a])];
    return score;
}

std::vector<ScoredSegment> rttmSegments(const std::filesystem::path& path) {
    std::vector<ScoredSegment> segments;
    // RTTM gives a start and a duration, while the score needs an end.
    for (const platform::sim::RttmTurn& turn : platform::sim::readRttmFile(path))
        segments.push_back({turn.speaker, turn.startSeconds, turn.startSeconds + turn.durationSeconds});
    return segments;
}

DiarizationScore scoreDiarizationFiles(const std::filesystem::path& reference,
                                       const std::filesystem::path& hypothesis, double collarSeconds) {
    return scoreDiarization(rttmSegments(reference), rttmSegments(hypothesis), collarSeconds);
}

} // namespace quorvel::test
