#pragma once
// The decoder for the v2 model set: the same decoding with the blank id 1024.

#include "Murmelix/ASRConfig.hpp"

namespace murmelix {

struct TdtDecoderV2 {
    // Keeps the configuration when its blank id is 1024, else a copy with only the blank id replaced
    // (made through ASRConfig's constructor).
    explicit TdtDecoderV2(const ASRConfig& config);

    ASRConfig config;
};

} // namespace murmelix
