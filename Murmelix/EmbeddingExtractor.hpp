#pragma once
// The streaming diarization pipeline's embedding stage; so far only its logger. Its operations are
// not built yet.

#include "Murmelix/AppLogger.hpp"

namespace murmelix {

class EmbeddingExtractor {
  public:
    EmbeddingExtractor() = default;

    const AppLogger& logger() const { return logger_; }

  private:
    AppLogger logger_{"EmbeddingExtractor"};
};

} // namespace murmelix
