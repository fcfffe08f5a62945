#pragma once
// The compute units of each of the Kokoro voice's seven stages, in stage order.

#include "Murmelix/TtsComputeUnitPreset.hpp"
#include "platform/ml/ModelConfiguration.hpp"

namespace murmelix {

struct KokoroAneComputeUnits {
    using Units = platform::ml::ComputeUnits;

    Units albert;
    Units postAlbert;
    Units alignment;
    Units prosody;
    Units noise;
    Units vocoder;
    Units tail;

    // The Neural Engine for the attention and vocoder stages, every unit for prosody, noise and tail.
    static const KokoroAneComputeUnits& defaultUnits();
    static const KokoroAneComputeUnits& allAne();
    static const KokoroAneComputeUnits& cpuAndGpu();
    static const KokoroAneComputeUnits& cpuOnly();

    // One value for albert, postAlbert, alignment and vocoder, another for prosody, noise and tail:
    // standard gives defaultUnits(), each other preset the preset of its name.
    explicit KokoroAneComputeUnits(TtsComputeUnitPreset preset);
    KokoroAneComputeUnits(Units albert, Units postAlbert, Units alignment, Units prosody, Units noise,
                          Units vocoder, Units tail);

    bool operator==(const KokoroAneComputeUnits&) const = default;
};

} // namespace murmelix
