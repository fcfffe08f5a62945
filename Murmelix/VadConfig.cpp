/*
 * Hands out one shared preset built from the struct's own member defaults.
 */
#include "Murmelix/VadConfig.hpp"

namespace murmelix {

const VadConfig& VadConfig::defaultConfig() {
    static const VadConfig preset{};
    return preset;
}

} // namespace murmelix
