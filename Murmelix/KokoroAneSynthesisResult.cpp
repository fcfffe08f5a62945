/*
 * Derives playing time from sample count: 36000 samples at 24000 give 1.5.
 */
#include "Murmelix/KokoroAneSynthesisResult.hpp"

namespace murmelix {

double KokoroAneSynthesisResult::durationSeconds() const {
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

} // namespace murmelix
