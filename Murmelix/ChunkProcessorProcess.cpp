// The long-audio chunk loop: chunks launched in order onto a small pool of worker recognisers,
// each on a thread of its own, their results collected as they finish and merged in chunk order.
// The threads are plain std::threads rather than dispatch queues so that the loop behaves the same
// whether the clock is real or virtual.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/ChunkProcessor.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace murmelix {

namespace {

using Tokens = std::vector<ChunkProcessor::Token>;
using platform::dispatch::CancellationToken;

// One thread per worker, each running at most one chunk task at a time, and one completion queue
// the caller waits on. The destructor waits for every task to end.
class ChunkTaskPool {
  public:
    // Carries one finished task back to the caller's thread: its tokens, or the exception that
    // ended it. The index tells which chunk the tokens belong to, since tasks may finish out of
    // order, and workerIndex tells which worker is idle again.
    struct Completion {
        std::size_t index = 0;
        std::size_t workerIndex = 0;
        Tokens tokens;
        std::exception_ptr error;
    };

    explicit ChunkTaskPool(std::size_t workerCount) : jobs_(workerCount) {
        threads_.reserve(workerCount);
        for (std::size_t worker = 0; worker < workerCount; ++worker)
            threads_.emplace_back([this, worker] { run(worker); });
    }

    // Jobs already handed over are still run, because a worker leaves its loop only when its slot
    // is empty; stopping_ does not cut a running task short. A caller that wants a quick end must
    // cancel the work itself first.
    ~ChunkTaskPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // The lock is released before this so that woken threads can take it at once.
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // The threads hold a pointer to this pool, so it must stay at its address; deleting the copies
    // also leaves it without a move.
    ChunkTaskPool(const ChunkTaskPool&) = delete;
    ChunkTaskPool& operator=(const ChunkTaskPool&) = delete;

    // The worker must be idle: the caller hands a worker back only once its result is collected.
    void launch(std::size_t worker, std::size_t index, std::function<Tokens()> work) {
        {
            std::lock_guard lock(mutex_);
            // The slot holds one job, so a second launch for the same worker before it took the
            // first would overwrite it.
            jobs_[worker] = Job{index, std::move(work)};
        }
        // All workers share wake_ and each waits for its own slot. Waking just one could pick a
        // worker whose slot is empty, and the one with the job would sleep on.
        wake_.notify_all();
    }

    // Blocks until a launched task has ended.
    Completion next() {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so a completion queued earlier returns at once.
        // With nothing launched and nothing queued this would wait forever, which is why
        // collectOne checks inFlight first.
        done_.wait(lock, [&] { return !completions_.empty(); });
        Completion completion = std::move(completions_.front());
        completions_.pop_front();
        return completion;
    }

  private:
    struct Job {
        std::size_t index = 0;
        std::function<Tokens()> work;
    };

    // The mutex is held everywhere in this loop except while the job runs and while wait sleeps,
    // so slots, completions and the stop flag are touched only under it.
    void run(std::size_t worker) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || jobs_[worker].has_value(); });
            // Woken by stopping_ with no job left. With a job still in the slot, the job comes
            // first and the flag is seen on the next round.
            if (!jobs_[worker]) return;
            Job job = std::move(*jobs_[worker]);
            // Moving from the optional's value leaves the optional engaged, so without the reset
            // the worker would find a job again on its next round.
            jobs_[worker].reset();
            // Chunks are decoded without the lock; otherwise the workers would run one after
            // another and launch and next would block meanwhile.
            lock.unlock();
            Completion completion{job.index, worker, {}, nullptr};
            try {
                completion.tokens = job.work();
            } catch (...) {
                // An exception leaving a thread's function would end the process. It is stored
                // here instead and rethrown on the caller's thread by collectOne.
                completion.error = std::current_exception();
            }
            lock.lock();
            completions_.push_back(std::move(completion));
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::optional<Job>> jobs_; // per worker
    std::deque<Completion> completions_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Leaves the samples it makes uninitialised: a chunk's buffer is written whole right after.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    // Default-initialises, where the standard construct would value-initialise: resize then leaves
    // floats unset rather than zeroing them. Whoever resizes such a vector must write every
    // element before reading it.
    template <class U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <class U, class... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// Everything one decoding needs, built on the caller's thread and then moved to the worker, so the
