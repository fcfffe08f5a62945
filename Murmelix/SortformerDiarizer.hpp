#pragma once
// The streaming Sortformer diarizer's stored state: its logger, the models (absent until loaded)
// and its own mel front end for audio that streams in (the same settings as the feature loader's).
// Its operations (loading, streaming, the model step and the state update) are not built yet; asked
// to work before a model is loaded it is to answer SortformerError::notInitialized.

#include <optional>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AudioMelSpectrogram.hpp"
#include "Murmelix/SortformerModels.hpp"

namespace murmelix {

class SortformerDiarizer {
  public:
    SortformerDiarizer();

    const AppLogger& logger() const { return logger_; }
    const std::optional<SortformerModels>& models() const { return models_; }
    const AudioMelSpectrogram& melSpectrogram() const { return melSpectrogram_; }

  private:
    AppLogger logger_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
};

} // namespace murmelix
