/*
 * Loads a model set, queues converted audio, hands it to processChunkLocked one full chunk at a
 * time and turns the accumulated token ids into text. A load builds models, step buffers,
 * tokenizer and stream state first and then replaces them together, because decoding assumes they
 * share one geometry. Audio may be appended before a load, but decoding it needs one. Public
 * methods take mutex_ and then call the Locked helpers, which expect it held; the mutex is not
 * recursive, so a helper must not call a public method that locks.
 */
#include "Murmelix/StreamingNemotronAsrManager.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/EncoderCacheManager.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/Repo.hpp"

namespace murmelix {

namespace {

using platform::ml::MultiArrayDataType;

// The error_code overload does not throw: a path that cannot be examined counts as absent, so the
// root-based load downloads and the folder load skips an optional file.
bool fileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A name may hold a slash, as "encoder/encoder_int8.mlmodelc" does; the join then gives a nested
// path under the folder.
std::filesystem::path entry(const std::filesystem::path& folder, std::string_view name) {
    return folder / std::filesystem::path(std::string(name));
}

} // namespace

// The requested size only selects the repository to load. The geometry in config_ is read from the
// loaded metadata, so before a load it has its default values whatever size was asked for.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(
    std::shared_ptr<platform::ml::ModelConfiguration> configuration,
    std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration ? std::move(configuration)
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::ml::ComputeUnits::cpuAndNeuralEngine)) {}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs()) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::shared_ptr<platform::ml::ModelConfiguration> StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// Chunks call the callback under this same lock, so a replacement waits for a running chunk and
// the old callback is not called once this returns.
void StreamingNemotronAsrManager::setPartialCallback(StreamingTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Takes no lock itself: setPartialCallback locks, and one thread must not lock a std::mutex twice.
void StreamingNemotronAsrManager::setPartialTranscriptCallback(StreamingTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

// With no stream state the answer is the blank id, the value a fresh stream starts from.
std::int32_t StreamingNemotronAsrManager::lastToken() const {
    std::lock_guard lock(mutex_);
    return stream_ ? stream_->lastToken : static_cast<std::int32_t>(config_.blankIdx());
}

std::size_t StreamingNemotronAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

std::vector<int> StreamingNemotronAsrManager::accumulatedTokenIds() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenIds_;
}

std::string StreamingNemotronAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return transcript();
}

// Expects mutex_ held. The whole id list is decoded each time, so the result is the utterance so
// far and not just the newest chunk's text.
std::string StreamingNemotronAsrManager::transcript() const {
    return tokenizer_ ? tokenizer_->decode(std::span<const int>(accumulatedTokenIds_)) : std::string();
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt, nullptr, {}); }

void StreamingNemotronAsrManager::loadModels(const std::optional<std::filesystem::path>& modelsRoot,
                                             std::shared_ptr<platform::ml::ModelConfiguration> configuration,
                                             const DownloadUtils::ProgressHandler& progressHandler) {
    // Held through the download and the opening of the models, so even getters such as
    // displayName() block until the load ends.
    std::lock_guard lock(mutex_);
    // Must come before loadModelsLocked, which opens the models with mlConfiguration_.
    if (configuration) mlConfiguration_ = std::move(configuration);
    const std::filesystem::path root =
        modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const Repo repository = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
    const std::filesystem::path modelFolder = root / folderName(repository);

    // Only the encoder is looked for: a folder missing anything else fails its load instead.
    if (fileExists(entry(modelFolder, ModelNames::NemotronStreaming::encoderInt8File))) {
        logger_.info("Using cached Nemotron models at " + logValue(modelFolder.string()));
    } else {
        logger_.info("Downloading Nemotron models to " + logValue(root.string()) + "...");
        // The download gets the root, while the load below reads the repository's own folder under
        // it.
        DownloadUtils::downloadRepo(repository, root, std::nullopt, {}, progressHandler);
    }
    loadModelsLocked(modelFolder);
}

void StreamingNemotronAsrManager::loadModels(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsLocked(folder);
}

void StreamingNemotronAsrManager::loadModelsLocked(const std::filesystem::path& folder) {
    namespace names = ModelNames::NemotronStreaming;
    logger_.info("Loading Nemotron CoreML models from " + logValue(folder.string()) + "...");

    // Everything goes into temporaries first: a folder that fails half-way must not leave one set's
    // encoder next to another set's decoder or geometry.
    NemotronStreamingConfig config = config_;
    // Without a metadata file the new models run with the geometry already in config_.
    const std::filesystem::path metadata = entry(folder, names::metadata);
    if (fileExists(metadata)) {
        config = NemotronStreamingConfig(metadata);
        logger_.info("Loaded config: " + std::to_string(config.chunkMs()) + "ms chunks, " +
                     std::to_string(config.chunkMelFrames()) + " mel frames");
    }
    // The blank id is cast to int32 as a stream's first token. A negative one could also never
    // equal an argmax index, so no frame would end on a blank.
    if (config.blankIdx() < 0 || config.blankIdx() > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("blank_idx " + std::to_string(config.blankIdx()) +
                                         " does not fit a 32-bit token");

    Models models;
    models.preprocessor = platform::ml::Model::open(entry(folder, names::preprocessorFile), mlConfiguration_);
    models.encoder = platform::ml::Model::open(entry(folder, names::encoderInt8File), mlConfiguration_);
    models.decoder = platform::ml::Model::open(entry(folder, names::decoderFile), mlConfiguration_);
    models.joint = platform::ml::Model::open(entry(folder, names::jointFile), mlConfiguration_);
    // A folder without the fused model decodes with its own decoder and joint, never with the
    // fused model of a folder loaded before.
    const std::filesystem::path fused = entry(folder, names::decoderJointFile);
    const bool hasFused = fileExists(fused);
    if (hasFused) models.decoderJoint = platform::ml::Model::open(fused, mlConfiguration_);
    auto tokenizer = std::make_unique<Tokenizer>(entry(folder, names::tokenizer));
    // Built from the local config, because config_ still describes the previous set until the
    // moves below.
    StreamState state = freshStreamState(config);
    StepBuffers steps = makeStepBuffers(models, config);

    // The steps that can reject a folder are done, so these members change as one set. Queued
    // audio and accumulated ids are left alone.
    config_ = std::move(config);
    models_ = std::move(models);
    tokenizer_ = std::move(tokenizer);
    stream_ = std::move(state);
    steps_ = std::move(steps);
    if (hasFused) logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs()) + "ms chunks).");
}

