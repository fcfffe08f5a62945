/*
 * Supplies the default settings for loading a model and builds the path of the folder where models
 * are stored.
 */
#include "Murmelix/MLModelConfigurationUtils.hpp"

#include "platform/foundation/FileLocations.hpp"

namespace murmelix::MLModelConfigurationUtils {

std::shared_ptr<platform::ml::ModelConfiguration>
defaultConfiguration(platform::ml::ComputeUnits computeUnits) {
    auto configuration = platform::ml::ModelConfiguration::make();
    configuration->setAllowLowPrecisionAccumulationOnGPU(true);
    configuration->setComputeUnits(computeUnits);
    return configuration;
}

// The repository's folder name must be relative, because appending an absolute path with /= would
// replace the store's root instead of extending it.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo) {
    std::filesystem::path folder =
        platform::foundation::FileLocations::applicationSupport() / "Murmelix" / "Models";
    // A folder name may name nested folders ("parakeet-eou-streaming/160ms").
    if (repo) folder /= folderName(*repo);
    return folder;
}

} // namespace murmelix::MLModelConfigurationUtils
