#pragma once
// The encoder-decoder recogniser's front end as the tone encoder-decoder set hears through it: the
// recogniser's fixed settings with the set's window, power, guard and epsilon.

#include "Murmelix/CohereAsrConfig.hpp"
#include "Murmelix/CohereMelSpectrogram.hpp"
#include "platform/sim/ToneEncoderDecoderModels.hpp"

namespace quorvel::tools {

inline murmelix::CohereMelSpectrogram::Config toneEncoderDecoderFrontEnd() {
    namespace spec = murmelix::CohereAsrConfig::MelSpec;
    return {murmelix::CohereAsrConfig::sampleRate,
            platform::sim::toneEncoderDecoderWinLength,
            spec::hopLength,
            spec::nMels,
            spec::fMin,
            spec::fMax,
            spec::preemphasis,
            platform::sim::toneEncoderDecoderMagPower,
            platform::sim::toneEncoderDecoderLogZeroGuard,
            platform::sim::toneEncoderDecoderCmvnEpsilon};
}

} // namespace quorvel::tools