StreamingNemotronAsrManager::StreamState
StreamingNemotronAsrManager::freshStreamState(const NemotronStreamingConfig& config) {
    // melCache stays null, so prependMelCache leaves the left context of the first chunk zero.
    StreamState state;
    EncoderCacheManager::Caches caches =
        EncoderCacheManager::createInitialCaches({config.cacheChannelShape(), config.cacheTimeShape(), {1}});
    state.cacheChannel = std::move(caches.channel);
    state.cacheTime = std::move(caches.time);
    state.cacheLen = std::move(caches.len);
    // The encoder counts its cache from one valid frame, not zero.
    state.cacheLen->setValue(std::int64_t{0}, 1);
    // Must match stateShape in makeStepBuffers: with backed states, the rotating arrays take over
    // from these zero arrays at the first emitted symbol.
    const std::vector<std::int64_t> decoderShape{config.decoderLayers(), 1, config.decoderHidden()};
    state.hState = EncoderCacheManager::createZeroArray(decoderShape, MultiArrayDataType::float32);
    state.cState = EncoderCacheManager::createZeroArray(decoderShape, MultiArrayDataType::float32);
    state.lastToken = static_cast<std::int32_t>(config.blankIdx());
    return state;
}

void StreamingNemotronAsrManager::requireModels(bool withTokenizer) const {
    // decoderJoint is optional and not checked; the separate decoder and joint are required even
    // when the fused model does the decoding.
    if (!models_.preprocessor || !models_.encoder || !models_.decoder || !models_.joint ||
        (withTokenizer && !tokenizer_))
        throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    // Converted into a local vector first, so a conversion error leaves the buffer unchanged.
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    requireModels(false);
    const std::vector<float> samples = audioConverter_.resampleBuffer(audioBuffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    // The samples are queued by now: after a failed chunk, call processBufferedAudio() to retry,
    // as passing the same audio again would queue it twice.
    processBufferedAudioLocked();
    return {};
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    requireModels(false);
    processBufferedAudioLocked();
}

void StreamingNemotronAsrManager::processBufferedAudioLocked() {
    while (true) {
        const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
        // A chunk size of zero would never shrink the buffer and would loop forever. With
        // 8960-sample chunks and 20000 samples queued, two chunks are decoded and 2080 samples
        // wait for more audio.
        if (chunk == 0 || audioBuffer_.size() < chunk) return;
        // Read in place: nothing in the decoding touches the buffer, and a throw leaves it queued.
        processChunkLocked(std::span<const float>(audioBuffer_.data(), chunk));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
}

std::string StreamingNemotronAsrManager::finish() {
    std::lock_guard lock(mutex_);
    requireModels(true);
    // Audio appended without processing may hold several chunks: decoding only one would lose the
    // rest of the speech.
    processBufferedAudioLocked();
    // With 8960-sample chunks, 2080 leftover samples get 6880 zeros. Speech that ends exactly on a
    // chunk boundary leaves nothing here and adds no silent chunk.
    if (!audioBuffer_.empty()) {
        const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
        audioBuffer_.resize(std::max(chunk, audioBuffer_.size()), 0.0f);
        processChunkLocked(std::span<const float>(audioBuffer_.data(), chunk));
        audioBuffer_.clear();
    }
    // The text is taken before the ids are cleared. stream_ and processedChunks_ are not touched,
    // so the count runs on across utterances until reset().
    std::string text = transcript();
    accumulatedTokenIds_.clear();
    return text;
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    try {
        stream_ = freshStreamState(config_);
    } catch (const std::exception& error) {
        // The old stream's caches would decode the new stream against the wrong context: without a
        // stream state the next chunk fails as not initialised instead.
        stream_.reset();
        logger_.error("Failed to reset states: " + logValue(error.what()));
    }
}

void StreamingNemotronAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // resetLocked builds a new stream state, so stream_ has to be dropped after it. The models and
    // steps_ go together because decodeFrames dereferences steps_ without a check. config_,
    // mlConfiguration_ and the callback survive.
    resetLocked();
    models_ = {};
    steps_.reset();
    tokenizer_.reset();
    stream_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

} // namespace murmelix
