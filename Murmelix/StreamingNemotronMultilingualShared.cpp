// One model set loaded once and adopted by several recognisers, each with its own stream state.

#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/MLModelConfigurationUtils.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/ModelCompiler.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

} // namespace

// An optional model of the set: the compiled bundle, else the package compiled; none when neither
// is there. A present bundle that fails fails the preload.
std::shared_ptr<Model> StreamingNemotronMultilingualAsrManager::loadSharedOptional(
    const fs::path& folder, const std::string& stem, const std::shared_ptr<ModelConfiguration>& configuration,
    const AppLogger& logger) {
    const std::string compiled = stem + ".mlmodelc";
    const std::string package = stem + ".mlpackage";
    // The compiled bundle is tried first, as it opens without a compile step.
    if (itemExists(folder / compiled)) {
        auto model = Model::open(folder / compiled, configuration);
        logger.info("Loaded shared " + compiled);
        return model;
    }
    if (itemExists(folder / package)) {
        auto model = Model::open(platform::ml::compileModel(folder / package), configuration);
        logger.info("Compiled + loaded shared " + package);
        return model;
    }
    return nullptr;
}

// The counterpart of loadSharedOptional for models the set cannot do without: same order of
// preference, but it throws when neither form exists.
std::shared_ptr<Model> StreamingNemotronMultilingualAsrManager::loadShared(
    const fs::path& directory, std::string_view compiledName, std::string_view packageName,
    const std::shared_ptr<ModelConfiguration>& configuration) {
    const fs::path compiled = directory / compiledName;
    if (itemExists(compiled)) return Model::open(compiled, configuration);
    const fs::path package = directory / packageName;
    if (!itemExists(package))
        throw ASRError::processingFailed("Neither " + std::string(compiledName) + " nor " +
                                         std::string(packageName) + " found in " + directory.string());
    return Model::open(platform::ml::compileModel(package), configuration);
}

