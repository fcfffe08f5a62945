#pragma once
// A streaming recogniser that can tell more than its transcript.

#include <string>
#include <vector>

namespace murmelix {

class StreamingAsrRawTokenProvider {
  public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // The raw vocabulary piece of every token.
    virtual std::vector<std::string> getRawTokenStrings() = 0;
};

} // namespace murmelix
