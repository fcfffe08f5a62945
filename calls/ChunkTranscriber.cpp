/*
 * Puts a time limit on speech recognition that answers through a callback. transcribeWithin starts
 * an engine and blocks its caller until the answer or the timeout; transcribeChunkWithin builds on
 * it and deals with the audio a chunk shares with the one before.
 */
#include "calls/ChunkTranscriber.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "calls/AudioImportPolicy.hpp"
#include "dictation/VoiceController.hpp"
#include "platform/dispatch/Semaphore.hpp"

namespace quorvel {

ChunkTranscriber dictationChunkTranscriber() {
    return [](ChunkSamples samples, std::function<void(std::optional<ChunkText>)> done) {
        VoiceController::shared().transcribeImportedTimed(
            samples.shared(), [done = std::move(done)](std::optional<murmelix::ASRResult> result) {
                if (!result) return done(std::nullopt);
                if (!result->tokenTimings) return done(ChunkText(std::move(result->text)));
                done(ChunkText(std::move(result->text), std::move(*result->tokenTimings)));
            });
    };
}

ChunkAnswer transcribeWithin(const ChunkTranscriber& engines, ChunkSamples samples, double timeout) {
    struct Box {
        std::mutex m;
        std::optional<ChunkText> text;
        platform::dispatch::Semaphore answered;
    };
    // Shared with the callback, which may still run after a timeout has returned; its late answer
    // then lands in a box nobody reads.
    auto box = std::make_shared<Box>();
    engines(std::move(samples), [box](std::optional<ChunkText> text) {
        {
            std::lock_guard lock(box->m);
            box->text = std::move(text);
        }
        box->answered.signal();
    });
    // True marks a timeout; an engine that answered with no text gives false below. An answer that
    // came before this wait is not lost, as the semaphore counts it.
    if (box->answered.wait(timeout) == platform::dispatch::TimeoutResult::timedOut)
        return {std::nullopt, true};
    std::lock_guard lock(box->m);
    return {std::move(box->text), false};
}

ChunkAnswer transcribeChunkWithin(const ChunkTranscriber& engines, const AudioChunk& chunk, double timeout) {
    ChunkAnswer answer = transcribeWithin(engines, chunk.samples, timeout);
    answer.overlapBefore = chunk.overlapBefore;
    // Without token times the overlap's words cannot be told from the rest, so only that case is
    // transcribed again, without the overlap. The second pass has its own full timeout, so the
    // call can take twice `timeout`.
    if (!answer.text || answer.text->tokens || chunk.overlapBefore <= 0) return answer;
    // 1.5 s at 16 kHz skips 24000 samples; the minimum keeps the start within a shorter chunk.
    const auto skip =
        std::min(chunk.samples.size(),
                 static_cast<std::size_t>(std::llround(chunk.overlapBefore * AudioImportPolicy::sampleRate)));
    ChunkAnswer again = transcribeWithin(
        engines, ChunkSamples(std::vector<float>(chunk.samples.begin() + skip, chunk.samples.end())),
        timeout);
    again.overlapBefore = 0;
    return again;
}

} // namespace quorvel
