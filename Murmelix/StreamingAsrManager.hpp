#pragma once
// What every streaming recogniser offers its callers. Implementations serialise their operations
// (one at a time, callers block), as the recognisers are actors.

#include <functional>
#include <string>

#include "platform/audio/PCMBuffer.hpp"

namespace murmelix {

// Receives the whole transcript so far.
using StreamingTranscriptCallback = std::function<void(const std::string&)>;

class StreamingAsrManager {
  public:
    virtual ~StreamingAsrManager() = default;

    // A human-readable model name.
    virtual std::string displayName() const = 0;
    // Makes the recogniser ready with its default models, fetching them when needed.
    virtual void loadModels() = 0;
    // Converts and buffers audio without decoding.
    virtual void appendAudio(const platform::audio::PCMBuffer& buffer) = 0;
    // Decodes every complete chunk in the buffer.
    virtual void processBufferedAudio() = 0;
    // Decodes what is left and returns the final transcript.
    virtual std::string finish() = 0;
    // Forgets the current stream so that a new one can start.
    virtual void reset() = 0;
    // Releases the models and all state.
    virtual void cleanup() = 0;
    virtual void setPartialTranscriptCallback(StreamingTranscriptCallback callback) = 0;
    // The transcript so far.
    virtual std::string getPartialTranscript() = 0;
};

} // namespace murmelix
