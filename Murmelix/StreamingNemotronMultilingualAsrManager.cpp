/*
 * Holds the recogniser's construction, its settings and the seeding of the decoder with a language
 * tag. Public methods take mutex_ and then work on the fields directly or through the Locked
 * helpers and seedOrLog(), which expect the lock to be held; the mutex is not recursive, so a
 * helper must not call a public method. Choosing a language sets the prompt id first, then the
 * language code, and then, with the forced prefix on, runs the decoder once to replace its state.
 * Seeding, recorded tags and partial transcripts share firstDetectedLanguage_, which each fills
 * only while it is empty.
 */
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"

#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "platform/ml/FeatureProvider.hpp"

namespace murmelix {

namespace {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Both ends of the range are accepted: 2147483647 passes and 2147483648 throws. The text in what
// only names the id in the message.
std::int32_t narrowedId(std::int64_t id, const char* what) {
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range(std::string(what) + " " + std::to_string(id) + " does not fit 32 bits");
    return static_cast<std::int32_t>(id);
}

// Writes the first element only, so the shape must hold exactly one, as {1, 1} and {1} do for the
// token and its length.
std::shared_ptr<MultiArray> int32Input(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = MultiArray::make(std::move(shape), MultiArrayDataType::int32);
    *static_cast<std::int32_t*>(array->dataPointer()) = value;
    return array;
}

} // namespace

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::shared_ptr<platform::ml::ModelConfiguration> configuration, ChunkStep chunkStep)
    : chunkStep_(std::move(chunkStep)),
      mlConfiguration_(configuration ? std::move(configuration)
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::ml::ComputeUnits::cpuAndNeuralEngine)) {
    // The built-in configuration's ids fit 32 bits.
    lastToken_ = narrowedId(config_.blankIdx(), "blank id");
    currentPromptId_ = narrowedId(config_.defaultPromptId(), "prompt id");
}

// Delegates first, so the built-in configuration's ids are in place before the given set replaces
// them. The lock is not taken, because no other thread can know the object yet.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    NemotronMultilingualStreamingConfig config, ModelSet models,
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer, ChunkStep chunkStep,
    std::shared_ptr<platform::ml::ModelConfiguration> configuration)
    : StreamingNemotronMultilingualAsrManager(std::move(configuration), std::move(chunkStep)) {
    config_ = std::move(config);
    models_ = std::move(models);
    tokenizer_ = std::move(tokenizer);
    // Reads config_ and not the parameter, which was moved from above.
    currentPromptId_ = narrowedId(config_.defaultPromptId(), "prompt id");
    resetLocked();
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

// The caller gets the same configuration object the recogniser holds, not a copy; the lock covers
// only the reading of the pointer.
std::shared_ptr<platform::ml::ModelConfiguration>
StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = append;
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    std::lock_guard lock(mutex_);
    return jointNoEncProjBatchedK_;
}

std::int32_t StreamingNemotronMultilingualAsrManager::lastToken() const {
    std::lock_guard lock(mutex_);
    return lastToken_;
}

// Waits while a chunk is being decoded, since that holds the same lock, so the callback cannot
// change in the middle of a chunk.
void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> language) {
    std::lock_guard lock(mutex_);
    const std::int64_t id =
        config_.promptId(language ? std::optional<std::string_view>(*language) : std::nullopt);
    // The prompt id is narrowed before anything is stored, so an id that does not fit leaves the
    // prompt, the language and the decoder state as they were.
    try {
        currentPromptId_ = narrowedId(id, "prompt id");
    } catch (const std::out_of_range& error) {
        // A model set's dictionary outside 32 bits: the prompt stays as it was.
        logger_.error(std::string("Prompt id not set: ") + error.what());
        return;
    }
    currentLanguageCode_ = language;
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " +
                 (language ? logValue(*language) : std::string("auto")));
    // Must come after currentLanguageCode_ is set, because the seeding looks up the tag of that
    // language.
    if (useForcedPrefix_) seedOrLog();
}

