#pragma once
// The encoder-decoder recogniser's front end as the tone encoder-decoder set hears through it (the
// recogniser's fixed settings with the set's window, power, guard and epsilon), and as converted
// models are fed.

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

// The usual settings of converted models: a 400-sample window, power 2, a 2^-24 guard, 1e-5.
inline murmelix::CohereMelSpectrogram::Config convertedEncoderDecoderFrontEnd() {
    namespace spec = murmelix::CohereAsrConfig::MelSpec;
    return {murmelix::CohereAsrConfig::sampleRate,
            400,
            spec::hopLength,
            spec::nMels,
            spec::fMin,
            spec::fMax,
            spec::preemphasis,
            2.0f,
            0x1p-24f,
            1e-5f};
}

} // namespace quorvel::tools
