// The multilingual recogniser's streaming session: audio intake, the chunk loop with its look-ahead,
// finish, reset and the tidying of the final text.

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/EncoderCacheManager.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

using platform::ml::MultiArrayDataType;

// Converts the configuration's mel frames to audio samples: a chunk of 56 frames is 56 * 160 =
// 8960 samples.
constexpr std::int64_t samplesPerMelFrame = 160;
// The consumed samples are dropped once more than this many chunks lie before the offset.
constexpr std::int64_t compactionChunks = 16;

// Expects text already trimmed, since only the last character is looked at. It is compared as a
// string, not a char, because the full-width marks take several bytes.
bool endsWithTerminalMark(std::string_view trimmed) {
    static const std::string_view marks[] = {".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
    const std::string last = platform::text::suffixCharacters(trimmed, 1);
    return std::find(std::begin(marks), std::end(marks), last) != std::end(marks);
}

} // namespace

std::size_t StreamingNemotronMultilingualAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    // The offset only moves past samples that are in the buffer, so this unsigned subtraction
    // cannot wrap. With 10000 samples held and an offset of 8960, 1040 are still waiting.
    return audioBuffer_.size() - static_cast<std::size_t>(audioBufferOffset_);
}

std::int64_t StreamingNemotronMultilingualAsrManager::processedChunks() const {
    return locked(processedChunks_);
}

// The caller holds mutex_. One fused model is enough to decode, while the bare decoder and joint
// count only as a pair. After a failed reset statesReady_ is false, so process and finish throw
// until a later reset succeeds.
bool StreamingNemotronMultilingualAsrManager::readyLocked() const {
    const bool decodePath = models_.decoderJoint || models_.decoderJointNoEncProj ||
                            models_.decoderJointArgmax || (models_.decoder && models_.joint);
    return statesReady_ && models_.preprocessor && models_.encoder && decodePath;
}

// Throws rather than return zero or less: with a chunk of 0 samples the loop in
// decodePendingChunksLocked would never end.
std::int64_t StreamingNemotronMultilingualAsrManager::chunkSamplesLocked() const {
    const std::int64_t frames = config_.chunkMelFrames();
    // Sixteen chunks are kept before a compaction: the whole window must stay countable.
    if (frames < 1 ||
        frames > std::numeric_limits<std::int64_t>::max() / (samplesPerMelFrame * (compactionChunks + 2)))
        throw ASRError::processingFailed("Chunk of " + std::to_string(frames) +
                                         " mel frames is not supported");
    return frames * samplesPerMelFrame;
}

// Only queues the audio, with no readiness check and no decoding; the next process or finish call
// picks it up. A failed conversion leaves the buffer as it was.
void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    // The conversion comes first: its error is the caller's before any readiness check.
    const std::vector<float> samples = audioConverter_.resampleBuffer(audioBuffer);
    return processLocked(samples);
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return processLocked(samples);
}

// The readiness check precedes the append, so refused audio is not kept. Once appended, samples
// stay even if decoding throws: a retry should pass an empty span, as sending them again would
// duplicate them. The result is always empty because the text comes from finish.
std::string StreamingNemotronMultilingualAsrManager::processLocked(std::span<const float> samples) {
    if (!readyLocked()) throw ASRError::notInitialized();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    decodePendingChunksLocked();
    return "";
}

