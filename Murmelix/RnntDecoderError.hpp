#pragma once
// The error of the end-of-utterance RNN-T decoder: a model output it needs was not there.

#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class RnntDecoderErrorKind { missingOutput };

class RnntDecoderError : public KindedError<RnntDecoderErrorKind> {
  public:
    // "RNNT decoder missing expected output: " + name
    static RnntDecoderError missingOutput(const std::string& name);

    const std::string& outputName() const { return outputName_; }
    std::string errorDescription() const { return description(); }

  private:
    RnntDecoderError(RnntDecoderErrorKind kind, std::string outputName);
    std::string outputName_;
};

} // namespace murmelix
