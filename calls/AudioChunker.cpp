#include "calls/AudioChunker.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvel {

namespace {

constexpr double chunkerRate = static_cast<double>(AudioImportPolicy::sampleRate);
// Frames of the stretch the forced cut looks back over (300).
const std::int64_t chunkerLookbackFrames =
    std::llround(AudioImportPolicy::hardCutLookbackSeconds / AudioImportPolicy::frameSeconds);

bool chunkerSilent(float level) { return level < AudioImportPolicy::silenceRMS; }

} // namespace

float AudioChunker::rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    float sum = 0;
    for (float s : samples) sum += s * s;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::vector<AudioChunk> AudioChunker::feed(std::span<const float> samples) {
    std::vector<AudioChunk> chunks;
    const auto whole = static_cast<std::size_t>(frame);
    std::size_t at = 0;
    // The pending samples are completed in place, so the whole frames of the input are pushed
    // straight from it without copying it behind them first.
    if (!pending.empty()) {
        at = std::min(whole - pending.size(), samples.size());
        pending.insert(pending.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at));
        if (pending.size() < whole) return chunks;
        if (auto chunk = push(pending)) chunks.push_back(std::move(*chunk));
        pending.clear();
    }
    for (; samples.size() - at >= whole; at += whole)
        if (auto chunk = push(samples.subspan(at, whole))) chunks.push_back(std::move(*chunk));
    pending.assign(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
    return chunks;
}

std::vector<AudioChunk> AudioChunker::flush() {
    std::vector<AudioChunk> chunks;
    if (!pending.empty()) {
        pending.resize(static_cast<std::size_t>(frame), 0.0f);
        auto chunk = push(pending);
        pending.clear();
        if (chunk) chunks.push_back(std::move(*chunk));
    }
    if (speechSeen && !buffer.empty()) {
        chunks.push_back(emit(static_cast<std::int64_t>(buffer.size()) - silenceRun * frame));
        endChunk();
    }
    return chunks;
}

std::optional<AudioChunk> AudioChunker::push(std::span<const float> oneFrame) {
    const std::int64_t start = consumed;
    consumed += frame;
    const float level = rms(oneFrame);
    const bool silent = chunkerSilent(level);

    if (!speechSeen) {
        if (silent) {
            ++gapFrames;
            return std::nullopt;
        }
        speechSeen = true;
        chunkStart = start;
    }

    buffer.insert(buffer.end(), oneFrame.begin(), oneFrame.end());
    frameRMS.push_back(level);
    silenceRun = silent ? silenceRun + 1 : 0;

    const double buffered = static_cast<double>(buffer.size()) / chunkerRate;
    if (buffered >= AudioImportPolicy::minChunkSeconds &&
        static_cast<double>(silenceRun) * AudioImportPolicy::frameSeconds >=
            AudioImportPolicy::silenceMinSeconds) {
        auto chunk = emit(static_cast<std::int64_t>(buffer.size()) - silenceRun * frame);
        // The silence dropped behind the chunk starts the next gap.
        gapFrames = silenceRun;
        endChunk();
        return chunk;
    }

    if (buffered >= AudioImportPolicy::maxChunkSeconds) {
        const auto count = static_cast<std::int64_t>(frameRMS.size());
        const std::int64_t last = count - 1;
        const std::int64_t lo = std::max<std::int64_t>(1, count - chunkerLookbackFrames);
        // Only a strictly quieter frame replaces the newest one: a tie keeps the newest, otherwise
        // the earliest of the quietest wins.
        std::int64_t best = last;
        for (std::int64_t i = lo; i <= last; ++i)
            if (frameRMS[static_cast<std::size_t>(i)] < frameRMS[static_cast<std::size_t>(best)]) best = i;

        auto chunk = emit(best * frame);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(best * frame));
        frameRMS.erase(frameRMS.begin(), frameRMS.begin() + static_cast<std::ptrdiff_t>(best));
        chunkStart += best * frame;
        gapFrames = 0;

        const auto trailing = std::find_if_not(frameRMS.rbegin(), frameRMS.rend(), chunkerSilent);
        silenceRun = trailing - frameRMS.rbegin();
        if (trailing == frameRMS.rend()) {
            // Nothing kept is speech: it is the start of the next gap.
            gapFrames = static_cast<std::int64_t>(frameRMS.size());
            endChunk();
        }
        return chunk;
    }
    return std::nullopt;
}

AudioChunk AudioChunker::emit(std::int64_t upTo) const {
    const auto n = std::clamp<std::int64_t>(upTo, 0, static_cast<std::int64_t>(buffer.size()));
    AudioChunk chunk;
    chunk.samples.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    chunk.startSeconds = static_cast<double>(chunkStart) / chunkerRate;
    chunk.gapBefore = static_cast<double>(gapFrames) * AudioImportPolicy::frameSeconds;
    return chunk;
}

void AudioChunker::endChunk() {
    buffer.clear();
    frameRMS.clear();
    speechSeen = false;
    silenceRun = 0;
}

} // namespace quorvel