// Each call with true seeds again, starting from the decoder state of that moment. Turning it off
// only stops later seedings and does not undo one already done.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    std::lock_guard lock(mutex_);
    useForcedPrefix_ = enabled;
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) seedOrLog();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

// Leaves currentLanguageCode_ alone, so the forced prefix still uses the language chosen before,
// and the next successful setLanguage() replaces this id.
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t id) {
    std::lock_guard lock(mutex_);
    currentPromptId_ = narrowedId(id, "prompt id");
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

std::int32_t StreamingNemotronMultilingualAsrManager::currentPromptIdValue() const {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

void StreamingNemotronMultilingualAsrManager::recordDetectedLanguage(std::string_view piece) {
    std::lock_guard lock(mutex_);
    recordDetectedLanguageLocked(piece);
}

void StreamingNemotronMultilingualAsrManager::recordDetectedLanguageLocked(std::string_view piece) {
    if (firstDetectedLanguage_) return; // the first language of a session wins
    // The length check keeps size() - 2 from wrapping around and front() from reading an empty
    // piece. "<en-US>" has 7 characters, so substr(1, 5) gives "en-US"; a lone "<" is kept
    // unchanged.
    if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>')
        piece = piece.substr(1, piece.size() - 2);
    firstDetectedLanguage_ = std::string(piece);
}

StreamingNemotronMultilingualAsrManager::DecodeStats
StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(mutex_);
    return lastFinish_;
}

// Decodes all accumulated tokens anew at each call and leaves them in place. It is not const
// because it may record the detected language.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) return "";
    NemotronMultilingualDecoded decoded = tokenizer_->decode(std::span<const int>(accumulatedTokenIds_));
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = std::move(decoded.detectedLanguage);
    return decoded.text;
}

// Lets the setters finish even when the arrays or the prediction throw. The stream is then
// unchanged, as the seeding stores its results only after the decoder has answered.
void StreamingNemotronMultilingualAsrManager::seedOrLog() {
    try {
        applyForcedPrefixIfNeededLocked();
    } catch (const std::exception& error) {
        logger_.error("Forced prefix seeding failed: " + logValue(error.what()));
    }
}

// Advances the decoder by one step with the tag token as input, from the current hState_ and
// cState_. When a precondition is missing it returns quietly, so a language may be chosen before
// any model is loaded.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeededLocked() {
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !models_.decoder || !hState_ || !cState_)
        return;
    const std::string& language = *currentLanguageCode_;
    const std::optional<std::int64_t> id = tokenizer_->langTagTokenId(language);
    if (!id) {
        logger_.info("Forced prefix: no lang-tag token for " + logValue(language) + "; skipping seed");
        return;
    }
    const std::int32_t token = narrowedId(*id, "lang-tag token id");
    const platform::ml::DictionaryFeatureProvider inputs(
        {{"token", FeatureValue::fromMultiArray(int32Input({1, 1}, token))},
         {"token_length", FeatureValue::fromMultiArray(int32Input({1}, 1))},
         {"h_in", FeatureValue::fromMultiArray(hState_)},
         {"c_in", FeatureValue::fromMultiArray(cState_)}});
    const std::shared_ptr<platform::ml::FeatureProvider> out = models_.decoder->prediction(inputs);
    std::shared_ptr<MultiArray> h = out->multiArray("h_out");
    std::shared_ptr<MultiArray> c = out->multiArray("c_out");
    // Both outputs are checked before either is stored, so hState_ and cState_ come from the same
    // decoder step and lastToken_ changes only along with them.
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = token;
    // A seeded session reports the chosen language as detected unless one was recorded earlier.
    // Tags recorded later do not replace it: after seeding with "de", a recorded "<en>" leaves
    // "de".
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = language;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*id) + " for " +
                 logValue(language));
}

} // namespace murmelix
