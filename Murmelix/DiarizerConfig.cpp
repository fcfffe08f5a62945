/*
 * Builds the preset once, on first use, and shares it read-only.
 */
#include "Murmelix/DiarizerConfig.hpp"

namespace murmelix {

const DiarizerConfig& DiarizerConfig::defaultConfig() {
    static const DiarizerConfig preset{};
    return preset;
}

} // namespace murmelix
