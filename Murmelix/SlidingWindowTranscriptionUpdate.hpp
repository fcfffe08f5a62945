#pragma once
// One decoded window of the sliding-window recogniser as its listener receives it: the window's own
// text (not the whole transcript), whether it was confirmed, and its tokens.

#include <string>
#include <vector>

#include "Murmelix/TokenTiming.hpp"

namespace murmelix {

struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    double timestamp = 0;      // when it was published, seconds since 2001
    std::vector<int> tokenIds; // after the duplicate removal
    std::vector<TokenTiming> tokenTimings;

    // The token strings of the timings, in order.
    std::vector<std::string> tokens() const;

    friend bool operator==(const SlidingWindowTranscriptionUpdate&,
                           const SlidingWindowTranscriptionUpdate&) = default;
};

} // namespace murmelix
