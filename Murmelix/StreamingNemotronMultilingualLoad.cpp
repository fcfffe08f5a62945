// Readying the multilingual recogniser from a variant folder: the models in their load order with
// the fused-model precedence, the speculative window's size, compute-unit overrides, output
// backings, bundle location (compiling a package once and keeping it beside the package) and the
// warm-up.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/MultiArrayReset.hpp"
#include "Murmelix/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/ModelCompiler.hpp"
#include "platform/system/Files.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::PredictionOptions;

constexpr const char* smartSpecSwitch = "MURMELIX_ENABLE_SMART_SPECULATIVE";
// Written into a bundle compiled from a package: the package it came from, to tell a stale one.
constexpr const char* packageStampFile = ".package-stamp";

// The package's size and newest change, over every file in it.
std::string packageStamp(const fs::path& package) {
    // An empty result means the package could not be read in full. Otherwise the text holds the
    // byte total and the latest change in clock ticks; it is compared as a whole and is not parsed
    // back.
    std::error_code error;
    std::uintmax_t size = 0;
    fs::file_time_type newest = fs::last_write_time(package, error);
    if (error) return {};
    for (auto it = fs::recursive_directory_iterator(package, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code item;
        if (it->is_regular_file(item)) size += it->file_size(item);
        // Folders count here as well as files, so adding or removing a file in a subfolder shows
        // through that folder's own time.
        const fs::file_time_type changed = it->last_write_time(item);
        if (!item) newest = std::max(newest, changed);
    }
    // A walk that broke off would describe only part of the package, so no stamp is given for it.
    if (error) return {};
    std::ostringstream text;
    text << "size " << size << "\ntime " << newest.time_since_epoch().count() << "\n";
    return text.str();
}

// Our own small file, though anything may stand in its place: a FIFO, a folder or a huge file reads
// as no stamp instead of stalling or filling the load.
std::string readStamp(const fs::path& bundle) {
    // Every way of having no stamp ends as an empty string, which locateModelBundle takes to mean
    // that the bundle was not compiled here.
    return platform::system::readOwnFile(bundle / packageStampFile, platform::system::OwnFile::state)
        .data.value_or(std::string());
}

std::shared_ptr<MultiArray> loadInt32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = MultiArray::make(std::move(shape), MultiArrayDataType::int32);
    reset(*array, value);
    return array;
}

FeatureValue loadFeature(std::shared_ptr<MultiArray> array) {
    return FeatureValue::fromMultiArray(std::move(array));
}

// One optional model of a folder load: its field, bundle name, compute-unit switch (none: the
// recogniser's configuration itself) and the line written once it is stored.
struct OptionalModel {
    // A pointer to member lets one loop in loadModels fill different fields of the set through
    // `models.*row.field`.
    std::shared_ptr<Model> StreamingNemotronMultilingualAsrManager::ModelSet::*field;
    // The stem without extension; the loop tries it with .mlmodelc and .mlpackage.
    const char* name;
    const char* computeUnitSwitch;
    // Null where nothing is to be logged, as for the separate decoder and joint.
    const char* loadedLine;
};

} // namespace

// An error while looking, such as a folder that may not be searched, counts as absent instead of
// throwing.
bool StreamingNemotronMultilingualAsrManager::itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Ids are held as 64 bits in the config but reach the models in int32 arrays. An id of 3000000000
// is refused here by its key name instead of wrapping to a negative one later.
std::int32_t StreamingNemotronMultilingualAsrManager::metadataId32(std::int64_t value, const char* key) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Invalid multilingual metadata.json: \"" + std::string(key) + "\" " +
                                         std::to_string(value) + " does not fit 32 bits");
    return static_cast<std::int32_t>(value);
}

