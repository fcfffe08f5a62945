#pragma once
// The WAV writer's errors: input its 32-bit header fields cannot describe.

#include <cstddef>
#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class AudioWAVErrorKind {
    tooManySamples,
    invalidSampleRate,
};

class AudioWAVError : public KindedError<AudioWAVErrorKind> {
  public:
    // "Too many samples for a WAV file: N (at most M)", M being the writer's limit
    // (AudioWAV::maxSampleCount).
    static AudioWAVError tooManySamples(std::size_t count, std::size_t maxCount);
    // "Sample rate not representable in a WAV file: R Hz"
    static AudioWAVError invalidSampleRate(double sampleRate);

  private:
    AudioWAVError(AudioWAVErrorKind kind, const std::string& description);
};

} // namespace murmelix
