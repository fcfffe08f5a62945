#pragma once
// The voice-activity manager's settings, fixed when the manager is made.

#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

struct VadConfig {
    // A chunk is voice when its probability is at or above this.
    float defaultThreshold = 0.85f;
    // Settable; nothing reads it.
    bool debugMode = false;
    platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::cpuAndNeuralEngine;

    static const VadConfig& defaultConfig();

    friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

} // namespace murmelix