void StreamingNemotronMultilingualAsrManager::decodePendingChunksLocked() {
    const std::int64_t chunk = chunkSamplesLocked();
    // Read afresh on each use, because compaction shrinks the buffer inside the loop.
    const auto size = [&] { return static_cast<std::int64_t>(audioBuffer_.size()); };
    while (size() - audioBufferOffset_ >= chunk) {
        // These spans point into audioBuffer_, so the buffer must not grow or shrink until the
        // chunk has run; they are cut anew on each turn.
        const std::span<const float> all(audioBuffer_);
        const auto current =
            all.subspan(static_cast<std::size_t>(audioBufferOffset_), static_cast<std::size_t>(chunk));
        const std::int64_t nextStart = audioBufferOffset_ + chunk;
        std::optional<std::span<const float>> next;
        // The look-ahead is a whole chunk or nothing. With chunks of 8960 and 20000 samples, the
        // first turn has a next chunk (11040 remain), the second has none (2080 remain), and those
        // 2080 wait for more audio or finish.
        if (size() - nextStart >= chunk)
            next = all.subspan(static_cast<std::size_t>(nextStart), static_cast<std::size_t>(chunk));
        // A failure leaves the chunk pending, to be cut again by the next call.
        runChunkLocked(current, next);
        audioBufferOffset_ += chunk;
        // Erasing shifts all remaining samples, so it is done in batches. With chunks of 8960, an
        // offset of 143360 (16 chunks) is still kept and 152320 (17 chunks) triggers the erase.
        // The offset must return to zero with it, as it counts from the buffer's start.
        if (audioBufferOffset_ > compactionChunks * chunk) {
            audioBuffer_.erase(audioBuffer_.begin(),
                               audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
            audioBufferOffset_ = 0;
        }
    }
}

void StreamingNemotronMultilingualAsrManager::runChunkLocked(std::span<const float> samples,
                                                             std::optional<std::span<const float>> next) {
    // What a chunk advances, so that a failed one can be decoded again from where it started. The
    // step's arrays replace these, never write into them.
    struct Snapshot {
        std::shared_ptr<platform::ml::MultiArray> cacheChannel, cacheTime, cacheLen, melCache,
            prefetchedEncoded, prefetchedEncoderProj, hState, cState;
        std::int32_t lastToken;
        // The count is enough, since the rollback only has to cut off tokens added at the end.
        std::size_t tokenCount;
        std::optional<std::string> firstDetectedLanguage;
        std::int64_t processedChunks;
    } const before{
        cacheChannel_,          cacheTime_,      cacheLen_, melCache_,  prefetchedEncoded_,
        prefetchedEncoderProj_, hState_,         cState_,   lastToken_, accumulatedTokenIds_.size(),
        firstDetectedLanguage_, processedChunks_};
    try {
        // When chunkStep_ is set it replaces the normal step, under the same rollback.
        if (chunkStep_)
            chunkStep_(samples, next);
        else
            processChunkLocked(samples, next);
    } catch (...) {
        cacheChannel_ = before.cacheChannel;
        cacheTime_ = before.cacheTime;
        cacheLen_ = before.cacheLen;
        melCache_ = before.melCache;
        prefetchedEncoded_ = before.prefetchedEncoded;
        prefetchedEncoderProj_ = before.prefetchedEncoderProj;
        hState_ = before.hState;
        cState_ = before.cState;
        lastToken_ = before.lastToken;
        // The min keeps resize from growing the list with zero ids if the step left it shorter
        // than before.
        accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), before.tokenCount));
        firstDetectedLanguage_ = before.firstDetectedLanguage;
        processedChunks_ = before.processedChunks;
        // Rethrown so that decodePendingChunksLocked does not advance the offset past this chunk.
        throw;
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish() {
    std::lock_guard lock(mutex_);
    if (!readyLocked() || !tokenizer_) throw ASRError::notInitialized();
    const std::int64_t chunk = chunkSamplesLocked();
    // Every complete chunk first, then the rest padded to one: nothing buffered is left out.
    decodePendingChunksLocked();
    // The loop has taken every full chunk, so less than one is left here. 2080 samples with a
    // chunk of 8960 are followed by 6880 zeros.
    const std::int64_t pending = static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_;
    if (pending > 0) {
        std::vector<float> last(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_),
                                audioBuffer_.end());
        last.resize(static_cast<std::size_t>(chunk), 0.0f);
        runChunkLocked(last, std::nullopt);
        // Dropped only after the padded chunk succeeded; if it throws, the samples are still there
        // for another finish.
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    NemotronMultilingualDecoded decoded = tokenizer_->decode(std::span<const int>(accumulatedTokenIds_));
    // A language found while the chunks ran wins over the one from the final decode.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    // Taken before the tokens are cleared, or the count would be zero. Caches, decoder state and
    // chunk count carry on until reset.
    lastFinish_ = {static_cast<std::int64_t>(accumulatedTokenIds_.size()), firstDetectedLanguage_,
                   processedChunks_};
    accumulatedTokenIds_.clear();
    if (appendTerminalPunctuation_)
        return tidyTerminalPunctuation(decoded.text, lastFinish_.detectedLanguage);
    return decoded.text;
}

std::string
StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(std::string_view text,
                                                                 const std::optional<std::string>& language) {
    const std::string_view trimmed = platform::text::trimmedWhitespaceAndNewlines(text);
    // Blank text goes back unchanged, so it never becomes a lone full stop.
    if (trimmed.empty()) return std::string(text);
    const std::string first = platform::text::prefixCharacters(trimmed, 1);
    // The rest is cut by the byte length of the first character, which may be more than one.
    // "hello there " becomes "Hello there" here and gains its full stop below.
    std::string result = platform::text::uppercased(first) + std::string(trimmed.substr(first.size()));
    if (endsWithTerminalMark(trimmed)) return result;
    // Matches by prefix, so "zh-CN" counts as well as "zh". An unknown language gets the plain
    // full stop.
    const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
    return result + (ideographic ? "\u3002" : ".");
}

void StreamingNemotronMultilingualAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronMultilingualAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    audioBufferOffset_ = 0;
    firstDetectedLanguage_.reset();
    // A new stream's first quiet chunks get their hangover again.
    vadConsecutiveLowChunks_ = 0;
    // A std::exception does not reach the caller of reset; it is logged and shows up as a
    // not-initialised error on the next process or finish.
    try {
        resetStatesLocked();
        statesReady_ = true;
    } catch (const std::exception& error) {
        // Half-fresh caches would decode the new stream against the old one's context.
        statesReady_ = false;
        logger_.error("Failed to reset states: " + logValue(error.what()));
    }
    // Seeding comes last because rebuilding the states afterwards would overwrite it.
    if (useForcedPrefix_ && statesReady_) seedOrLog();
}

void StreamingNemotronMultilingualAsrManager::resetStatesLocked() {
    EncoderCacheManager::Caches caches = EncoderCacheManager::createInitialCaches(
        {config_.cacheChannelShape(), config_.cacheTimeShape(), {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    // The encoder's state is made per session, even when the encoder itself is shared with other
    // recognisers.
    if (platform::ml::Model::statefulModelsAvailable() && models_.encoder &&
        !models_.encoder->modelDescription().stateDescriptionsByName.empty())
        encoderState_ = models_.encoder->makeState();
    // A fresh stream's cache counts one valid frame, not zero.
    if (cacheLen_) cacheLen_->setValue(std::int64_t{0}, 1);
    melCache_.reset();
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    const std::vector<std::int64_t> stateShape{config_.decoderLayers(), 1, config_.decoderHidden()};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, MultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, MultiArrayDataType::float32);
    // With no token emitted yet, the decoder starts from the blank.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Reset goes first: run at the end, it would allocate the caches and decoder state again. With
    // the preprocessor and encoder released, readyLocked is false until models are loaded again.
    resetLocked();
    models_.preprocessor.reset();
    models_.encoder.reset();
    models_.decoder.reset();
    models_.joint.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

} // namespace murmelix
