#pragma once
// The package's default model configuration and the root of its local model store.

#include <filesystem>
#include <memory>
#include <optional>

#include "Murmelix/Repo.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix::MLModelConfigurationUtils {

// A new configuration with low-precision accumulation on the GPU allowed and the compute units.
std::shared_ptr<platform::ml::ModelConfiguration>
defaultConfiguration(platform::ml::ComputeUnits computeUnits);

// Application Support + "Murmelix/Models", + the repository's folder when one is given. Nothing is
// created for it.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

} // namespace murmelix::MLModelConfigurationUtils
