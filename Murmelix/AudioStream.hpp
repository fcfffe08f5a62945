#pragma once
// Turns an irregular stream of audio writes, each optionally stamped with a stream time, into fixed
// chunks that advance by a fixed skip, each with the stream time of its first sample. Consumers poll
// for chunks or bind a callback that gets every chunk a write completes. Memory is one buffer of
// fixed capacity, allocated once.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "Murmelix/AudioConverter.hpp"
#include "Murmelix/Error.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"

namespace platform::dispatch {
enum class QoS;
}

namespace murmelix {

enum class AudioStreamChunkingStrategy {
    // Chunks come from the oldest samples and advance by exactly the skip.
    useFixedSkip,
    // Each chunk is the newest samples; older ones are dropped when writes outpace reads.
    useMostRecent,
};

enum class AudioStreamStartupStrategy {
    // Pre-filled with silence: the first chunk is ready after one skip and reaches back before the start.
    startSilent,
    // The first chunk is one skip long, each next one a skip longer, up to the chunk size.
    rampUpChunkSize,
    waitForFullChunk,
};

enum class AudioStreamErrorKind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

// No text of its own: the generic description of an error without one.
class AudioStreamError : public KindedError<AudioStreamErrorKind> {
  public:
    explicit AudioStreamError(AudioStreamErrorKind kind);
};

// The priority of the job that hands a chunk to an asynchronous consumer.
enum class TaskPriority { high, medium, low, userInitiated, utility, background };
platform::dispatch::QoS qualityOfService(TaskPriority priority);

struct AudioChunk {
    std::vector<float> chunk;
    double chunkStartTime = 0;
};

class AudioStream {
  public:
    // May throw; a failure ends the write that delivered the chunk.
    using Callback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;

    // No skip means one chunk duration; no capacity means one chunk plus one skip.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);

    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    std::int64_t chunkSize() const { return chunkSize_; }
    std::int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    // Samples the buffer holds at most.
    std::int64_t capacity() const { return static_cast<std::int64_t>(buffer_.size()); }

    // Samples at the stream's rate; the time, when given, is the stream time of the block's end.
    // Fails only with what the bound callback throws.
    void write(std::span<const float> samples, std::optional<double> time = std::nullopt);
    // Any other collection of samples is copied into an array first.
    template <std::ranges::input_range Samples>
    requires(!std::convertible_to<const Samples&, std::span<const float>> &&
             std::convertible_to<std::ranges::range_value_t<Samples>,
                                 float>) void write(const Samples& samples,
                                                    std::optional<double> time = std::nullopt) {
        std::vector<float> copy;
        for (auto&& sample : samples) copy.push_back(static_cast<float>(sample));
        write(std::span<const float>(copy), time);
    }
    // Converted to the stream's format first; a conversion failure buffers nothing.
    void write(const platform::audio::PCMBuffer& buffer, std::optional<double> time = std::nullopt);
    void write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> time = std::nullopt);

    bool hasNewChunk() const;
    std::optional<AudioChunk> readChunkIfAvailable();
    // Hands the next chunk, as the collection asked for, and its start time to `body` and returns
    // its result; none (or false, for a body without a result) when no chunk is ready.
    template <class Collection = std::vector<float>, class Body> auto withChunkIfAvailable(Body&& body) {
        using Result = std::invoke_result_t<Body, Collection, double>;
        auto next = readChunkIfAvailable();
        if constexpr (std::is_void_v<Result>) {
            if (!next) return false;
            std::invoke(std::forward<Body>(body), toCollection<Collection>(std::move(next->chunk)),
                        next->chunkStartTime);
            return true;
        } else {
            if (!next) return std::optional<Result>();
            return std::optional<Result>(std::invoke(std::forward<Body>(body),
                                                     toCollection<Collection>(std::move(next->chunk)),
                                                     next->chunkStartTime));
        }
    }

    // The callback runs on the writing thread, after the write, once per completed chunk; it
    // replaces any earlier one.
    void bind(Callback callback);
    template <class Collection> void bind(std::function<void(Collection, double)> callback) {
        bind(Callback([callback = std::move(callback)](std::vector<float> chunk, double start) {
            callback(toCollection<Collection>(std::move(chunk)), start);
        }));
    }
    // Each chunk goes to its own job on the global queue of the priority; jobs are not awaited and
    // may overlap. The consumer must not throw: nobody is there to hear it.
    void bind(TaskPriority priority, Callback consumer);
    template <class Collection>
    void bind(TaskPriority priority, std::function<void(Collection, double)> consumer) {
        bind(priority, Callback([consumer = std::move(consumer)](std::vector<float> chunk, double start) {
                 consumer(toCollection<Collection>(std::move(chunk)), start);
             }));
    }
    void unbind();

  private:
    struct Sizes {
        double skip;
        std::int64_t chunkSize;
        std::int64_t skipSize;
        std::int64_t capacity;
    };
    // The checks in the order they are reported: duration, skip, capacity.
    static Sizes checkedSizes(double chunkDuration, std::optional<double> chunkSkip, double sampleRate,
                              std::optional<double> bufferCapacitySeconds);
    AudioStream(double chunkDuration, double streamStartTime, AudioStreamChunkingStrategy chunkingStrategy,
                AudioStreamStartupStrategy startupStrategy, double sampleRate, const Sizes& sizes);

    template <class Collection> static Collection toCollection(std::vector<float>&& chunk) {
        if constexpr (std::is_same_v<Collection, std::vector<float>>)
            return std::move(chunk);
        else
            return Collection(chunk.begin(), chunk.end());
    }

    void writeContiguousSamples(std::span<const float> samples, std::optional<double> time);
    void deliverChunks();
    bool hasNewChunkLocked() const { return writeIndex_ >= temporaryChunkSize_; }
    void append(std::span<const float> samples);
    void appendZeros(std::int64_t count, std::int64_t beforeAdding);
    std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                  std::int64_t shiftWriteIndexTo);
    void forgetOldest(std::int64_t count);
    // The length the buffer is cut back to on overflow: all of it, or one chunk.
    std::int64_t overflowTarget() const;

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    const std::int64_t chunkSize_;
    const std::int64_t skipSize_;
    const AudioStreamChunkingStrategy chunkingStrategy_;

    mutable std::shared_mutex mutex_; // guards everything below
    std::int64_t writeIndex_ = 0;
    std::shared_ptr<const Callback> callback_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;

    AudioConverter converter_;
};

} // namespace murmelix
