#pragma once
// A streaming recogniser that can tell more than its transcript.

#include <vector>

namespace murmelix {

class StreamingAsrTokenTimestampProvider {
  public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // The time of every token in milliseconds.
    virtual std::vector<int> getTokenTimestampsMs() = 0;
};

} // namespace murmelix