// The window size is the second dimension of the joint's "encoder_proj" input: a declared shape of
// [1, 8, 640] gives 8. No such input, no array constraint, fewer than two dimensions or a size
// below 1 gives nothing, and loadModels then keeps the size it already had.
std::optional<std::int64_t> StreamingNemotronMultilingualAsrManager::batchedWindowFrames(const Model& joint) {
    const auto& inputs = joint.modelDescription().inputDescriptionsByName;
    const auto input = inputs.find("encoder_proj");
    if (input == inputs.end() || !input->second.multiArrayConstraint) return std::nullopt;
    const auto& shape = input->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
    return shape[1];
}

// Only "0", "false" and "no", in any letter case, count as disabling. An unset variable, an empty
// one or any other text leaves the path enabled, and spaces are not trimmed.
bool StreamingNemotronMultilingualAsrManager::isSmartSpeculativeDisabled(
    const std::optional<std::string>& value) {
    if (!value) return false;
    std::string lower = *value;
    // Folds ASCII letters only, so the outcome does not depend on the process locale.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lower == "0" || lower == "false" || lower == "no";
}

// Picks the configuration for one model. An unset variable or an unknown value gives back `base`
// itself, so a typing mistake costs a warning and not the load. Case is ignored: "cpu_and_ne"
// selects the CPU and the Neural Engine.
std::shared_ptr<ModelConfiguration> StreamingNemotronMultilingualAsrManager::computeUnitOverride(
    std::string_view name, const std::shared_ptr<ModelConfiguration>& base, const AppLogger& logger) {
    const std::optional<std::string> value =
        platform::foundation::ProcessInfo::environment(std::string(name));
    if (!value) return base;
    std::string upper = *value;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    // Compared with the upper-cased value, so entries added here must be in capitals.
    static constexpr std::pair<std::string_view, ComputeUnits> accepted[] = {
        {"CPU", ComputeUnits::cpuOnly},
        {"CPU_ONLY", ComputeUnits::cpuOnly},
        {"CPU_AND_NE", ComputeUnits::cpuAndNeuralEngine},
        {"CPU_AND_GPU", ComputeUnits::cpuAndGPU},
        {"ALL", ComputeUnits::all},
    };
    for (const auto& [text, units] : accepted) {
        if (upper != text) continue;
        // Only the compute units: nothing else of the base is carried over.
        auto overridden = ModelConfiguration::make();
        // Set on a new object because `base` is shared with the other models: changing it in place
        // would move them to these units too.
        overridden->setComputeUnits(units);
        logger.info(std::string(name) + "=" + logValue(upper) + " \u2192 MLComputeUnits." +
                    std::to_string(platform::ml::rawValue(units)));
        return overridden;
    }
    logger.warning("Unknown value for " + std::string(name) + ": " + logValue(upper) + "; ignoring");
    return base;
}

// Allocates output arrays in advance, keyed by output name, for predictions to write into instead
// of allocating each time. Null means there is nothing to back; callers must then use default
// options, as warmupModels does.
std::shared_ptr<PredictionOptions>
StreamingNemotronMultilingualAsrManager::makePredictionOptions(const std::shared_ptr<Model>& model) {
    if (!model) return nullptr;
    // Fed back as the next call's inputs: a backing would be overwritten while it is still read.
    static const std::set<std::string, std::less<>> loopbackOutputNames = {
        "h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out", "mel_cache_out"};
    auto options = std::make_shared<PredictionOptions>();
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
        // Outputs that are not arrays have no shape to allocate from and are passed over with the
        // loopback ones.
        if (loopbackOutputNames.count(name) || !description.multiArrayConstraint) continue;
        const auto& shape = description.multiArrayConstraint->shape;
        // An empty shape declares any shape: nothing fixed to back.
        if (shape.empty() || std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d <= 0; }))
            continue;
        try {
            // The right side is evaluated before the map is touched, so an allocation that throws
            // leaves no empty entry under this name.
            options->outputBackings[name] =
                MultiArray::make(shape, description.multiArrayConstraint->dataType);
        } catch (const std::exception&) {
            // Left to the model's own allocation.
        }
    }
    if (options->outputBackings.empty()) return nullptr;
    return options;
}

