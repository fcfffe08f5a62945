#include "calls/AudioChunk.hpp"

#include "calls/AudioImportPolicy.hpp"

namespace quorvel {

double AudioChunk::seconds() const {
    return static_cast<double>(samples.size()) / static_cast<double>(AudioImportPolicy::sampleRate);
}

} // namespace quorvel
