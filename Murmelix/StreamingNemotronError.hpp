#pragma once
// The error of asking for a Nemotron streaming engine while no maker of one is installed.

#include "Murmelix/Error.hpp"

namespace murmelix {

enum class StreamingNemotronErrorKind { unavailable };

class StreamingNemotronError : public KindedError<StreamingNemotronErrorKind> {
  public:
    // "Nemotron streaming is not available: no Nemotron engine is installed"
    static StreamingNemotronError unavailable();

  private:
    using KindedError::KindedError;
};

} // namespace murmelix
