/*
 * Turns a growing buffer of 16 kHz samples into text, one fixed-size chunk at a time. Each chunk
 * goes through the mel front end, the encoder and the RNN-T decoder; the tokens are added to lists
 * from which the transcript is decoded afresh, and the encoder's output caches become the next
 * chunk's inputs. Chunks must therefore run in order, and a new stream needs reset() first. Public
 * calls take the mutex and hand over to helpers that expect it to be held, since the mutex is not
 * recursive.
 */
#include "Murmelix/StreamingEouAsrManager.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/EncoderCacheManager.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/ModelNames.hpp"
#include "Murmelix/Repo.hpp"
#include "platform/ml/FeatureProvider.hpp"

namespace murmelix {

namespace {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr std::int64_t sampleRate = 16000;
constexpr std::int64_t melBands = 128;

// Built on the first call and shared afterwards. These shapes are the same for every chunk size;
// only the pre-cache, made in makeInitialStates(), varies with it.
const EncoderCacheManager::CacheConfig& cacheConfig() {
    static const EncoderCacheManager::CacheConfig config{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};
    return config;
}

Repo repoOf(StreamingChunkSize size) {
    switch (size) {
    case StreamingChunkSize::ms160: return Repo::parakeetEou160;
    case StreamingChunkSize::ms320: return Repo::parakeetEou320;
    case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    return Repo::parakeetEou160;
}

} // namespace

StreamingEouAsrManager::StreamingEouAsrManager(
    std::shared_ptr<platform::ml::ModelConfiguration> configuration, StreamingChunkSize chunkSize,
    int eouDebounceMs, bool debugFeatures)
    : melProcessor_(sampleRate, melBands, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                    AudioMelSpectrogram::LogFloorMode::additive, false),
      chunkSize_(chunkSize), eouDebounceMs_(eouDebounceMs),
      configuration_(configuration ? std::move(configuration) : platform::ml::ModelConfiguration::make()),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

// Stays true from the confirmation until reset() or cleanup(): neither new speech nor finish()
// clears it.
bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

int StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

// Waits for a running process() or finish(), which hold the lock across all their chunks, so the
// value cannot change in the middle of such a call.
void StreamingEouAsrManager::setEouDebounceMs(int milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

std::shared_ptr<platform::ml::ModelConfiguration> StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

void StreamingEouAsrManager::setEouCallback(StreamingTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(StreamingTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(StreamingTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::vector<int> StreamingEouAsrManager::getTokenTimestampsMs() {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<int> StreamingEouAsrManager::getEouTimestampsMs() {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

// Needs no lock, because chunkSize_ is const.
std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

// Covers the tokens gathered since the last finish() or reset(), as both empty the ID list.
std::string StreamingEouAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return transcript();
}

// Expects the lock to be held. It decodes the whole ID list on every call, so each partial result
// costs more as the transcript grows.
std::string StreamingEouAsrManager::transcript() const {
    return tokenizer_ ? tokenizer_->decode(std::span<const int>(accumulatedTokenIds_)) : std::string();
}

std::filesystem::path StreamingEouAsrManager::defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
}

void StreamingEouAsrManager::loadModels(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsLocked(folder);
}

// The lock is held through the download and the load, so every other locking call blocks until
// both are done.
void StreamingEouAsrManager::loadModels(const std::optional<std::filesystem::path>& baseFolder,
                                        std::shared_ptr<platform::ml::ModelConfiguration> configuration,
                                        const DownloadUtils::ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    // Stored before anything can fail, so a later loadModels() uses it even when this download or
    // load throws.
    if (configuration) configuration_ = std::move(configuration);
    const std::filesystem::path base = baseFolder ? *baseFolder : defaultCacheDirectory();
    const Repo repo = repoOf(chunkSize_);
    const std::filesystem::path modelFolder = base / folderName(repo);

    const ModelNames::NameSet& required = ModelNames::ParakeetEOU::requiredModels();
    const bool complete = std::all_of(required.begin(), required.end(), [&](const std::string& name) {
        std::error_code ec;
        // The error_code overload doesn't throw: an entry that cannot be checked counts as missing
        // and leads to the download.
        return std::filesystem::exists(modelFolder / name, ec);
    });
    if (complete) {
        logger_.info("Using cached Parakeet EOU models at " + logValue(modelFolder.string()));
    } else {
        logger_.info("Downloading Parakeet EOU models to " + logValue(base.string()) + "...");
        DownloadUtils::downloadRepo(repo, base, std::nullopt, {}, progressHandler);
    }
    loadModelsLocked(modelFolder);
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, nullptr, {}); }

// Expects the lock to be held. The RNN-T decoder is built from the decoder and joint models, so
// those must be open first.
void StreamingEouAsrManager::loadModelsLocked(const std::filesystem::path& folder) {
    logger_.info("Loading CoreML models from " + logValue(folder.string()) + "...");
    streamingEncoder_ =
        platform::ml::Model::open(folder / ModelNames::ParakeetEOU::encoderFile, configuration_);
    decoder_ = platform::ml::Model::open(folder / ModelNames::ParakeetEOU::decoderFile, configuration_);
    joint_ = platform::ml::Model::open(folder / ModelNames::ParakeetEOU::jointFile, configuration_);
    tokenizer_ = std::make_unique<Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);

    // Both made before either is stored, so a failure keeps the previous decoder and states together.
    auto rnntDecoder = std::make_unique<RnntDecoder>(decoder_, joint_);
    EncoderStates states = makeInitialStates();
    rnntDecoder_ = std::move(rnntDecoder);
    states_ = std::move(states);
    // Samples queued before the load are dropped. The token lists, the counters and the
    // end-of-utterance flag are left to reset().
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

// The pre-cache depends on the chunk size: ms320 gives {1, 128, 9}, the other two sizes {1, 128,
// 16}. A subclass may override this to supply other states; both loading and resetting go through
// it.
StreamingEouAsrManager::EncoderStates StreamingEouAsrManager::makeInitialStates() const {
    EncoderStates states;
    states.preCache = EncoderCacheManager::createZeroArray({1, melBands, preCacheSize(chunkSize_)},
                                                           MultiArrayDataType::float32);
    EncoderCacheManager::Caches caches = EncoderCacheManager::createInitialCaches(cacheConfig());
    states.cacheLastChannel = std::move(caches.channel);
    states.cacheLastTime = std::move(caches.time);
    states.cacheLastChannelLen = std::move(caches.len);
    return states;
}

// The new states are complete before the assignment, so a throw leaves the old ones in place for
// resetLocked() to deal with.
void StreamingEouAsrManager::resetStates() { states_ = makeInitialStates(); }

void StreamingEouAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    // Converted before the buffer is touched, so a failing conversion appends nothing.
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingEouAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = audioConverter_.resampleBuffer(audioBuffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    processBufferedAudioLocked();
    return {};
}

void StreamingEouAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    processBufferedAudioLocked();
}

// Expects the lock to be held. With ms320 and 20000 samples buffered, the first chunk leaves 14880
// and the second 9760, which is less than 10080, so the loop stops. The remainder waits for more
// audio or for finish().
void StreamingEouAsrManager::processBufferedAudioLocked() {
    const auto chunk = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
    while (audioBuffer_.size() >= chunk) {
        // The chunk is read in place: nothing in the decoding touches the buffer. A throw leaves it
        // buffered.
        processChunkAndDecode(std::span<const float>(audioBuffer_.data(), chunk));
        // Only the shift is removed, not the whole chunk, so the overlap stays at the front as the
        // start of the next chunk. It has to come after the decoding, because the span points into
        // this buffer.
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                            shift, audioBuffer_.size())));
    }
}

// Runs one full chunk through mel, encoder and decoder, then updates tokens, timestamps and the
// end-of-utterance state. Expects the lock to be held and a chunk of exactly chunkSamples()
// samples, zero-padded by finish() if need be.
void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk) {
    // The vocabulary is not part of this check; the steps below that need text test tokenizer_
    // themselves.
    if (!streamingEncoder_ || !states_.preCache || !states_.cacheLastChannel || !states_.cacheLastTime ||
        !states_.cacheLastChannelLen || !rnntDecoder_)
        throw ASRError::notInitialized();

    // Every chunk is pre-emphasised from a zero sample: the overlap already gives the encoder its
    // context.
    melProcessor_.computeFlatInto(chunk, 0.0f, melWorkspace_, mel_);
    const AudioMelSpectrogram::FlatResult& mel = mel_;
    // Chunks of one length give the same frame count, so the array is normally made once. A
    // different count needs a new array, since the copy below fills it completely.
    if (!audioSignal_ || audioSignal_->shape()[2] != mel.numFrames)
        audioSignal_ = MultiArray::make({1, melBands, mel.numFrames}, MultiArrayDataType::float32);
    if (!audioLength_) audioLength_ = MultiArray::make({1}, MultiArrayDataType::int32);
    // Dense row-major [1, 128, F] is the front end's band-by-band order.
    std::memcpy(audioSignal_->dataPointer(), mel.mel.data(), mel.mel.size() * sizeof(float));
    *static_cast<std::int32_t*>(audioLength_->dataPointer()) = static_cast<std::int32_t>(mel.melLength);
    // Grows with every chunk while the option is on; only a reset empties it.
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());

    const platform::ml::DictionaryFeatureProvider inputs(
        {{"audio_signal", FeatureValue::fromMultiArray(audioSignal_)},
         {"audio_length", FeatureValue::fromMultiArray(audioLength_)},
         {"pre_cache", FeatureValue::fromMultiArray(states_.preCache)},
         {"cache_last_channel", FeatureValue::fromMultiArray(states_.cacheLastChannel)},
         {"cache_last_time", FeatureValue::fromMultiArray(states_.cacheLastTime)},
         {"cache_last_channel_len", FeatureValue::fromMultiArray(states_.cacheLastChannelLen)}});
    const std::shared_ptr<platform::ml::FeatureProvider> output = streamingEncoder_->prediction(inputs);

    // The outputs become the next chunk's inputs as they are, without a copy.
    if (auto preCache = output->multiArray("new_pre_cache")) states_.preCache = std::move(preCache);
    const EncoderCacheManager::Caches caches = EncoderCacheManager::extractCachesFromOutput(
        *output, "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len");
    if (caches.channel) states_.cacheLastChannel = caches.channel;
    if (caches.time) states_.cacheLastTime = caches.time;
    if (caches.len) states_.cacheLastChannelLen = caches.len;

    const std::shared_ptr<MultiArray> encoded = output->multiArray("encoded_output");
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");

    const std::int64_t valid = validOutputLen(chunkSize_);
    // Only the first `valid` encoder frames are meant for decoding: 2, 4 or 16 depending on the
    // chunk size.
    const DecodeResult result = rnntDecoder_->decodeWithEOU(encoded, 0, 0, valid);
    const bool gaveTokens = !result.tokenIds.empty();

    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
    if (tokenizer_ && gaveTokens) {
        for (const int id : result.tokenIds) {
            std::optional<std::string> piece = tokenizer_->rawToken(id);
            // An ID without a vocabulary entry still gets a placeholder, such as "<id:5>" for ID
            // 5, so the list keeps one string per token.
            accumulatedRawTokenStrings_.push_back(piece ? std::move(*piece)
                                                        : "<id:" + std::to_string(id) + ">");
        }
    }
    if (gaveTokens) {
        // Spreads the shift, not the whole chunk, over the decoded frames, as the stream advances
        // by the shift. For ms320 that is 1000 * 5120 / (16000 * 4) = 80 ms per frame.
        const auto frameDurationMs =
            static_cast<std::int64_t>(std::lround(1000.0 * static_cast<double>(shiftSamples(chunkSize_)) /
                                                  (static_cast<double>(sampleRate * valid))));
        // The base counts the frames of all earlier chunks. In the fourth ms320 chunk
        // processedChunks_ is 3, so the base is 12 and a token at frame 2 gets (12 + 2) * 80 =
        // 1120 ms.
        const std::vector<int> times =
            computeTokenTimestampsMs(processedChunks_ * valid, result.tokenFrames, frameDurationMs);
        accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
    }
    // Called only when the chunk added tokens. Such a chunk cannot confirm an end of utterance, so
    // at most one of the two callbacks runs per chunk.
    if (partialCallback_ && tokenizer_ && gaveTokens) partialCallback_(transcript());

    // Advanced before the rule runs, so the rule measures up to the end of this chunk's shift.
    totalSamplesProcessed_ += shiftSamples(chunkSize_);
    applyEndOfUtteranceRule(result.eouDetected, gaveTokens);
    // Must stay last: the timestamps and log lines above use the count as this chunk's zero-based
    // index.
    ++processedChunks_;
}

