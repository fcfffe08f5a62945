/*
 * Builds a speaker turn from its parts without checking them, so an end before the start is kept
 * as given.
 */
#include "Murmelix/TimedSpeakerSegment.hpp"

#include <utility>

namespace murmelix {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speaker, std::vector<float> speakerEmbedding,
                                         float start, float end, float quality)
    : speakerId(std::move(speaker)), embedding(std::move(speakerEmbedding)), startTimeSeconds(start),
      endTimeSeconds(end), qualityScore(quality) {}

} // namespace murmelix