// Returns a path that can be opened as a compiled model, compiling the package if necessary. The
// path is normally inside `folder`, but may be the compiler's temporary one when caching fails, so
// callers must open what is returned and not rebuild the path themselves.
fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& folder,
                                                                    std::string_view compiled,
                                                                    std::string_view uncompiled) const {
    const fs::path compiledPath = folder / compiled;
    const fs::path packagePath = folder / uncompiled;
    if (itemExists(compiledPath)) {
        // A bundle compiled here from the package is compiled again once the package changed; one
        // that came compiled (no stamp) always wins.
        const std::string recorded = readStamp(compiledPath);
        // A stamped bundle whose package has been removed is still used, since there is nothing to
        // compile it from again.
        if (recorded.empty() || !itemExists(packagePath) || recorded == packageStamp(packagePath))
            return compiledPath;
    } else if (!itemExists(packagePath)) {
        throw ASRError::processingFailed("Could not find " + std::string(compiled) + " or " +
                                         std::string(uncompiled) + " in " + folder.string());
    }
    fs::path cachePath = compiledPath;
    cachePath.replace_extension(".mlmodelc");

    logger_.info("Compiling " + std::string(uncompiled) + " to .mlmodelc (first run only)...");
    // Outside the try on purpose: a failed compilation leaves nothing to fall back on and ends the
    // load, while the failures below only cost the cached copy.
    const fs::path temporary = platform::ml::compileModel(packagePath);
    namespace files = platform::foundation::FileManager;
    // A fresh id per call keeps two loads working on the same folder from colliding on their
    // intermediate names. The id is shared by both names, so what one call leaves behind can be
    // matched up.
    const std::string unique = platform::foundation::UUID().uuidString();
    const fs::path staged = folder / ("." + cachePath.filename().string() + ".new-" + unique);
    const fs::path replaced = folder / ("." + cachePath.filename().string() + ".old-" + unique);
    // Records where the compiled bundle currently is, which the outer catch needs to return a path
    // that exists.
    bool isStaged = false;
    try {
        {
            // The stamp goes in before the bundle is moved: one standing in place without it would
            // pass for a bundle that came compiled and would not be renewed when the package
            // changes. The inner scope closes the file before its folder is moved.
            std::ofstream stamp(temporary / packageStampFile, std::ios::binary | std::ios::trunc);
            stamp << packageStamp(packagePath);
            // Buffered write errors, such as a full disk, may show only at the flush.
            if (!stamp.flush())
                throw std::runtime_error("could not write " + (temporary / packageStampFile).string());
        }
        // Into the folder under a name of its own, then renamed into place: another reader sees the
        // old bundle or the new one, never a half-written one.
        files::moveItem(temporary, staged);
        isStaged = true;
        if (itemExists(cachePath)) {
            // The old bundle is set aside and not deleted, so that it can be put back if the next
            // move fails.
            files::moveItem(cachePath, replaced);
            try {
                files::moveItem(staged, cachePath);
            } catch (...) {
                std::error_code ignored;
                // The error of this rename is dropped so that the failure of the move itself is
                // the one reported.
                fs::rename(replaced, cachePath, ignored);
                throw;
            }
            // Failing to delete the old bundle does no harm to the load: the new one is already in
            // place, and lookups do not use the set-aside name.
            std::error_code ignored;
            fs::remove_all(replaced, ignored);
        } else {
            files::moveItem(staged, cachePath);
        }
        // The compiler's own folder is empty now.
        std::error_code ignored;
        // fs::remove takes away a folder only when it is empty, so anything else in there
        // survives, and the resulting error is ignored.
        fs::remove(temporary.parent_path(), ignored);
        return cachePath;
    } catch (const std::exception& error) {
        logger_.warning("Could not cache compiled model next to .mlpackage (" + logValue(error.what()) +
                        "); using temp path.");
        // The move into the folder did not complete, so the bundle is still looked for where the
        // compiler put it.
        if (!isStaged) return temporary;
        std::error_code back;
        // Moves the staged bundle back out so that no hidden copy stays in the model folder. If
        // that fails too, it is used from its staged place.
        fs::rename(staged, temporary, back);
        return back ? staged : temporary;
    }
}

