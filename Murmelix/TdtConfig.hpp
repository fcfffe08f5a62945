#pragma once
// The settings of the token-and-duration greedy decoder.

#include <vector>

namespace murmelix {

struct TdtConfig {
    bool includeTokenDuration = true; // carried, not read by the decoder
    int maxSymbolsPerStep = 10;       // emissions at one frame before it is forced on; flush steps
    std::vector<int> durationBins{0, 1, 2, 3, 4}; // duration class -> encoder frames
    int blankId = 8192;                           // v3's blank; also a fresh state's first input
    int boundarySearchFrames = 20;                // start positions the chunk de-duplication tries
    int maxTokensPerChunk = 150;                  // tokens the main loop emits per chunk
    int consecutiveBlankLimit = 5;                // blanks in a row that end the last-chunk flush

    // The one preset (the values above), built once.
    static const TdtConfig& defaultConfig() {
        static const TdtConfig preset{};
        return preset;
    }

    bool operator==(const TdtConfig&) const = default;
};

} // namespace murmelix
