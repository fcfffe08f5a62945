/*
 * Builds the decoder's missing-output error, with the output's name both in the message and on its
 * own.
 */
#include "Murmelix/RnntDecoderError.hpp"

#include <utility>

namespace murmelix {

// The base class is initialised first, so the message is built before outputName is moved from.
RnntDecoderError::RnntDecoderError(RnntDecoderErrorKind kind, std::string outputName)
    : KindedError(kind, "RNNT decoder missing expected output: " + outputName),
      outputName_(std::move(outputName)) {}

RnntDecoderError RnntDecoderError::missingOutput(const std::string& name) {
    return RnntDecoderError(RnntDecoderErrorKind::missingOutput, name);
}

} // namespace murmelix
