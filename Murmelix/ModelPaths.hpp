#pragma once
// Where the streaming diarization pipeline's two models lie.

#include "platform/foundation/URL.hpp"

namespace murmelix {

struct ModelPaths {
    platform::foundation::URL segmentationPath;
    platform::foundation::URL embeddingPath;
};

} // namespace murmelix
