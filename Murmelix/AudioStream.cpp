/*
 * Keeps recent audio in one linear buffer whose index 0 lies at bufferStartTime_ and whose filled
 * part ends at writeIndex_. Every write overload ends in writeContiguousSamples, which aligns the
 * block to its time stamp and appends it under the exclusive lock, then has deliverChunks run the
 * bound callback with the lock released. Polling takes chunks out of the same buffer, so a chunk
 * reaches either a poller or the callback, not both. A chunk is ready once writeIndex_ reaches
 * temporaryChunkSize_.
 */
#include "Murmelix/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/dispatch/Dispatch.hpp"

namespace murmelix {

namespace {

// round(value), half away from zero; none when the value is no count a 64-bit integer can hold.
std::optional<std::int64_t> roundedCount(double value) {
    const double rounded = std::round(value);
    // The limits sit just under 2^63, about 9.223e18, because casting a double beyond the 64-bit
    // range is undefined behaviour.
    if (!std::isfinite(rounded) || rounded < -9.2e18 || rounded > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::string genericDescription(AudioStreamErrorKind kind) {
    return "The operation couldn\u2019t be completed. (Murmelix.AudioStreamError error " +
           std::to_string(static_cast<int>(kind)) + ".)";
}

} // namespace

// At 16000 Hz, a 1 s chunk with a 0.25 s skip gives 16000 and 4000 samples and a default capacity
// of 20000. Checks use the rounded counts, so a positive duration that rounds to zero samples is
// refused too.
AudioStream::Sizes AudioStream::checkedSizes(double chunkDuration, std::optional<double> chunkSkip,
                                             double sampleRate, std::optional<double> bufferCapacitySeconds) {
    const double skip = chunkSkip.value_or(chunkDuration);
    const auto chunkSize = roundedCount(chunkDuration * sampleRate);
    const auto skipSize = roundedCount(skip * sampleRate);
    if (!chunkSize || *chunkSize < 1) throw AudioStreamError(AudioStreamErrorKind::invalidChunkDuration);
    if (!skipSize || *skipSize < 1 || *skipSize > *chunkSize)
        throw AudioStreamError(AudioStreamErrorKind::invalidChunkSkip);
    const auto capacity = roundedCount(sampleRate * bufferCapacitySeconds.value_or(chunkDuration + skip));
    if (!capacity || *capacity < *chunkSize) throw AudioStreamError(AudioStreamErrorKind::bufferTooSmall);
    return {skip, *chunkSize, *skipSize, *capacity};
}

AudioStreamError::AudioStreamError(AudioStreamErrorKind kind) : KindedError(kind, genericDescription(kind)) {}

platform::dispatch::QoS qualityOfService(TaskPriority priority) {
    using platform::dispatch::QoS;
    switch (priority) {
    case TaskPriority::high:
    case TaskPriority::userInitiated: return QoS::userInitiated;
    case TaskPriority::medium: return QoS::defaultQoS;
    case TaskPriority::low:
    case TaskPriority::utility: return QoS::utility;
    case TaskPriority::background: return QoS::background;
    }
    // Reached only with a value that is no enumerator.
    return QoS::defaultQoS;
}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy,
                         AudioStreamStartupStrategy startupStrategy, double sampleRate,
                         std::optional<double> bufferCapacitySeconds)
    : AudioStream(chunkDuration, streamStartTime, chunkingStrategy, startupStrategy, sampleRate,
                  checkedSizes(chunkDuration, chunkSkip, sampleRate, bufferCapacitySeconds)) {}

AudioStream::AudioStream(double chunkDuration, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy,
                         AudioStreamStartupStrategy startupStrategy, double sampleRate, const Sizes& sizes)
    : sampleRate_(sampleRate), chunkDuration_(chunkDuration), chunkSkip_(sizes.skip),
      chunkSize_(sizes.chunkSize), skipSize_(sizes.skipSize), chunkingStrategy_(chunkingStrategy),
      buffer_(static_cast<std::size_t>(sizes.capacity), 0.0f), converter_(sampleRate, false) {
    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // The buffer is already zeroed, so counting the overlap as written makes it silence. The
        // start time moves back by the same overlap, which puts the first real sample at
        // streamStartTime.
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        writeIndex_ = 0;
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        writeIndex_ = 0;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

void AudioStream::write(std::span<const float> samples, std::optional<double> time) {
    writeContiguousSamples(samples, time);
}

void AudioStream::write(const platform::audio::PCMBuffer& buffer, std::optional<double> time) {
    const std::vector<float> samples = converter_.resampleBuffer(buffer);
    writeContiguousSamples(samples, time);
}

void AudioStream::write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> time) {
    auto buffer = converter_.extractAVAudioPCMBuffer(sampleBuffer);
    const std::vector<float> samples = converter_.convertBuffer(*buffer, converter_.targetFormat());
    writeContiguousSamples(samples, time);
}

void AudioStream::writeContiguousSamples(std::span<const float> samples, std::optional<double> time) {
    if (samples.empty()) return;
    const auto n = static_cast<std::int64_t>(samples.size());
    {
        std::unique_lock lock(mutex_);
        // The stamp marks the block's end; a stamp no count can hold aligns nothing.
        const auto stampedEnd = time ? roundedCount(*time * sampleRate_) : std::nullopt;
        const auto bufferStart = roundedCount(bufferStartTime_ * sampleRate_);
        if (stampedEnd && bufferStart) {
            // At 16000 Hz with a buffer start of 0, 8000 samples held and a block of 1600, a stamp
            // of 0.7 s gives 11200 - 9600 = 1600 zeros to insert. A stamp of 0.5 s gives -1600, so
            // the block overwrites the newest 1600 samples.
            const std::int64_t gap = *stampedEnd - (*bufferStart + writeIndex_ + n);
            if (gap >= 1) {
                appendZeros(gap, n);
            } else if (gap < 0) {
                writeIndex_ += gap;
                // The block begins before the buffer does: the buffered samples are dropped and
                // the start time moves back to the block's first sample.
                if (writeIndex_ < 0) {
                    bufferStartTime_ -= static_cast<double>(-writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples);
    }
    deliverChunks();
}

void AudioStream::deliverChunks() {
    for (;;) {
        std::shared_ptr<const Callback> callback;
        {
            // This lock must be gone before readChunkIfAvailable, which takes the same
            // non-recursive mutex, and before the callback, which may then call bind or unbind
            // itself. The copied pointer keeps the callback alive if it is replaced meanwhile.
            std::shared_lock lock(mutex_);
            if (!callback_ || !hasNewChunkLocked()) return;
            callback = callback_;
        }
        auto next = readChunkIfAvailable();
        // Another reader may have taken the chunk between the two locks.
        if (!next) return;
        (*callback)(std::move(next->chunk), next->chunkStartTime);
    }
}

std::int64_t AudioStream::overflowTarget() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? capacity() : temporaryChunkSize_;
}

void AudioStream::append(std::span<const float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t added = prepareToAppendAndReturnNumAdded(count, capacity(), overflowTarget());
    if (added <= 0) return;
    std::copy(samples.end() - added, samples.end(), buffer_.begin() + writeIndex_);
    writeIndex_ += added;
}

void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
    // Both limits are lowered by the length of the block that follows, so that appending it needs
    // no second shift. writeIndex_ may stay negative until that append.
    const std::int64_t added =
        prepareToAppendAndReturnNumAdded(count, capacity() - beforeAdding, overflowTarget() - beforeAdding);
    if (added <= 0) return;
    std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

// Makes room and returns how many of the newest samples to store at writeIndex_. With capacity and
// target 100, writeIndex_ 90 and 130 new samples, the end of 220 forgets 120; writeIndex_ becomes
// -30, so 30 are skipped and 100 stored from index 0.
std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t count,
                                                           std::int64_t cappingWriteIndexAt,
                                                           std::int64_t shiftWriteIndexTo) {
    std::int64_t end = writeIndex_ + count;
    if (end > cappingWriteIndexAt) {
        forgetOldest(end - shiftWriteIndexTo);
        end = shiftWriteIndexTo;
    }
    if (end < 1) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ < 0) {
        const std::int64_t dropped = -writeIndex_;
        writeIndex_ = 0;
        return count - dropped;
    }
    return count;
}

// A count above writeIndex_ leaves nothing to move and makes writeIndex_ negative, the number of
// incoming samples to skip. The start time advances by the full count, so the write position keeps
// its stream time.
void AudioStream::forgetOldest(std::int64_t count) {
    if (count < writeIndex_)
        std::copy(buffer_.begin() + count, buffer_.begin() + writeIndex_, buffer_.begin());
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(mutex_);
    return hasNewChunkLocked();
}

std::optional<AudioChunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(mutex_);
    if (!hasNewChunkLocked()) return std::nullopt;
    const std::int64_t size = temporaryChunkSize_;
    const std::int64_t filled = writeIndex_;
    const std::int64_t first =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? 0 : filled - size;
    AudioChunk out{std::vector<float>(buffer_.begin() + first, buffer_.begin() + first + size),
                   bufferStartTime_ + static_cast<double>(first) / sampleRate_};
    if (size == chunkSize_) {
        // With 18000 samples filled, a chunk of 16000 and a skip of 4000, a fixed skip keeps
        // 14000, while the other strategy keeps just the overlap of 12000.
        forgetOldest(chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? skipSize_
                                                                                    : filled - overlapSize());
    } else {
        // Nothing is forgotten while ramping up: with a fixed skip, a chunk of 10 and a skip of 4
        // give 4, 8, then 10 samples from the same start.
        temporaryChunkSize_ = std::min(chunkSize_, size + skipSize_);
    }
    return out;
}

void AudioStream::bind(Callback callback) {
    auto shared = std::make_shared<const Callback>(std::move(callback));
    std::unique_lock lock(mutex_);
    callback_ = std::move(shared);
}

void AudioStream::bind(TaskPriority priority, Callback consumer) {
    auto shared = std::make_shared<const Callback>(std::move(consumer));
    const platform::dispatch::QoS qos = qualityOfService(priority);
    // Queued jobs share one consumer and keep it alive even after unbind.
    bind(Callback([shared, qos](std::vector<float> chunk, double start) {
        platform::dispatch::Queue::global(qos).async(
            [shared, chunk = std::move(chunk), start]() mutable { (*shared)(std::move(chunk), start); });
    }));
}

void AudioStream::unbind() {
    // Declared before the lock, so the callback's destructor runs after the mutex is released. A
    // delivery that already copied the pointer may still call it once more.
    std::shared_ptr<const Callback> old;
    std::unique_lock lock(mutex_);
    old.swap(callback_);
}

} // namespace murmelix
