#pragma once
// The streaming diarization pipeline's two loaded models.

#include <memory>

#include "platform/ml/Model.hpp"

namespace murmelix {

struct DiarizerModels {
    std::shared_ptr<platform::ml::Model> segmentationModel;
    std::shared_ptr<platform::ml::Model> embeddingModel;
};

} // namespace murmelix