std::vector<int> StreamingEouAsrManager::computeTokenTimestampsMs(std::int64_t baseFrame,
                                                                  std::span<const int> tokenFrames,
                                                                  std::int64_t frameDurationMs) {
    std::vector<int> times;
    times.reserve(tokenFrames.size());
    for (const int frame : tokenFrames)
        times.push_back(static_cast<int>((baseFrame + frame) * frameDurationMs));
    return times;
}

// Confirms an end of utterance after enough consecutive chunks that report it without tokens. With
// ms320 and a debounce of 1280 ms, those chunks measure 0, 320, 640, 960 and 1280 ms of silence,
// so the fifth confirms. One chunk with tokens or without the report starts the count again.
void StreamingEouAsrManager::applyEndOfUtteranceRule(bool eouReported, bool gaveTokens) {
    // Text in the chunk means the speaker is still talking: the silence starts over.
    if (!eouReported || gaveTokens) {
        eouFirstDetectedAt_.reset();
        return;
    }
    if (!eouFirstDetectedAt_) {
        eouFirstDetectedAt_ = totalSamplesProcessed_;
        logger_.debug("EOU candidate at chunk " + std::to_string(processedChunks_) +
                      ", starting debounce timer");
    }
    // Measured in audio, not wall-clock time: the first candidate counts 0.
    const std::int64_t silenceMs = (totalSamplesProcessed_ - *eouFirstDetectedAt_) * 1000 / sampleRate;
    // Once confirmed, the flag blocks further confirmations until a reset, so the callback runs at
    // most once per stream.
    if (silenceMs < eouDebounceMs_ || eouDetected_) return;
    eouDetected_ = true;
    logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " after " +
                 std::to_string(silenceMs) + "ms silence");
    // Marks the moment of confirmation, debounce included, not the start of the silence: 51200
    // samples give 3200 ms.
    accumulatedEouTimestampsMs_.push_back(static_cast<int>(totalSamplesProcessed_ * 1000 / sampleRate));
    if (eouCallback_ && tokenizer_) eouCallback_(transcript());
}

