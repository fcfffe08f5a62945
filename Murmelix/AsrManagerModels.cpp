// The recogniser's loaded set, its lifecycle and the jobs it leaves in the background.

#include <utility>

#include "Murmelix/AsrManager.hpp"
#include "Murmelix/MLArrayCache.hpp"
#include "Murmelix/TdtFamilyDecoder.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace murmelix {

namespace {

// One shared empty instance stands in for a missing vocabulary, so vocabulary_ is never null and
// its users need no check.
const std::shared_ptr<const Vocabulary>& emptyVocabulary() {
    static const auto empty = std::make_shared<const Vocabulary>();
    return empty;
}

// The decoder follows the version of the models. Without models there is no version to choose by,
// and the null result makes runWindow throw notInitialized.
std::shared_ptr<const TdtFamilyDecoder> familyDecoderFor(const std::optional<AsrModels>& models,
                                                         const ASRConfig& config, const AppLogger& logger) {
    if (!models) return nullptr;
    return TdtFamilyDecoder::make(models->version, config, logger);
}

// Fills the single model fields from one bundle, so they agree with asrModels at first; the
// setters can later change one field and leave asrModels as it was.
AsrManager::ModelSnapshot adopted(const AsrModels& models, const ASRConfig& config, const AppLogger& logger) {
    return AsrManager::ModelSnapshot{.asrModels = models,
                                     .preprocessorModel = models.preprocessor,
                                     .encoderModel = models.encoder,
                                     .decoderModel = models.decoder,
                                     .jointModel = models.joint,
                                     .familyDecoder = familyDecoderFor(models, config, logger)};
}

// Never awaited: the effect may land after the call that started it returned.
void clearSharedCacheInBackground() {
    platform::dispatch::Queue::global(platform::dispatch::QoS::background).async([] {
        sharedMLArrayCache().clear();
    });
}

} // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : logger_("ASR"), config_(std::move(config)), audioConverter_(AudioConverter::defaultTargetFormat()),
      snapshot_(std::make_shared<const ModelSnapshot>()),
      progressEmitter_(std::make_shared<ProgressEmitter>()), vocabulary_(emptyVocabulary()) {
    // Done in the body because adopted reads config_ and logger_, which must be initialised first.
    // No lock is needed, as no other thread can know the object yet.
    if (models) {
        vocabulary_ = models->vocabulary ? models->vocabulary : emptyVocabulary();
        snapshot_ = std::make_shared<const ModelSnapshot>(adopted(*models, config_, logger_));
    }
    auto& background = platform::dispatch::Queue::global(platform::dispatch::QoS::background);
    background.async([] {
        using platform::ml::MultiArrayDataType;
        // The first shape has the 1 x count form that preparePreprocessorInput asks for, so a
        // window of 240000 samples can find its array ready. The job captures nothing and may run
        // after the recogniser is gone.
        sharedMLArrayCache().prewarm({{{1, 240000}, MultiArrayDataType::float32},
                                      {{1}, MultiArrayDataType::int32},
                                      {{2, 1, 640}, MultiArrayDataType::float32}});
    });
    // Holds the emitter only, so the job never keeps the recogniser alive.
    background.async([emitter = progressEmitter_] { emitter->ensureSession(); });
}

// The lock covers only the copy of the pointer. A published snapshot is not modified afterwards,
// so callers read it without the lock and keep its models alive for as long as they hold it.
std::shared_ptr<const AsrManager::ModelSnapshot> AsrManager::models() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

// These accessors each take a snapshot of their own, so two calls in a row may see different sets;
// code that needs matching models should call models() once.
AsrManager::ModelHandle AsrManager::preprocessorModel() const { return models()->preprocessorModel; }
AsrManager::ModelHandle AsrManager::encoderModel() const { return models()->encoderModel; }
AsrManager::ModelHandle AsrManager::decoderModel() const { return models()->decoderModel; }
AsrManager::ModelHandle AsrManager::jointModel() const { return models()->jointModel; }
std::optional<AsrModels> AsrManager::asrModels() const { return models()->asrModels; }

namespace {
// A new snapshot with only one member changed; the one it replaces stays with the calls using it.
template <class Member>
void replace(std::shared_ptr<const AsrManager::ModelSnapshot>& snapshot,
             Member AsrManager::ModelSnapshot::*member, Member value) {
    // The caller must hold mutex_ from this copy to the assignment below, or two setters running
    // at once could start from the same snapshot and one change would be lost.
    auto next = std::make_shared<AsrManager::ModelSnapshot>(*snapshot);
    (*next).*member = std::move(value);
    snapshot = std::move(next);
}
} // namespace