// Runs in three stages: open everything into locals, hand the finished set to commitLocked, then
// make the audio buffers and warm up. The lock is held throughout, compilation included, so other
// methods that take mutex_ wait until the load is over.
void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + logValue(folder.string()) + "...");

    // Tested before any model is touched, so a folder without it fails quickly and not after a
    // long compilation.
    const fs::path metadata = folder / "metadata.json";
    if (!itemExists(metadata))
        throw ASRError::processingFailed(
            "metadata.json not found at " + metadata.string() +
            ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    // Everything is loaded aside and taken over at the end: a failed load changes nothing.
    NemotronMultilingualStreamingConfig config(metadata);
    // Called for the check alone and the results dropped: commitLocked and warmupModels later cast
    // these two ids to 32 bits without testing them again.
    metadataId32(config.blankIdx(), "blank_idx");
    metadataId32(config.defaultPromptId(), "default_prompt_id");
    // Read now because `config` has been moved away by the time the audio buffers are made.
    const std::int64_t chunkSamples = config.chunkSamples();
    logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs()) + "ms chunks, vocab=" +
                 std::to_string(config.vocabSize()) + ", " + std::to_string(config.numPrompts()) +
                 " prompts, default=" + std::to_string(config.defaultPromptId()));

    // Starts from the models already held, so an optional model that the new folder lacks stays in
    // the set from the earlier load.
    ModelSet models = models_;
    // Located (or compiled) first, then its switch read: a model without one takes the
    // recogniser's configuration itself.
    const auto loadModel = [&](std::string_view name, const char* computeUnitSwitch) {
        const std::string stem(name);
        const fs::path bundle = locateModelBundle(folder, stem + ".mlmodelc", stem + ".mlpackage");
        return Model::open(bundle, computeUnitSwitch
                                       ? computeUnitOverride(computeUnitSwitch, mlConfiguration_, logger_)
                                       : mlConfiguration_);
    };
    // The preprocessor and the encoder are required: loadModel throws when neither form of the
    // bundle is in the folder.
    models.preprocessor = loadModel("preprocessor", "MURMELIX_PREPROCESSOR_CU");
    models.encoder = loadModel("encoder", "MURMELIX_ENCODER_CU");
    // Only logged here; the availability test comes first, so the state descriptions are not asked
    // for where stateful models are not supported.
    if (Model::statefulModelsAvailable() &&
        !models.encoder->modelDescription().stateDescriptionsByName.empty())
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");

    using Set = ModelSet;
    // The order of the rows is the precedence of the fused models, because the loop tests fields
    // that earlier rows have filled. In a folder holding decoder_joint_argmax,
    // decoder_joint_noencproj and decoder_joint, only the first of them is opened. Moving a row
    // changes which one wins.
    static constexpr OptionalModel optionalModels[] = {
        {&Set::decoder, "decoder", "MURMELIX_DECODER_CU", nullptr},
        {&Set::joint, "joint", "MURMELIX_JOINT_CU", nullptr},
        {&Set::decoderJointArgmax, "decoder_joint_argmax", "MURMELIX_DECODERJOINT_CU",
         "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
        {&Set::decoderJointNoEncProj, "decoder_joint_noencproj", nullptr,
         "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"},
        {&Set::decoderJoint, "decoder_joint", nullptr,
         "Loaded decoder_joint \u2014 using merged inner-loop path"},
        {&Set::jointNoEncProjBatched, "joint_noencproj_batched", "MURMELIX_JOINT_BATCHED_CU",
         "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available"},
    };
    for (const OptionalModel& row : optionalModels) {
        // One fused model per load; one held from an earlier load counts.
        if (row.field == &Set::decoderJointNoEncProj && models.decoderJointArgmax) continue;
        if (row.field == &Set::decoderJoint && (models.decoderJointArgmax || models.decoderJointNoEncProj))
            continue;
        // An optional model missing in both forms is passed over. One that is present but cannot
        // be opened still makes the load fail.
        const std::string stem(row.name);
        if (!itemExists(folder / (stem + ".mlmodelc")) && !itemExists(folder / (stem + ".mlpackage")))
            continue;
        models.*row.field = loadModel(stem, row.computeUnitSwitch);
        if (row.loadedLine) logger_.info(row.loadedLine);
    }

    // Keeps the present window size unless the batched joint declares one of its own.
    std::int64_t windowFrames = jointNoEncProjBatchedK_;
    if (models.jointNoEncProjBatched)
        if (const std::optional<std::int64_t> k = batchedWindowFrames(*models.jointNoEncProjBatched)) {
            windowFrames = *k;
            logger_.info("Smart-spec K = " + std::to_string(*k) +
                         " (from joint_noencproj_batched encoder_proj input shape)");
        }
    const std::optional<std::string> smartSpec =
        platform::foundation::ProcessInfo::environment(smartSpecSwitch);
    // The branches here differ only in what they log: the batched joint has been loaded either
    // way, and turning the switch off does not remove it from the set.
    if (isSmartSpeculativeDisabled(smartSpec)) {
        logger_.info(std::string("Smart-spec: explicitly disabled via ") + smartSpecSwitch + "=" +
                     logValue(*smartSpec));
    } else if (!models.jointNoEncProjBatched) {
        // A warning if the switch was set, since someone asked for the path and will not get it;
        // otherwise plain information.
        const std::string line =
            "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (smartSpec)
            logger_.warning(line);
        else
            logger_.info(line);
    } else {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(windowFrames) +
                     ")");
    }

    // Built before the commit, so an unreadable tokenizer.json still leaves the previous set in
    // use.
    auto tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json",
                                                                           config.langTagTokenIds());
    // The last step that can turn the load down. From here on the new set is in use, and failed
    // allocations or warm-up predictions are swallowed.
    commitLocked(std::move(config), std::move(models), std::move(tokenizer), windowFrames);

    // Audio buffers of one chunk for the preprocessor; a recogniser without them makes arrays per
    // chunk.
    try {
        // If this fails, a buffer from an earlier set may remain. That is harmless:
        // runPreprocessorPure compares the shape with each chunk and makes new arrays when it
        // differs.
        audioInputBuf_ = MultiArray::make({1, chunkSamples}, MultiArrayDataType::float32);
    } catch (const std::exception&) {
    }
    try {
        // The value is a starting one; runPreprocessorPure writes the actual sample count before
        // each prediction.
        audioLenBuf_ = loadInt32Array({1}, static_cast<std::int32_t>(std::min<std::int64_t>(
                                               chunkSamples, std::numeric_limits<std::int32_t>::max())));
    } catch (const std::exception&) {
    }

    // Has to follow the commit, since it reads the models, stream state, prompt and window size
    // from the members.
    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs()) +
                 "ms chunks).");
}