// two threads share no sample buffer.
struct ChunkTask {
    // At least one model window: the chunk's samples, then zeros.
    std::vector<float, UninitialisedAllocator<float>> samples;
    // Includes the context or warm-up samples read ahead of the chunk's start, but not the zero
    // padding.
    std::int64_t count = 0; // the chunk's own samples
    // Set only for mel context; a warm-up prefix leaves it at 0 and is described by
    // emitTokensAfterGlobalFrame instead.
    std::int64_t contextSamples = 0;
    std::int64_t globalOffset = 0;
    bool isLastChunk = false;
    std::int64_t emitTokensAfterGlobalFrame = -1; // none when negative
};

// Runs on a worker thread. The decoder state is made afresh for each chunk, so a chunk's tokens do
// not depend on which chunks the worker decoded before.
Tokens decodeChunk(const AsrManager& worker, ChunkTask task, int decoderLayers,
                   std::optional<Language> language, const CancellationToken& cancellation) {
    // Optional so that the state can be built inside the try, where a failure becomes an ASRError,
    // and still be used after it.
    std::optional<TdtDecoderState> state;
    try {
        state.emplace(decoderLayers);
        state->reset();
    } catch (const std::exception& error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }
    if (task.count == 0) return {};

    const std::int64_t count = task.count;
    const auto frame = static_cast<double>(ASRConstants::samplesPerEncoderFrame);
    // Context samples are left out and a partial frame counts as a whole one: samples worth 2.5
    // frames beyond the context give 3.
    const auto actualFrames =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(count - task.contextSamples) / frame));
    const std::optional<std::int64_t> emitAfter =
        task.emitTokensAfterGlobalFrame >= 0 ? std::optional(task.emitTokensAfterGlobalFrame) : std::nullopt;

    // The span covers the padded buffer, while originalLength carries the count without padding.
    // Offsets go in as whole encoder frames, the integer divisions dropping any remainder.
    const AsrManager::InferenceResult inference = worker.executeMLInferenceWithTimings(
        std::span<const float>(task.samples.data(), task.samples.size()), *state,
        {.originalLength = count,
         .actualAudioFrames = actualFrames,
         .contextFrameAdjustment = task.contextSamples / ASRConstants::samplesPerEncoderFrame,
         .isLastChunk = task.isLastChunk,
         .globalFrameOffset = task.globalOffset / ASRConstants::samplesPerEncoderFrame,
         .language = language,
         .emitTokensAfterGlobalFrame = emitAfter,
         .initialTimeIndexOverride = emitAfter ? std::optional<std::int64_t>(0) : std::nullopt,
         .cancellation = cancellation});

    return ChunkProcessor::tokensOf(inference);
}

// The chunk's samples from `readStart` on, zeros after them to a whole window; zeros too wherever
// the source has no samples to give.
void readChunkSamples(const AudioSampleSource& source, std::int64_t readStart, ChunkTask& task) {
    const std::int64_t size = std::max(task.count, ASRConstants::maxModelSamples);
    task.samples.resize(static_cast<std::size_t>(size));
    float* const data = task.samples.data();
    // The buffer is uninitialised, so when the range reaches outside the source it is zeroed
    // before the copy rather than left with undefined values.
    if (readStart < 0 || readStart + task.count > source.sampleCount())
        std::fill(data, data + task.count, 0.0f);
    source.copySamples(data, readStart, task.count);
    std::fill(data + task.count, data + size, 0.0f);
}

void throwIfCancelled(const CancellationToken& cancellation) {
    if (cancellation.isCancelled()) throw CancellationError();
}

} // namespace

// The given manager is the first worker, so a count of 4 makes 3 clones. A single failed clone
// gives up the whole pool, and process then runs with the manager alone.
std::optional<ChunkProcessor::WorkerPool> ChunkProcessor::makeWorkerPool(AsrManager& manager,
                                                                         std::int64_t count) const {
    if (count < 1) return std::nullopt;
    WorkerPool pool;
    pool.workers.push_back(&manager);
    for (std::int64_t i = 1; i < count; ++i) {
        std::unique_ptr<AsrManager> clone = manager.makeWorkerClone();
        if (!clone) return std::nullopt;
        // The raw pointer is taken before the clone is moved into clones. Moving the unique_ptr
        // does not move the object, so the pointer stays valid as long as the pool owns the clone.
        pool.workers.push_back(clone.get());
        pool.clones.push_back(std::move(clone));
    }
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.size()));
    return pool;
}