// A null model is accepted and makes isAvailable false. As with the other three setters, asrModels
// and the family decoder stay unchanged.
void AsrManager::setPreprocessorModel(ModelHandle model) {
    std::lock_guard lock(mutex_);
    replace(snapshot_, &ModelSnapshot::preprocessorModel, std::move(model));
}

void AsrManager::setEncoderModel(ModelHandle model) {
    std::lock_guard lock(mutex_);
    replace(snapshot_, &ModelSnapshot::encoderModel, std::move(model));
}

void AsrManager::setDecoderModel(ModelHandle model) {
    std::lock_guard lock(mutex_);
    replace(snapshot_, &ModelSnapshot::decoderModel, std::move(model));
}

void AsrManager::setJointModel(ModelHandle model) {
    std::lock_guard lock(mutex_);
    replace(snapshot_, &ModelSnapshot::jointModel, std::move(model));
}

// Changes the bundle and the family decoder that depends on its version, but neither the four
// model fields nor the vocabulary; loadModels replaces those too. An empty value clears both.
void AsrManager::setAsrModels(std::optional<AsrModels> models) {
    // Built before the lock is taken, so readers do not wait for it.
    auto familyDecoder = familyDecoderFor(models, config_, logger_);
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<ModelSnapshot>(*snapshot_);
    next->asrModels = std::move(models);
    next->familyDecoder = std::move(familyDecoder);
    snapshot_ = std::move(next);
}

void AsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading AsrManager with provided models");
    auto next = std::make_shared<const ModelSnapshot>(adopted(models, config_, logger_));
    {
        // Snapshot and vocabulary change under one lock, so no reader finds the new models while
        // the old vocabulary is still set.
        std::lock_guard lock(mutex_);
        snapshot_ = std::move(next);
        vocabulary_ = models.vocabulary ? models.vocabulary : emptyVocabulary();
    }
    logger_.info("AsrManager loaded successfully with provided models");
}

// Decoder, joint and preprocessor are required in every case. The separate encoder is required
// only when a version is known and that version has no fused encoder; tdtCtc110m therefore passes
// without one.
bool AsrManager::isAvailable() const {
    const auto current = models();
    if (!current->decoderModel || !current->jointModel) return false;
    if (!current->asrModels) return current->preprocessorModel != nullptr;
    if (hasFusedEncoder(current->asrModels->version)) return current->preprocessorModel != nullptr;
    return current->preprocessorModel && current->encoderModel;
}

// Without models the answer is 2, the same as for each version in the table except tdtCtc110m,
// which has 1.
int AsrManager::decoderLayerCount() const {
    const auto current = models();
    return current->asrModels ? decoderLayers(current->asrModels->version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    const auto current = models();
    if (!current->asrModels) return std::nullopt;
    return current->asrModels->version;
}

std::shared_ptr<const Vocabulary> AsrManager::vocabulary() const {
    std::lock_guard lock(mutex_);
    return vocabulary_;
}

void AsrManager::setVocabulary(std::shared_ptr<const Vocabulary> vocabulary) {
    std::lock_guard lock(mutex_);
    vocabulary_ = vocabulary ? std::move(vocabulary) : emptyVocabulary();
}

// Created on first use and then shared by later predictions. Setting null is therefore a way back
// to defaults: the next call here makes a new object.
std::shared_ptr<platform::ml::PredictionOptions> AsrManager::predictionOptions() const {
    std::lock_guard lock(mutex_);
    if (!predictionOptions_) predictionOptions_ = std::make_shared<platform::ml::PredictionOptions>();
    return predictionOptions_;
}

void AsrManager::setPredictionOptions(std::shared_ptr<platform::ml::PredictionOptions> options) {
    std::lock_guard lock(mutex_);
    predictionOptions_ = std::move(options);
}

// The clone starts from the configuration and asrModels alone, with its own snapshot and progress
// emitter. Models, a vocabulary or prediction options set singly on this object are not carried
// over, and without asrModels the result is null.
std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    auto current = models();
    if (!current->asrModels) return nullptr;
    return std::make_unique<AsrManager>(config_, current->asrModels);
}

std::shared_ptr<ProgressEmitter::Stream> AsrManager::transcriptionProgressStream() {
    return progressEmitter_->ensureSession();
}

// Touches neither models nor vocabulary. The cache is shared, so other recognisers in the process
// lose their spare arrays as well.
void AsrManager::reset() { clearSharedCacheInBackground(); }

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        // An empty snapshot makes isAvailable false until models are set again. Calls already
        // running finish on the snapshot they hold; vocabulary and prediction options stay.
        snapshot_ = std::make_shared<const ModelSnapshot>();
    }
    clearSharedCacheInBackground();
    logger_.info("AsrManager resources cleaned up");
}

} // namespace murmelix
