#pragma once
// A streaming recogniser that can tell more than its transcript.

#include <vector>

namespace murmelix {

class StreamingAsrEouProvider {
  public:
    virtual ~StreamingAsrEouProvider() = default;
    // The times of the confirmed ends of utterance in milliseconds.
    virtual std::vector<int> getEouTimestampsMs() = 0;
};

} // namespace murmelix