// Builds the set in a local value, so any throw discards what was loaded and the caller never sees
// a partial set. The required models come first, then the optional ones, then the check that
// together they can decode.
SharedNemotronMultilingualModels
StreamingNemotronMultilingualAsrManager::preloadShared(const fs::path& folder,
                                                       std::shared_ptr<ModelConfiguration> configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    // A null configuration means the default one on CPU and Neural Engine.
    if (!configuration)
        configuration =
            MLModelConfigurationUtils::defaultConfiguration(platform::ml::ComputeUnits::cpuAndNeuralEngine);
    logger.info("Preloading shared Nemotron multilingual models from " + logValue(folder.string()) + "...");

    const fs::path metadata = folder / "metadata.json";
    if (!itemExists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    auto config = std::make_shared<const NemotronMultilingualStreamingConfig>(metadata);
    // The results are dropped; the calls serve as checks, made before the costly model loads.
    // resetStatesLocked later narrows the blank index to 32 bits.
    metadataId32(config->blankIdx(), "blank_idx");
    metadataId32(config->defaultPromptId(), "default_prompt_id");
    logger.info("Loaded multilingual config: " + std::to_string(config->chunkMs()) +
                "ms chunks, vocab=" + std::to_string(config->vocabSize()) + ", " +
                std::to_string(config->numPrompts()) + " prompts");

    SharedNemotronMultilingualModels set;
    set.mlConfiguration_ = configuration;
    set.config_ = config;
    set.preprocessor_ = loadShared(folder, "preprocessor.mlmodelc", "preprocessor.mlpackage", configuration);
    set.encoder_ = loadShared(folder, "encoder.mlmodelc", "encoder.mlpackage", configuration);
    // Only the fact is recorded here. Each recogniser makes its own state in resetStatesLocked,
    // since a shared one would mix the streams' context.
    if (Model::statefulModelsAvailable() &&
        !set.encoder_->modelDescription().stateDescriptionsByName.empty()) {
        set.encoderIsStateful_ = true;
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }

    // Either may be missing at this point; whether that is acceptable depends on the fused models
    // and is decided below.
    set.decoder_ = loadSharedOptional(folder, "decoder", configuration, logger);
    set.joint_ = loadSharedOptional(folder, "joint", configuration, logger);
    set.decoderJointArgmax_ = loadSharedOptional(folder, "decoder_joint_argmax", configuration, logger);
    // At most one fused model is loaded, in the order argmax, no-encoder-projection, plain. A
    // folder holding both decoder_joint_argmax and decoder_joint gets only the first, which saves
    // loading a model that is not needed.
    if (!set.decoderJointArgmax_)
        set.decoderJointNoEncProj_ =
            loadSharedOptional(folder, "decoder_joint_noencproj", configuration, logger);
    if (!set.decoderJointArgmax_ && !set.decoderJointNoEncProj_)
        set.decoderJoint_ = loadSharedOptional(folder, "decoder_joint", configuration, logger);
    // The override applies to the batched joint alone; the other models keep the common
    // configuration.
    const auto batchedConfiguration = computeUnitOverride("MURMELIX_JOINT_BATCHED_CU", configuration, logger);
    set.jointNoEncProjBatched_ =
        loadSharedOptional(folder, "joint_noencproj_batched", batchedConfiguration, logger);

    // One bare model without the other is no decode path: a folder with decoder but no joint
    // passes only if a fused model is there too.
    const bool fused = set.decoderJoint_ || set.decoderJointArgmax_ || set.decoderJointNoEncProj_;
    const bool bare = set.decoder_ && set.joint_;
    if (!fused && !bare)
        throw ASRError::processingFailed(
            "No decode path in " + folder.string() +
            ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
            "joint.mlmodelc.");
    // The else belongs to this outer test. A folder with a fused model and the batched joint but
    // no bare pair is refused, although the fused model alone would satisfy the check above.
    // Without the batched joint the same folder loads.
    if (!set.jointNoEncProjBatched_) {
        if (!set.decoder_ && !set.joint_)
            logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    } else if (!bare) {
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
            "Either add them or remove the smart-spec asset.");
    }

    // Built from the same metadata as the models, whose language tag ids it needs, and held as
    // const because several recognisers will share it.
    set.tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json",
                                                                           config->langTagTokenIds());
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return set;
}

// Adopts an already loaded set without opening any model. Everything is gathered in locals first
// and handed to commitLocked in one step, under the lock, so no chunk can run against a
// half-replaced set.
void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    std::lock_guard lock(mutex_);
    ModelSet models;
    models.preprocessor = shared.preprocessor();
    models.encoder = shared.encoder();
    models.decoder = shared.decoder();
    models.joint = shared.joint();
    models.decoderJoint = shared.decoderJoint();
    models.decoderJointArgmax = shared.decoderJointArgmax();
    models.decoderJointNoEncProj = shared.decoderJointNoEncProj();
    models.jointNoEncProjBatched = shared.jointNoEncProjBatched();
    // The current window stands unless the batched model reports its own size; without that model
    // it is passed on unchanged.
    std::int64_t windowFrames = jointNoEncProjBatchedK_;
    if (models.jointNoEncProjBatched)
        windowFrames = batchedWindowFrames(*models.jointNoEncProjBatched).value_or(windowFrames);
    // The set's configuration is the recogniser's from now on (the same object).
    const std::shared_ptr<ModelConfiguration> previous = mlConfiguration_;
    // Set before the commit, so the old pointer is kept aside: if commitLocked throws, the
    // recogniser gets its former configuration back and the error goes on to the caller.
    mlConfiguration_ = shared.mlConfiguration();
    try {
        commitLocked(shared.config(), std::move(models), shared.tokenizer(), windowFrames);
    } catch (...) {
        mlConfiguration_ = previous;
        throw;
    }
    // config_ is read only after the commit has succeeded, so the log shows the adopted chunk
    // length.
    logger_.info("Nemotron multilingual manager initialized from shared models (" +
                 std::to_string(config_.chunkMs()) + "ms chunks).");
}

} // namespace murmelix
