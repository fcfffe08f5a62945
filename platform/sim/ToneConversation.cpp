/*
 * Renders a list of timed speaker turns into one mono recording, together with a record of what
 * sounds when. Each turn is first checked, spoken and cut to its tones on its own; the placed
 * turns are then walked in start order, once to refuse a speaker overlapping themselves and once
 * to mix samples and fill the truth. Positions stay whole sample numbers until the truth or a
 * message needs seconds. Noise, if asked for, comes last, over the finished mix. A turn that fails
 * a check throws before any recording is built.
 */
#include "platform/sim/ToneConversation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <utility>

#include "platform/sim/ToneAlphabet.hpp"
#include "platform/sim/ToneSpeaker.hpp"

namespace platform::sim {

namespace {

// Positions count from 0 inside and from 1 in the message: turn 2 with other turn 0 reads "turns 1
// and 3 overlap: ...".
std::string turnNaming(std::size_t turn, std::optional<std::size_t> otherTurn, const std::string& detail) {
    if (otherTurn)
        return "turns " + std::to_string(*otherTurn + 1) + " and " + std::to_string(turn + 1) +
               " overlap: " + detail;
    return "turn " + std::to_string(turn + 1) + ": " + detail;
}

// Seconds to three decimals, whatever the locale.
std::string turnSeconds(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    if (error != std::errc()) return std::to_string(value);
    return std::string(buffer, end) + " s";
}

double secondsOfSample(std::int64_t sample) { return static_cast<double>(sample) / tones::sampleRate; }

// One turn spoken and placed: its tones' samples from its first tone's start.
struct PlacedTurn {
    // Both are positions in the recording, the end one past the last sample, so speech holds
    // exactly endSample - startSample samples.
    std::int64_t startSample;
    std::int64_t endSample;
    std::vector<float> speech;
    std::vector<std::int64_t> toneStarts; // in the recording
};

// The index serves only to name the turn in errors; placement depends on the turn alone.
PlacedTurn placeTurn(const ConversationTurn& turn, std::size_t index) {
    if (turn.speaker < 1 || turn.speaker > ToneSpeaker::speakerCount)
        throw ConversationTurnError(index, std::nullopt,
                                    "there is no speaker " + std::to_string(turn.speaker) +
                                        ": speakers are 1 to " + std::to_string(ToneSpeaker::speakerCount));
    // NaN compares false with both limits, so the finiteness test is what keeps it from reaching
    // llround below.
    if (!std::isfinite(turn.startSeconds) || turn.startSeconds < 0 ||
        turn.startSeconds > ToneConversation::mostStartSeconds)
        throw ConversationTurnError(index, std::nullopt,
                                    "a turn starts from 0 to " +
                                        turnSeconds(ToneConversation::mostStartSeconds) + ", not at " +
                                        std::to_string(turn.startSeconds) + " s");
    SpokenText spoken;
    try {
        spoken = ToneSpeaker::speakingAs(turn.speaker).speak(turn.text);
    } catch (const std::invalid_argument& error) {
        // Rethrown so that the caller learns which turn the speaker refused; other exception types
        // pass through unchanged.
        throw ConversationTurnError(index, std::nullopt, error.what());
    }
    // front() and back() below need at least one tone.
    if (spoken.tones.empty()) throw ConversationTurnError(index, std::nullopt, "there is nothing to speak");
    PlacedTurn placed;
    placed.startSample = std::llround(turn.startSeconds * tones::sampleRate);
    // Subtracting the first tone's offset drops the leading silence. With tones at 4800 and 6400
    // in the speaker's own samples and a turn at 1 s (sample 16000), they land at 16000 and 17600.
    const std::int64_t first = spoken.tones.front().startSample;
    const std::int64_t end = spoken.tones.back().startSample + ToneSpeaker::toneSamples;
    placed.endSample = placed.startSample + (end - first);
    placed.speech.assign(spoken.samples.begin() + first, spoken.samples.begin() + end);
    for (const SpokenTone& tone : spoken.tones)
        placed.toneStarts.push_back(placed.startSample + (tone.startSample - first));
    return placed;
}

} // namespace

ConversationTurnError::ConversationTurnError(std::size_t turn, std::optional<std::size_t> otherTurn,
                                             const std::string& detail)
    : std::invalid_argument(turnNaming(turn, otherTurn, detail)), turn_(turn), otherTurn_(otherTurn),
      detail_(detail) {}

double ToneSpan::startSeconds() const { return secondsOfSample(startSample); }
double ToneSpan::endSeconds() const { return secondsOfSample(endSample); }

// Finds the first tone ending after fromSeconds and asks whether it starts before toSeconds. With
// tones at 0 to 0.1 s and 0.2 to 0.3 s, asking about 0.1 to 0.2 s gives false, since touching an
// edge is not sounding. An unknown speaker gives false.
bool ConversationTruth::sounds(int speaker, double fromSeconds, double toSeconds) const {
    if (speaker < 1 || static_cast<std::size_t>(speaker) > tones.size()) return false;
    const std::vector<ToneSpan>& spans = tones[static_cast<std::size_t>(speaker - 1)];
    // A speaker's tones are disjoint, so their ends are in order too.
    const auto after = std::partition_point(
        spans.begin(), spans.end(), [&](const ToneSpan& span) { return span.endSeconds() <= fromSeconds; });
    return after != spans.end() && after->startSeconds() < toSeconds;
}

SpokenConversation ToneConversation::speak(const std::vector<ConversationTurn>& turns,
                                           std::optional<double> noiseSnrDb) {
    if (turns.empty()) throw std::invalid_argument("a conversation needs a turn");
    if (noiseSnrDb && (!std::isfinite(*noiseSnrDb) || *noiseSnrDb < ToneDegradations::leastSnrDb ||
                       *noiseSnrDb > ToneDegradations::mostSnrDb))
        throw std::invalid_argument("the noise takes decibels from -20 to 120, not " +
                                    std::to_string(*noiseSnrDb));
    std::vector<PlacedTurn> placed;
    placed.reserve(turns.size());
    // Turns are placed in the given order, so the first unspeakable one in the list is reported,
    // and before any overlap is.
    for (std::size_t i = 0; i < turns.size(); ++i) placed.push_back(placeTurn(turns[i], i));

    // Sorting positions instead of the turns keeps turns[i] and placed[i] paired and lets errors
    // and truth name the caller's own position.
    std::vector<std::size_t> order(turns.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return placed[a].startSample < placed[b].startSample;
    });
    // Each speaker's latest turn so far: in start order only it can overlap the next one.
    std::vector<std::optional<std::size_t>> latest(ToneSpeaker::speakerCount);
    for (const std::size_t i : order) {
        std::optional<std::size_t>& previous = latest[static_cast<std::size_t>(turns[i].speaker - 1)];
        // Ends are exclusive: a turn ending at sample 16000 may be followed by one starting at
        // 16000.
        if (previous && placed[*previous].endSample > placed[i].startSample)
            throw ConversationTurnError(
                i, *previous,
                "speaker " + std::to_string(turns[i].speaker) + " still speaks until " +
                    turnSeconds(secondsOfSample(placed[*previous].endSample)) + " when the turn at " +
                    turnSeconds(secondsOfSample(placed[i].startSample)) + " starts");
        previous = i;
    }

