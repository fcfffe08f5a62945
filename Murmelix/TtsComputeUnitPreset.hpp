#pragma once
// The package's compute-unit presets for the speech-synthesis voices; each voice maps a preset to
// the compute units of its own models.

#include <array>

namespace murmelix {

enum class TtsComputeUnitPreset { standard, allNeuralEngine, cpuAndGpu, cpuOnly };

namespace TtsComputeUnitPresets {
inline constexpr std::array<TtsComputeUnitPreset, 4> allCases = {
    TtsComputeUnitPreset::standard, TtsComputeUnitPreset::allNeuralEngine, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly};
}

} // namespace murmelix
