/*
 * Gives compute units their printable names and copies a configuration setting by setting into an
 * independent object.
 */
#include "platform/ml/ModelConfiguration.hpp"

namespace platform::ml {

std::optional<std::string_view> name(ComputeUnits units) {
    switch (units) {
    case ComputeUnits::cpuOnly: return "cpuOnly";
    case ComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case ComputeUnits::all: return "all";
    case ComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached by raw values outside the enumerators, such as 7.
    return std::nullopt;
}

// The two settings are read separately, so a concurrent writer can leave the copy with one old and
// one new value.
std::shared_ptr<ModelConfiguration> ModelConfiguration::copy() const {
    auto other = make();
    other->setComputeUnits(computeUnits());
    other->setAllowLowPrecisionAccumulationOnGPU(allowLowPrecisionAccumulationOnGPU());
    return other;
}

} // namespace platform::ml
