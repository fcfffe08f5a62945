/*
 * Pairs each error kind with a message built from the rejected value; the kind-and-text
 * constructor is private, so callers go through the factories and cannot combine a kind with a
 * text that does not match.
 */
#include "Murmelix/AudioWAVError.hpp"

#include <fmt/format.h>

namespace murmelix {

AudioWAVError::AudioWAVError(AudioWAVErrorKind kind, const std::string& description)
    : KindedError(kind, description) {}

AudioWAVError AudioWAVError::tooManySamples(std::size_t count, std::size_t maxCount) {
    return AudioWAVError(AudioWAVErrorKind::tooManySamples,
                         fmt::format("Too many samples for a WAV file: {} (at most {})", count, maxCount));
}

AudioWAVError AudioWAVError::invalidSampleRate(double sampleRate) {
    return AudioWAVError(AudioWAVErrorKind::invalidSampleRate,
                         fmt::format("Sample rate not representable in a WAV file: {} Hz", sampleRate));
}

} // namespace murmelix