// Exchanges the whole set under the lock that the caller already holds. If making the new stream
// state fails, config, models and state are put back and the exception goes on, with the
// tokenizer, prompt and buffers not yet touched.
void StreamingNemotronMultilingualAsrManager::commitLocked(
    NemotronMultilingualStreamingConfig config, ModelSet models,
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer, std::int64_t windowFrames) {
    // The stream state is made for the new set before anything is taken over.
    NemotronMultilingualStreamingConfig oldConfig = config_;
    ModelSet oldModels = models_;
    // The std::tie in the catch must list the same members in the same order. A member that
    // resetStatesLocked starts to change has to be added to both, or a failed load would leave it
    // altered.
    const auto oldState =
        std::make_tuple(cacheChannel_, cacheTime_, cacheLen_, encoderState_, melCache_, prefetchedEncoded_,
                        prefetchedEncoderProj_, hState_, cState_, lastToken_);
    // Installed ahead of the reset because resetStatesLocked takes no arguments and works from the
    // members.
    config_ = std::move(config);
    models_ = std::move(models);
    try {
        resetStatesLocked();
    } catch (...) {
        config_ = std::move(oldConfig);
        models_ = std::move(oldModels);
        std::tie(cacheChannel_, cacheTime_, cacheLen_, encoderState_, melCache_, prefetchedEncoded_,
                 prefetchedEncoderProj_, hState_, cState_, lastToken_) = oldState;
        throw;
    }
    statesReady_ = true;
    tokenizer_ = std::move(tokenizer);
    jointNoEncProjBatchedK_ = windowFrames;
    // The language chosen before keeps its prompt in the new set.
    const std::int64_t prompt = config_.promptId(
        currentLanguageCode_ ? std::optional<std::string_view>(*currentLanguageCode_) : std::nullopt);
    // A prompt id outside 32 bits, say 3000000000, gives way to the default prompt, whose range
    // loadModels has checked before calling.
    currentPromptId_ =
        prompt < std::numeric_limits<std::int32_t>::min() || prompt > std::numeric_limits<std::int32_t>::max()
            ? static_cast<std::int32_t>(config_.defaultPromptId())
            : static_cast<std::int32_t>(prompt);

    // Remade for every model because the backings follow the names and shapes of the model's
    // outputs. A model that is absent gets null, which also drops the arrays of its predecessor.
    predictionOptions_.encoder = makePredictionOptions(models_.encoder);
    predictionOptions_.decoder = makePredictionOptions(models_.decoder);
    predictionOptions_.joint = makePredictionOptions(models_.joint);
    predictionOptions_.decoderJoint = makePredictionOptions(models_.decoderJoint);
    predictionOptions_.decoderJointArgmax = makePredictionOptions(models_.decoderJointArgmax);
    predictionOptions_.decoderJointNoEncProj = makePredictionOptions(models_.decoderJointNoEncProj);
    predictionOptions_.jointNoEncProjBatched = makePredictionOptions(models_.jointNoEncProjBatched);

    // Null instead of an exception: encoderStepAtLocked and encoderProjStepAtLocked then make a
    // new array per frame.
    const auto stepBuffer = [](std::vector<std::int64_t> shape) -> std::shared_ptr<MultiArray> {
        try {
            return MultiArray::make(std::move(shape), MultiArrayDataType::float32);
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    // The two buffers differ in axis order, channels in the middle for the encoder step and last
    // for the projection, as extractEncoderProjStep also shapes its result.
    encoderStepBuf_ = stepBuffer({1, config_.encoderDim(), 1});
    encoderProjStepBuf_ = stepBuffer({1, 1, projectedWidth});
    // The shape is the same for every set, so a buffer left over after a failed allocation still
    // fits.
    try {
        tokenInputBuf_ = MultiArray::make({1, 1}, MultiArrayDataType::int32);
    } catch (const std::exception&) {
    }
    try {
        tokenLenBuf_ = loadInt32Array({1}, 1);
    } catch (const std::exception&) {
    }
    // Providers kept from the last set name the old set's arrays.
    specDecoderInputs_ = {};
    specDecoderOutputs_ = {};
    specJointInputs_ = {};
    specJointOutputs_ = {};
    specDrain_ = {};
}

// Runs the loaded models once on placeholder inputs so that the cost of the first prediction is
// paid during the load. Results are dropped. Without the required models or the stream state it
// does nothing.
void StreamingNemotronMultilingualAsrManager::warmupModels() {
    if (!models_.preprocessor || !models_.encoder || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_)
        return;
    const PredictionOptions defaults;
    // A failed input or prediction only leaves that model cold.
    const auto quietly = [](auto&& run) {
        try {
            run();
        } catch (const std::exception&) {
        }
    };
    quietly([&] {
        // The same input names as in runPreprocessorPure; the stated length matches the array, so
        // the whole of it counts as audio.
        const DictionaryFeatureProvider inputs(
            {{"audio", loadFeature(MultiArray::make({1, 16000}, MultiArrayDataType::float32))},
             {"audio_length", loadFeature(loadInt32Array({1}, 16000))}});
        models_.preprocessor->prediction(inputs, defaults);
    });
    quietly([&] {
        // No state object: the warm-up must leave the stream's own state as the reset made it.
        const DictionaryFeatureProvider inputs(
            {{"mel", loadFeature(MultiArray::make({1, config_.melFeatures(), config_.totalMelFrames()},
                                                  MultiArrayDataType::float32))},
             {"mel_length", loadFeature(loadInt32Array({1}, static_cast<std::int32_t>(std::min<std::int64_t>(
                                                                config_.totalMelFrames(),
                                                                std::numeric_limits<std::int32_t>::max()))))},
             {"cache_channel", loadFeature(cacheChannel_)},
             {"cache_time", loadFeature(cacheTime_)},
             {"cache_len", loadFeature(cacheLen_)},
             {"prompt_id", loadFeature(loadInt32Array({1}, currentPromptId_))}});
        models_.encoder->prediction(inputs, defaults);
    });

    std::shared_ptr<MultiArray> token;
    std::shared_ptr<MultiArray> tokenLength;
    std::shared_ptr<MultiArray> encoderStep;
    try {
        // The cast loses nothing, because loadModels has already refused a blank id that does not
        // fit 32 bits.
        token = loadInt32Array({1, 1}, static_cast<std::int32_t>(config_.blankIdx()));
        tokenLength = loadInt32Array({1}, 1);
        encoderStep = MultiArray::make({1, config_.encoderDim(), 1}, MultiArrayDataType::float32);
    } catch (const std::exception&) {
        // The decoder-side models warmed below share these inputs, apart from the batched joint,
        // so there is no point in going on without them.
        return;
    }
    // Builds a new provider on each call, so the "encoder" entry that `fused` adds does not turn
    // up in the inputs of the separate decoder.
    const auto stateInputs = [&] {
        return DictionaryFeatureProvider({{"token", loadFeature(token)},
                                          {"token_length", loadFeature(tokenLength)},
                                          {"h_in", loadFeature(hState_)},
                                          {"c_in", loadFeature(cState_)}});
    };
    const auto fused = [&](const Model& model) {
        quietly([&] {
            DictionaryFeatureProvider inputs = stateInputs();
            inputs.mutableDictionary().insert_or_assign("encoder", loadFeature(encoderStep));
            model.prediction(inputs, defaults);
        });
    };
    // One alternative is warmed, the first one present. The separate decoder and joint come last
    // and must both be there.
    if (models_.decoderJointArgmax) {
        fused(*models_.decoderJointArgmax);
    } else if (models_.decoderJoint) {
        fused(*models_.decoderJoint);
    } else if (models_.decoder && models_.joint) {
        quietly([&] { models_.decoder->prediction(stateInputs(), defaults); });
        // Guarded apart from the decoder, so a failure there does not leave the joint cold. The
        // joint gets a blank array in place of the decoder's output, which only has to have the
        // right shape.
        quietly([&] {
            const DictionaryFeatureProvider inputs(
                {{"encoder", loadFeature(encoderStep)},
                 {"decoder",
                  loadFeature(MultiArray::make({1, projectedWidth, 1}, MultiArrayDataType::float32))}});
            models_.joint->prediction(inputs, defaults);
        });
    }
    if (models_.jointNoEncProjBatched)
        quietly([&] {
            // The window dimension is the size commitLocked has just stored, so with K = 8 the
            // input is [1, 8, projectedWidth].
            const DictionaryFeatureProvider inputs(
                {{"encoder_proj", loadFeature(MultiArray::make({1, jointNoEncProjBatchedK_, projectedWidth},
                                                               MultiArrayDataType::float32))},
                 {"decoder",
                  loadFeature(MultiArray::make({1, projectedWidth, 1}, MultiArrayDataType::float32))}});
            // Uses the prepared output arrays when there are some; a null pointer means none could
            // be made and the defaults apply.
            models_.jointNoEncProjBatched->prediction(inputs, predictionOptions_.jointNoEncProjBatched
                                                                  ? *predictionOptions_.jointNoEncProjBatched
                                                                  : defaults);
        });
    logger_.info("Model warm-up complete");
}

} // namespace murmelix
