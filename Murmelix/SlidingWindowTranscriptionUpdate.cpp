/*
 * Copies the token strings out of the timings into a new vector; without timings it is empty.
 */
#include "Murmelix/SlidingWindowTranscriptionUpdate.hpp"

namespace murmelix {

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> out;
    out.reserve(tokenTimings.size());
    for (const auto& timing : tokenTimings) out.push_back(timing.token);
    return out;
}

} // namespace murmelix
