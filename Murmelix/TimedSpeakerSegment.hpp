#pragma once
// One speaker turn of a diarization result. Times are 32-bit seconds from the start of the audio.

#include <string>
#include <vector>

#include "platform/foundation/UUID.hpp"

namespace murmelix {

struct TimedSpeakerSegment {
    platform::foundation::UUID id;
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
    float qualityScore = 0;

    // A new random identifier each, so equal arguments still give distinct segments.
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    // Negative when the end lies before the start.
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }

    friend bool operator==(const TimedSpeakerSegment&, const TimedSpeakerSegment&) = default;
};

} // namespace murmelix