ASRResult ChunkProcessor::process(AsrManager& manager, double startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  const CancellationToken& cancellation) const {
    const std::int64_t concurrency = std::max<std::int64_t>(1, manager.parallelChunkConcurrency());
    std::optional<WorkerPool> madePool = makeWorkerPool(manager, concurrency);
    WorkerPool pool = madePool ? std::move(*madePool) : WorkerPool{{&manager}, {}};

    const bool melChunkContext = manager.melChunkContext();
    const bool dualDecode = manager.dualDecodeArbitration();
    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const int decoderLayers = manager.decoderLayerCount();

    if (dualDecode && !melChunkContext && version == AsrModelVersion::v3)
        return processWithDualDecodeArbitration(manager, pool, decoderLayers, ASRConstants::maxModelSamples,
                                                AsrModelVersion::v3, startTime, progressHandler, language,
                                                cancellation);

    const ChunkLayout layout = chunkLayout(melChunkContext, version);
    // Quiet-point starts for v3 without mel context, or wherever a warm-up prefix is possible.
    const bool quietPointStarts =
        (version == AsrModelVersion::v3 && !melChunkContext) || layout.warmupPrefixSamples >= 1;
    const std::vector<ChunkStartDecision> decisions =
        quietPointStarts ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                     layout.warmupPrefixSamples > 0)
                         : regularChunkStarts(layout.strideSamples);
    const std::int64_t total = totalSamples;
    const std::int64_t frame = ASRConstants::samplesPerEncoderFrame;

    // Cancelled by the caller's token, and by the loop itself to stop the other chunks on an error.
    CancellationToken chunkCancellation;
    // The callback holds its own copy of the token, so this relies on copies sharing one cancelled
    // state.
    const platform::dispatch::CancellationRegistration forwarding =
        cancellation.onCancel([chunkCancellation]() mutable { chunkCancellation.cancel(); });

    std::vector<std::optional<Tokens>> results;
    // Idle workers. Between steps of the loop, the idle workers and inFlight add up to the pool
    // size.
    std::deque<std::size_t> freeWorkers;
    for (std::size_t worker = 0; worker < pool.size(); ++worker) freeWorkers.push_back(worker);
    std::int64_t inFlight = 0;

    // Declared after pool, results and chunkCancellation so that it is destroyed first: its
    // destructor joins the threads while the recognisers and the token they refer to still exist.
    ChunkTaskPool tasks(pool.size());
    const auto collectOne = [&] {
        if (inFlight < 1) return;
        ChunkTaskPool::Completion completion = tasks.next();
        --inFlight;
        freeWorkers.push_back(completion.workerIndex);
        // Rethrown only after the counter and the worker list are updated, so a failed chunk
        // counts as collected and the draining loop below comes to an end.
        if (completion.error) std::rethrow_exception(completion.error);
        // Stored by chunk index, not by arrival, which keeps the merge in audio order.
        results[completion.index] = std::move(completion.tokens);
    };

    try {
        if (!decisions.empty()) {
            ChunkStartDecision decision = decisions.front();
            for (std::size_t i = 0;; ++i) {
                throwIfCancelled(cancellation);
                const std::int64_t start = decision.start;
                // The first chunk has no prefix, and the cap at start keeps the read from
                // beginning before sample 0.
                const std::int64_t prefix =
                    i > 0 && decision.useWarmupPrefix ? std::min(start, layout.warmupPrefixSamples) : 0;
                // The prefix is taken out of the chunk's length, so both together fit
                // chunkSamples, though at least one frame of new audio remains. With chunkSamples
                // 1000, prefix 200 and start 800, end is 1600 and samples 600 to 1600 are read.
                const std::int64_t end = start + std::max(layout.chunkSamples - prefix, frame);
                const std::int64_t clippedEnd = std::min(end, total);
                if (start >= clippedEnd) break;

                ChunkTask task;
                task.contextSamples = i > 0 && prefix == 0 ? layout.melContextSamples : 0;
                // At most one of the two is non-zero, as context is used only when the prefix is
                // 0.
                const std::int64_t readStart = start - std::max(task.contextSamples, prefix);
                task.count = clippedEnd - readStart;
                readChunkSamples(*sampleSource, readStart, task);
                // Prefix frames are decoded as part of the chunk, so frames count from the read
                // start; context frames are passed separately as an adjustment, so there they
                // count from the chunk's start.
                task.globalOffset = prefix > 0 ? readStart : start;
                // Tested on the unclipped end, so a chunk ending exactly at the total is the last
                // one too, in step with the break below.
                task.isLastChunk = end >= total;
                task.emitTokensAfterGlobalFrame = prefix > 0 ? start / frame : -1;

                if (freeWorkers.empty()) collectOne();
                const std::size_t worker = freeWorkers.front();
                freeWorkers.pop_front();
                // One slot per launch keeps results[i] in step with chunk i; it stays empty until
                // collectOne fills it.
                results.emplace_back();
                // The samples are moved out of the closure when it runs, so each job can run only
                // once.
                tasks.launch(worker, i,
                             [&recogniser = *pool.workers[worker], task = std::move(task), decoderLayers,
                              language, &chunkCancellation]() mutable {
                                 return decodeChunk(recogniser, std::move(task), decoderLayers, language,
                                                    chunkCancellation);
                             });
                ++inFlight;

                // Reported when a chunk is launched, not when it is decoded, and on the calling
                // thread: an end at 300 of 1200 samples gives 0.25. The last chunk reports
                // nothing.
                if (progressHandler && end < total)
                    progressHandler(
                        std::clamp(static_cast<double>(clippedEnd) / static_cast<double>(total), 0.0, 1.0));
                if (end >= total) break;

                // Past the planned starts the loop goes on at the regular stride without a warm-up
                // prefix: start 800 with stride 700 gives 1500.
                decision = i + 1 < decisions.size() ? decisions[i + 1]
                                                    : ChunkStartDecision{start + layout.strideSamples, false};
                // With every worker busy, one result is awaited before the next chunk is read, so
                // there are never more chunk buffers than workers.
                if (freeWorkers.empty() && inFlight > 0) collectOne();
                if (decision.start >= total) break;
            }
        }
        while (inFlight > 0) {
            throwIfCancelled(cancellation);
            collectOne();
        }
    } catch (...) {
        // Stop the others and let every chunk end before the first error goes on.
        if (inFlight > 0)
            logger.info("Chunk loop ended early; stopping " + std::to_string(inFlight) +
                        " chunk(s) still running");
        chunkCancellation.cancel();
        // Later errors are swallowed, as they may only be the result of the cancellation; the
        // rethrow after the loop passes on the one that ended the work.
        while (inFlight > 0) {
            try {
                collectOne();
            } catch (...) {
            }
        }
        throw;
    }

    Tokens merged;
    bool first = true;
    // Folded from the left: everything merged so far is the left decoding and the next chunk the
    // right one, as mergeChunks compares the left's last token with the right's first.
    for (std::optional<Tokens>& chunk : results) {
        if (!chunk) continue;
        merged = first ? std::move(*chunk) : mergeChunks(merged, *chunk);
        first = false;
    }
    return mergedResult(manager, std::move(merged), startTime);
}