std::string StreamingEouAsrManager::finish() {
    std::lock_guard lock(mutex_);
    // Audio appended without processing holds complete chunks too: decoding only the first one
    // would drop the rest of the speech.
    processBufferedAudioLocked();
    if (!audioBuffer_.empty()) {
        const auto chunk = static_cast<std::size_t>(chunkSamples(chunkSize_));
        // The loop above left less than one chunk, so this only adds zeros and cuts nothing off.
        // With an overlapping chunk size, the overlap of the last full chunk is itself a remainder
        // and gets this extra pass.
        audioBuffer_.resize(chunk, 0.0f);
        processChunkAndDecode(std::span<const float>(audioBuffer_.data(), chunk));
        audioBuffer_.clear();
    }
    if (!tokenizer_) return {};
    // Taken before the lists are cleared, as it is decoded from accumulatedTokenIds_.
    std::string text = transcript();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

bool StreamingEouAsrManager::hasEncoderStates() const {
    std::lock_guard lock(mutex_);
    return states_.preCache != nullptr;
}

// Expects the lock to be held. Clears everything that belongs to one stream; models, vocabulary,
// debounce time and callbacks stay.
void StreamingEouAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    try {
        resetStates();
    } catch (const std::exception& error) {
        // The old stream's caches would decode the new stream against the wrong context: without
        // states the next chunk fails as not initialised instead.
        states_ = {};
        logger_.error("Failed to reset states: " + logValue(error.what()));
    }
    // Null before the first load and after cleanup(). The decoder carries its own state between
    // chunks, which has to go together with the encoder's.
    if (rnntDecoder_) rnntDecoder_->resetState();
}

void StreamingEouAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Runs while the decoder still exists. The states it recreates are dropped again below, so a
    // chunk decoded before the next load fails as not initialised.
    resetLocked();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    states_ = {};
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    std::lock_guard lock(mutex_);
    if (!std::isfinite(seconds) || seconds <= 0) return;
    // Kept as a double until it is known to fit, because converting an out-of-range double to an
    // integer is undefined. Half a second gives 8000 zeros; less than one sample gives none.
    const double count = std::trunc(seconds * static_cast<double>(sampleRate));
    if (count >= static_cast<double>(audioBuffer_.max_size() - audioBuffer_.size()))
        throw std::length_error("Silence of " + std::to_string(seconds) + " s does not fit the audio buffer");
    audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(count), 0.0f);
}

// The features are one flat list, chunk after chunk and band by band within each chunk. With
// debugging off, the file holds an empty list and a count of 0.
void StreamingEouAsrManager::saveDebugFeatures(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    const nlohmann::json json = {{"mel_features", debugFeatureBuffer_},
                                 {"count", debugFeatureBuffer_.size()}};
    // Serialised before the file is opened, so a failure here leaves an existing file as it was.
    const std::string text = json.dump(2);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the remaining bytes, so a late write error still reaches the check below.
    if (out) out.close();
    if (!out)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "Could not write debug features to " + file.string());
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " +
                 logValue(file.string()));
}

} // namespace murmelix
