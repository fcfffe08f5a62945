#pragma once
// The joint's duration class as a number of encoder frames.

#include <vector>

namespace murmelix::TdtDurationMapping {

// durationBins[bin]; throws ASRError (processingFailed) "Duration bin index out of range: N".
int mapDurationBin(int bin, const std::vector<int>& durationBins);

} // namespace murmelix::TdtDurationMapping
