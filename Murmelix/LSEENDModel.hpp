#pragma once
// A compiled LS-EEND network and the description it carries: found in (or fetched into) the
// package's model store, loaded, and run one step at a time. One model may serve several streams:
// each prediction holds the model's lock, and each stream brings its own LSEENDInput.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Murmelix/DownloadProgress.hpp"
#include "Murmelix/LSEENDInput.hpp"
#include "Murmelix/LSEENDMetadata.hpp"
#include "Murmelix/ModelNames.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

class LSEENDModel {
  public:
    // The variant's step model from the store under `cacheDirectory` (Application Support's
    // "Murmelix/Models" when none), made with its folders; when it is missing there, the model's
    // folder is fetched from the hub first. The progress handler is not called. Throws the folder's,
    // the download's and the load's errors, and LSEENDError::initializationFailed when the model is
    // still missing after the download.
    static std::shared_ptr<LSEENDModel>
    loadFromHuggingFace(ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::defaultVariant,
                        ModelNames::LSEEND::StepSize stepSize = ModelNames::LSEEND::defaultStep,
                        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                        platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all,
                        const DownloadUtils::ProgressHandler& progressHandler = {});

    // Loads the compiled model and reads the JSON under "config" in its creator-defined metadata.
    // Throws the load's error, LSEENDError::initializationFailed("No `config` found in model
    // metadata"), the JSON decoder's error, or initializationFailed for values that size no usable
    // model.
    LSEENDModel(const std::filesystem::path& modelURL, platform::ml::ComputeUnits computeUnits);

    const LSEENDMetadata& metadata() const { return metadata_; }
    const std::shared_ptr<platform::ml::Model>& model() const { return model_; }

    // One step: (chunkSize − warmupFrames) rows of maxSpeakers probabilities, frame-major, taken
    // from the rows warmupFrames … chunkSize − 1 of the probabilities. The next state is written
    // into the input's state arrays. Throws the prediction's error, or LSEENDError::inferenceFailed
    // for probabilities of an unusable layout.
    std::vector<float> predict(LSEENDInput& input) const;

  private:
    LSEENDMetadata metadata_;
    std::shared_ptr<platform::ml::Model> model_;
    mutable std::mutex lock_;
};

} // namespace murmelix