    SpokenConversation spoken;
    ConversationTruth& truth = spoken.truth;
    truth.tones.resize(ToneSpeaker::speakerCount);
    std::int64_t end = 0;
    // The turn that starts last need not end last, so all of them are looked at.
    for (const PlacedTurn& turn : placed) end = std::max(end, turn.endSample);
    spoken.samples.assign(static_cast<std::size_t>(end + tailSamples), 0.0f);
    std::vector<std::pair<std::int64_t, std::int64_t>> sounding;
    for (const std::size_t i : order) {
        const PlacedTurn& turn = placed[i];
        // Adding, not assigning, lets different speakers sound together; the sum is not rescaled.
        for (std::size_t s = 0; s < turn.speech.size(); ++s)
            spoken.samples[static_cast<std::size_t>(turn.startSample) + s] += turn.speech[s];
        // Start order plus the overlap check above leave each speaker's spans sorted and disjoint,
        // which the binary search in sounds() relies on.
        for (const std::int64_t start : turn.toneStarts) {
            truth.tones[static_cast<std::size_t>(turns[i].speaker - 1)].push_back(
                {start, start + ToneSpeaker::toneSamples});
            sounding.emplace_back(start, start + ToneSpeaker::toneSamples);
        }
        truth.turns.push_back(
            {i, turns[i].speaker, secondsOfSample(turn.startSample), secondsOfSample(turn.endSample)});
    }
    // Includes the silent tail, so it is later than the last turn's end.
    truth.durationSeconds = secondsOfSample(static_cast<std::int64_t>(spoken.samples.size()));
    if (noiseSnrDb) {
        // Overlapping tones count their samples once.
        std::sort(sounding.begin(), sounding.end());
        std::vector<std::pair<std::int64_t, std::int64_t>> merged;
        for (const auto& span : sounding) {
            // Sorted by start, a span can only join the last merged one. Touching spans join too:
            // 0 to 100, 50 to 150 and 150 to 250 become 0 to 250.
            if (!merged.empty() && span.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        }
        ToneSpeaker::addNoise(spoken.samples, merged, *noiseSnrDb);
    }
    return spoken;
}

} // namespace platform::sim
