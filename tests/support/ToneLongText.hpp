#pragma once
// A minute of tone speech for the long-audio tests and benchmarks, and the recogniser configuration
// they run it with (the application's: no mel context, chunks at quiet points).

#include <cstdint>
#include <string>

#include "Murmelix/ASRConfig.hpp"

namespace quorvel::test {

inline const char* const toneMinuteText =
    "a long recording goes through the recogniser in chunks of fifteen seconds. each chunk overlaps "
    "the next by two seconds, so words near a boundary are heard twice. the merge keeps one copy of "
    "them. workers decode chunks at the same time, and the results are joined in order. is it the "
    "same? yes.";

// The minute `minutes` times over: the same words recur in many overlaps.
inline std::string toneMinutesText(int minutes) {
    std::string text = toneMinuteText;
    for (int i = 1; i < minutes; ++i) text += std::string(" ") + toneMinuteText;
    return text;
}

inline murmelix::ASRConfig longAudioConfig(std::int64_t workers, bool melChunkContext = false) {
    const murmelix::ASRConfig& preset = murmelix::ASRConfig::defaultConfig();
    return murmelix::ASRConfig(preset.sampleRate, preset.tdtConfig, preset.encoderHiddenSize, workers, true,
                               preset.streamingThreshold, melChunkContext, false);
}

} // namespace quorvel::test
