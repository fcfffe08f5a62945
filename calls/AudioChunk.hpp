#pragma once
// One piece of a long recording as it goes to the recognisers: its 16 kHz mono audio, where it starts
// in the stream and how much silence was dropped before it.

#include <vector>

namespace quorvel {

struct AudioChunk {
    std::vector<float> samples;
    double startSeconds = 0;
    double gapBefore = 0;

    double seconds() const;

    bool operator==(const AudioChunk&) const = default;
};

} // namespace quorvel
