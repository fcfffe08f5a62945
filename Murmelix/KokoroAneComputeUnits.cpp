/*
 * Picks the hardware for seven model stages. Two values are spread over the stages in a fixed
 * pattern, and both the preset constructor and the named sets are built on that pattern, except
 * the default set, which spells out its seven values. Nothing here changes after construction.
 */
#include "Murmelix/KokoroAneComputeUnits.hpp"

namespace murmelix {

namespace {

using KokoroUnits = platform::ml::ComputeUnits;

// The arguments go by stage position: first lands on albert, postAlbert, alignment and vocoder,
// second on prosody, noise and tail. Reordering the constructor's parameters would silently shift
// these, since all seven share one type.
KokoroAneComputeUnits kokoroByTwoValues(KokoroUnits first, KokoroUnits second) {
    return KokoroAneComputeUnits(first, first, first, second, second, first, second);
}

KokoroAneComputeUnits kokoroPresetUnits(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::standard:
        return kokoroByTwoValues(KokoroUnits::cpuAndNeuralEngine, KokoroUnits::all);
    case TtsComputeUnitPreset::allNeuralEngine:
        return kokoroByTwoValues(KokoroUnits::cpuAndNeuralEngine, KokoroUnits::cpuAndNeuralEngine);
    case TtsComputeUnitPreset::cpuAndGpu:
        return kokoroByTwoValues(KokoroUnits::cpuAndGPU, KokoroUnits::cpuAndGPU);
    // Leaves the switch for the return below, which also catches a value outside the enumerators,
    // so an unknown preset runs on the CPU alone.
    case TtsComputeUnitPreset::cpuOnly: break;
    }
    return kokoroByTwoValues(KokoroUnits::cpuOnly, KokoroUnits::cpuOnly);
}

} // namespace

KokoroAneComputeUnits::KokoroAneComputeUnits(Units albert_, Units postAlbert_, Units alignment_,
                                             Units prosody_, Units noise_, Units vocoder_, Units tail_)
    : albert(albert_), postAlbert(postAlbert_), alignment(alignment_), prosody(prosody_), noise(noise_),
      vocoder(vocoder_), tail(tail_) {}

KokoroAneComputeUnits::KokoroAneComputeUnits(TtsComputeUnitPreset preset)
    : KokoroAneComputeUnits(kokoroPresetUnits(preset)) {}

const KokoroAneComputeUnits& KokoroAneComputeUnits::defaultUnits() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. These values must match what the standard preset yields.
    static const KokoroAneComputeUnits preset(Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine,
                                              Units::cpuAndNeuralEngine, Units::all, Units::all,
                                              Units::cpuAndNeuralEngine, Units::all);
    return preset;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::allAne() {
    static const KokoroAneComputeUnits preset =
        kokoroByTwoValues(Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine);
    return preset;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::cpuAndGpu() {
    static const KokoroAneComputeUnits preset = kokoroByTwoValues(Units::cpuAndGPU, Units::cpuAndGPU);
    return preset;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::cpuOnly() {
    static const KokoroAneComputeUnits preset = kokoroByTwoValues(Units::cpuOnly, Units::cpuOnly);
    return preset;
}

} // namespace murmelix
