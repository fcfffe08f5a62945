#pragma once
// The streaming diarization pipeline's owner: its logger, its models once loaded, its segmentation
// stage and a memory optimizer of its own. Its operations are not built yet.

#include <memory>
#include <optional>

#include "Murmelix/ANEMemoryOptimizer.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/DiarizerModels.hpp"
#include "Murmelix/SegmentationProcessor.hpp"

namespace murmelix {

class DiarizerManager {
  public:
    DiarizerManager();
    DiarizerManager(const DiarizerManager&) = delete;
    DiarizerManager& operator=(const DiarizerManager&) = delete;

    const AppLogger& logger() const { return logger_; }
    // None until models are loaded.
    const std::optional<DiarizerModels>& models() const { return models_; }
    const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const { return memoryOptimizer_; }

  private:
    AppLogger logger_{"Diarizer"};
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

} // namespace murmelix
