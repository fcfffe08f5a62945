// The recogniser's transcription paths: samples, audio buffers and files, one window directly and
// longer audio through the long-audio chunk processor.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "Murmelix/ASRConstants.hpp"
#include "Murmelix/ASRError.hpp"
#include "Murmelix/AsrManager.hpp"
#include "Murmelix/AudioSampleSource.hpp"
#include "Murmelix/AudioSourceFactory.hpp"
#include "Murmelix/ChunkProcessor.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/ScopeExit.hpp"

namespace murmelix {

namespace {

using ChunkProgressHandler = std::function<void(double)>;

// Chunk progress of a long transcription. Holds the emitter weakly so that a chunk processor
// outliving its recogniser reports into nothing; the emitter drops reports while no session is
// open and clamps the rest to [0, 1].
ChunkProgressHandler makeChunkProgressHandler(const std::shared_ptr<ProgressEmitter>& emitter) {
    return [weakEmitter = std::weak_ptr<ProgressEmitter>(emitter)](double fraction) {
        if (const auto current = weakEmitter.lock()) current->report(fraction);
    };
}

// Long audio goes through the chunk processor over a source of `totalSamples`, with 2 s of
// overlap, 1280 samples of mel context and no warm-up prefix frames.
ASRResult processLongAudio(AsrManager& manager, std::shared_ptr<const AudioSampleSource> source,
                           std::int64_t totalSamples, double startTime,
                           const ChunkProgressHandler& progressHandler, std::optional<Language> language,
                           const platform::dispatch::CancellationToken& cancellation) {
    ChunkProcessor processor;
    processor.sampleSource = std::move(source);
    processor.totalSamples = totalSamples;
    processor.logger = AppLogger("ChunkProcessor");
    processor.overlapSeconds = 2.0;
    processor.melContextSamples = 1280;
    processor.noMelWarmupPrefixFrames = 0;
    return processor.process(manager, startTime, progressHandler, language, cancellation);
}

double wallClock() { return platform::dispatch::Clock::secondsSince1970(); }

// The caller's samples, read where they lie: the chunk processor lives only for the call.
class BorrowedSampleSource : public AudioSampleSource {
  public:
    explicit BorrowedSampleSource(std::span<const float> samples) : samples_(samples) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        const std::int64_t start = std::max<std::int64_t>(offset, 0);
        if (count < 1 || start >= sampleCount()) return;
        std::copy_n(samples_.data() + start, std::min(count, sampleCount() - start), destination);
    }

  private:
    std::span<const float> samples_;
};

} // namespace

ASRResult AsrManager::transcribe(std::span<const float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language,
                                 const platform::dispatch::CancellationToken& cancellation) {
    if (static_cast<std::int64_t>(samples.size()) <= ASRConstants::maxModelSamples)
        return transcribeWithState(samples, decoderState, language, cancellation);

    progressEmitter_->startSession();
    try {
        ASRResult result = transcribeWithState(samples, decoderState, language, cancellation);
        progressEmitter_->finishSession();
        return result;
    } catch (...) {
        progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribe(const platform::audio::PCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language,
                                 const platform::dispatch::CancellationToken& cancellation) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(std::span<const float>(samples), decoderState, language, cancellation);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language,
                                 const platform::dispatch::CancellationToken& cancellation) {
    if (config_.streamingEnabled) {
        // A long file is read from the opening the estimate made: each opening probes the format.
        const std::unique_ptr<platform::audio::AudioFile> audioFile = AudioConverter::openAudioFile(file);
        const double ratio =
            static_cast<double>(config_.sampleRate) / audioFile->processingFormat().sampleRate();
        const double estimate = std::ceil(ratio * static_cast<double>(audioFile->length()));
        // Compared as doubles: an estimate beyond 64 bits still counts as long.
        if (static_cast<double>(config_.streamingThreshold) < estimate)
            return transcribeDiskBacked(audioFile.get(), file, language, cancellation);
    }
    const std::vector<float> samples = audioConverter_.resampleAudioFile(file.string());
    return transcribe(std::span<const float>(samples), decoderState, language, cancellation);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file,
                                           TdtDecoderState& /*decoderState*/,
                                           std::optional<Language> language,
                                           const platform::dispatch::CancellationToken& cancellation) {
    return transcribeDiskBacked(nullptr, file, language, cancellation);
}

ASRResult AsrManager::transcribeDiskBacked(platform::audio::AudioFile* opened,
                                           const std::filesystem::path& file,
                                           std::optional<Language> language,
                                           const platform::dispatch::CancellationToken& cancellation) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const double startTime = wallClock();

    const AudioSourceFactory factory;
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(
        (opened ? factory.makeDiskBackedSource(*opened, file, config_.sampleRate, cancellation)
                : factory.makeDiskBackedSource(file, config_.sampleRate, cancellation))
            .source);
    const std::int64_t count = source->sampleCount();
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
        source->cleanup();
        throw ASRError::invalidAudioData();
    }

    // A short file goes through the chunk processor too, but without a progress session.
    const bool reportsProgress = count > ASRConstants::maxModelSamples;
    try {
        ASRResult result = [&] {
            // The sample file is gone before the session hears the outcome.
            const platform::system::ScopeExit removeSamples([&] { source->cleanup(); });
            if (reportsProgress) progressEmitter_->startSession();
            // Nor chunk progress: a window's worth of file can still come in two chunks, and the
            // session that happens to be open is not this call's.
            return processLongAudio(*this, source, count, startTime,
                                    reportsProgress ? makeChunkProgressHandler(progressEmitter_)
                                                    : ChunkProgressHandler{},
                                    language, cancellation);
        }();
        if (reportsProgress) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (reportsProgress) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language,
                                          const platform::dispatch::CancellationToken& cancellation) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const double startTime = wallClock();

    if (count > ASRConstants::maxModelSamples) {
        // The caller's decoder state plays no part here: every chunk decodes with its own.
        auto source = std::make_shared<const BorrowedSampleSource>(samples);
        return processLongAudio(*this, std::move(source), count, startTime,
                                makeChunkProgressHandler(progressEmitter_), language, cancellation);
    }

    // Zeros to whole encoder frames when that still fits the window, then to exactly one window.
    const std::int64_t aligned =
        ASRConstants::calculateEncoderFrames(count) * ASRConstants::samplesPerEncoderFrame;
    const std::int64_t audioLength =
        aligned > count && aligned <= ASRConstants::maxModelSamples ? aligned : count;
    std::vector<float> window;
    window.reserve(static_cast<std::size_t>(ASRConstants::maxModelSamples));
    window.assign(samples.begin(), samples.end());
    window.resize(static_cast<std::size_t>(ASRConstants::maxModelSamples), 0.0f);

    const InferenceResult inference = executeMLInferenceWithTimings(window, decoderState,
                                                                    {.originalLength = audioLength,
                                                                     .isLastChunk = true,
                                                                     .language = language,
                                                                     .cancellation = cancellation});
    const TdtHypothesis& hypothesis = inference.hypothesis;

    ASRResult result;
    result.processingTime = wallClock() - startTime;
    result.text = convertTokensToText(hypothesis.ySequence);
    result.duration = static_cast<double>(count) / static_cast<double>(config_.sampleRate);
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps,
                                             hypothesis.tokenConfidences, hypothesis.tokenDurations);
    result.confidence = calculateConfidence(
        hypothesis.ySequence.size(), AsrManager::isBlankTranscript(result.text), hypothesis.tokenConfidences);
    return result;
}

} // namespace murmelix
