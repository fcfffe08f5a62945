/*
 * Locates a model on disk, downloading it when absent, opens it, and runs it one step at a time.
 * The constructor reads and validates the metadata stored in the model, and predict takes its
 * output dimensions from there, so the LSEENDInput passed in must be built from the same metadata.
 * A prediction also writes the next state into that input through its bound outputs, so calling
 * predict twice on one input advances the stream twice.
 */
#include "Murmelix/LSEENDModel.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/LSEENDError.hpp"
#include "Murmelix/Repo.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

AppLogger lseendModelLogger() { return AppLogger("LS-EEND Model"); }

LSEENDMetadata lseendReadMetadata(const platform::ml::Model& model) {
    const auto& metadata = model.modelDescription().creatorDefinedMetadata;
    const auto config = metadata.find("config");
    if (config == metadata.end())
        throw LSEENDError::initializationFailed("No `config` found in model metadata");
    LSEENDMetadata out = LSEENDMetadata::decode(config->second);
    // decode accepts any integers, so the check has to happen before callers size arrays from the
    // result.
    out.validate();
    return out;
}

} // namespace

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              platform::ml::ComputeUnits computeUnits,
                                                              const DownloadUtils::ProgressHandler&) {
    const fs::path root =
        cacheDirectory ? *cacheDirectory
                       : platform::foundation::FileLocations::applicationSupport() / "Murmelix" / "Models";
    fs::create_directories(root);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repositoryFolder = root / folderName(repo);
    const std::string fileName = ModelNames::LSEEND::fileName(variant, stepSize);
    const std::optional<std::string_view> sub = subPath(repo);
    // The same relative path names the remote folder and the place below repositoryFolder, so the
    // lookup after a download uses the path that was requested.
    const std::string relativePath = sub ? std::string(*sub) + "/" + fileName : fileName;
    const fs::path modelURL = repositoryFolder / relativePath;

    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as absent and
    // leads to a download.
    if (!fs::exists(modelURL, ec)) {
        lseendModelLogger().info(fmt::format("Models not found in cache at {}; downloading {}…",
                                             logValue(modelURL.string()), relativePath));
        DownloadUtils::downloadSubdirectory(repo, relativePath, repositoryFolder);
        // A download that returns normally does not prove that the model is at the expected path,
        // so this is checked before opening.
        if (!fs::exists(modelURL, ec))
            throw LSEENDError::initializationFailed(
                fmt::format("HF download completed but mlmodelc missing at {}. Expected HF path: {}",
                            modelURL.string(), fileName));
    }
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::ml::ComputeUnits computeUnits) {
    // The compute units must be set before the open call, which receives the configuration. If
    // opening or reading the metadata throws, no LSEENDModel comes into being.
    auto configuration = platform::ml::ModelConfiguration::make();
    configuration->setComputeUnits(computeUnits);
    model_ = platform::ml::Model::open(modelURL, configuration);
    metadata_ = lseendReadMetadata(*model_);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    // Held until the rows are copied out, so another predict on this model cannot run in between.
    std::lock_guard guard(lock_);
    const std::shared_ptr<platform::ml::FeatureProvider> result =
        model_->prediction(input, input.predictionOptions());
    // The bound array itself, unless the model handed back one of its own layout.
    std::shared_ptr<MultiArray> probs = result ? result->multiArray("probs") : nullptr;
    if (!probs) probs = input.outputProbs();

    const std::int64_t speakers = metadata_.maxSpeakers;
    const std::int64_t chunk = metadata_.chunkSize;
    // Clamped again against this model's own chunk size, which keeps warmup + r below chunk in the
    // copy. A chunk of 10 with a warm-up of 3 returns rows 3 to 9.
    const std::int64_t warmup = std::clamp<std::int64_t>(input.warmupFrames(), 0, chunk);
    const std::int64_t rows = chunk - warmup;
    // An all-warm-up step returns nothing, but the prediction has already run, so the state has
    // still advanced.
    if (rows < 1 || speakers < 1) return {};

    // Each row is copied as one contiguous run, so neighbouring speakers must be adjacent in
    // memory. Only the rows may be padded apart.
    const std::vector<std::int64_t>& strides = probs->strides();
    if (strides.empty() || strides.back() != 1)
        throw LSEENDError::inferenceFailed(
            fmt::format("Probs innermost stride must be 1. CoreML model produced strides: [{}].",
                        fmt::join(strides, ", ")));
    const std::vector<std::int64_t> expected{1, chunk, speakers};
    if (probs->shape() != expected || probs->dataType() != MultiArrayDataType::float32)
        throw LSEENDError::inferenceFailed(fmt::format(
            "Probs must be float32 of shape {}, not {} of shape {}.", platform::ml::shapeText(expected),
            platform::ml::name(probs->dataType()), platform::ml::shapeText(probs->shape())));

    // Rows may lie further apart than their length: with 4 speakers and a row stride of 16, row 3
    // starts at element 48, while the output is packed at 4 floats a row.
    const std::int64_t rowStride = strides[1];
    const float* source = static_cast<const float*>(probs->dataPointer()) + probs->originOffset();
    std::vector<float> out(static_cast<std::size_t>(rows * speakers), 0.0f);
    for (std::int64_t r = 0; r < rows; ++r)
        std::memcpy(out.data() + r * speakers, source + (warmup + r) * rowStride,
                    static_cast<std::size_t>(speakers) * sizeof(float));
    return out;
}

} // namespace murmelix
