#include "calls/AudioChunker.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "Murmelix/ASRConstants.hpp"

namespace quorvel {

namespace {

constexpr double chunkerRate = static_cast<double>(AudioImportPolicy::sampleRate);
// Frames of the stretch the forced cut looks back over (300).
const std::int64_t chunkerLookbackFrames =
    std::llround(AudioImportPolicy::hardCutLookbackSeconds / AudioImportPolicy::frameSeconds);

// Samples of the look-back a hard cut's next chunk starts before the cut (6 s).
const std::int64_t chunkerLookbackSamples =
    std::llround(AudioImportPolicy::hardCutLookbackSeconds * AudioImportPolicy::sampleRate);
// One frame of the recognisers' encoder. The next chunk starts on this grid of the chunk before, so
// both decode their common audio in the same frames and their token times line up.
const std::int64_t chunkerEncoderFrameSamples =
    std::llround(murmelix::ASRConstants::secondsPerEncoderFrame * AudioImportPolicy::sampleRate);
// Chunk buffers kept for reuse: one being recognised, one queued, one being filled, one spare.
constexpr std::size_t chunkerSpareBuffers = 4;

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

    if (buffer.capacity() == 0) {
        // The longest chunk at once: the arrays never grow by doubling past it.
        buffer.reserve(static_cast<std::size_t>(AudioImportPolicy::maxChunkSeconds * chunkerRate));
        frameRMS.reserve(static_cast<std::size_t>(
            std::llround(AudioImportPolicy::maxChunkSeconds / AudioImportPolicy::frameSeconds)));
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

        const std::int64_t cut = best * frame;
        auto chunk = emit(cut);
        gapFrames = 0;
        // The next chunk begins the look-back before the cut (or at this chunk's start), widened to
        // whole encoder frames; the audio in between is in both chunks. This holds when the frames
        // after the cut are silent too: without a pause they may be the gap between two letters.
        std::int64_t keep = std::max<std::int64_t>(0, cut - chunkerLookbackSamples);
        keep -= keep % chunkerEncoderFrameSamples;
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
        frameRMS.erase(frameRMS.begin(), frameRMS.begin() + static_cast<std::ptrdiff_t>(keep / frame));
        chunkStart += keep;
        overlapSamples = cut - keep;
        const auto trailing = std::find_if_not(frameRMS.rbegin(), frameRMS.rend(), chunkerSilent);
        silenceRun = trailing - frameRMS.rbegin();
        return chunk;
    }
    return std::nullopt;
}

AudioChunk AudioChunker::emit(std::int64_t upTo) {
    const auto n = std::clamp<std::int64_t>(upTo, 0, static_cast<std::int64_t>(buffer.size()));
    std::shared_ptr<std::vector<float>> storage;
    for (const auto& candidate : spare) {
        if (candidate.use_count() == 1) {
            // Whoever read it last let go on another thread: its reads come before these writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            storage = candidate;
            break;
        }
    }
    if (!storage) {
        storage = std::make_shared<std::vector<float>>();
        storage->reserve(static_cast<std::size_t>(AudioImportPolicy::maxChunkSeconds * chunkerRate));
        if (spare.size() < chunkerSpareBuffers) spare.push_back(storage);
    }
    storage->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    AudioChunk chunk;
    chunk.samples = ChunkSamples(std::shared_ptr<const std::vector<float>>(std::move(storage)));
    chunk.startSeconds = static_cast<double>(chunkStart) / chunkerRate;
    chunk.gapBefore = static_cast<double>(gapFrames) * AudioImportPolicy::frameSeconds;
    chunk.overlapBefore = static_cast<double>(std::min(overlapSamples, n)) / chunkerRate;
    return chunk;
}

void AudioChunker::endChunk() {
    buffer.clear();
    frameRMS.clear();
    speechSeen = false;
    silenceRun = 0;
    overlapSamples = 0;
}

} // namespace quorvel