ASRResult ChunkProcessor::mergedResult(AsrManager& manager, std::vector<Token> merged,
                                       double startTime) const {
    // Merging by matches can join stretches of both decodings out of time order. The stable sort
    // puts frames in order and keeps tokens of the same frame as the merge left them.
    if (merged.size() >= 2)
        std::stable_sort(merged.begin(), merged.end(),
                         [](const Token& a, const Token& b) { return a.timestamp < b.timestamp; });
    // Parallel arrays: the same position in all four describes one token, so they must be filled
    // together.
    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    ids.reserve(merged.size());
    timestamps.reserve(merged.size());
    durations.reserve(merged.size());
    confidences.reserve(merged.size());
    for (const Token& token : merged) {
        ids.push_back(static_cast<int>(token.token));
        timestamps.push_back(static_cast<int>(token.timestamp));
        confidences.push_back(token.confidence);
        durations.push_back(static_cast<int>(token.duration));
    }

    ASRResult result;
    // startTime must come from the same clock, in seconds since 1970, or the difference means
    // nothing.
    result.processingTime = platform::dispatch::Clock::secondsSince1970() - startTime;
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    result.confidence =
        manager.calculateConfidence(ids.size(), AsrManager::isBlankTranscript(result.text), confidences);
    // The length of the whole audio, not the span the tokens cover.
    result.duration = static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate);
    return result;
}

std::vector<ChunkProcessor::Token> ChunkProcessor::tokensOf(const AsrManager::InferenceResult& inference) {
    const TdtHypothesis& hypothesis = inference.hypothesis;
    if (hypothesis.ySequence.empty() || inference.encoderSequenceLength == 0) return {};
    const std::size_t tokenCount = hypothesis.ySequence.size();
    // These arrays are read by the same position below, so a length mismatch is an error rather
    // than a cut to the shortest.
    if (hypothesis.timestamps.size() != tokenCount || hypothesis.tokenConfidences.size() != tokenCount)
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    // Durations are optional: if their number differs from the token count, all are ignored and
    // every token gets 0.
    const bool hasDurations = hypothesis.tokenDurations.size() == tokenCount;
    std::vector<Token> tokens;
    tokens.reserve(tokenCount);
    for (std::size_t i = 0; i < tokenCount; ++i)
        tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                          hasDurations ? hypothesis.tokenDurations[i] : 0});
    return tokens;
}

} // namespace murmelix
