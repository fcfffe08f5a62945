/*
 * Adds up the seven stage times of one synthesis.
 */
#include "Murmelix/KokoroAneStageTimings.hpp"

namespace murmelix {

double KokoroAneStageTimings::totalMs() const {
    return albert + postAlbert + alignment + prosody + noise + vocoder + tail;
}

} // namespace murmelix
