/*
 * Turns a duration class into encoder frames by table lookup: with bins {0, 1, 2}, bin 2 gives 2
 * and bin 3 throws.
 */
#include "Murmelix/TdtDurationMapping.hpp"

#include <string>

#include "Murmelix/ASRError.hpp"

namespace murmelix::TdtDurationMapping {

int mapDurationBin(int bin, const std::vector<int>& durationBins) {
    if (bin < 0 || static_cast<std::size_t>(bin) >= durationBins.size())
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(bin));
    return durationBins[static_cast<std::size_t>(bin)];
}

} // namespace murmelix::TdtDurationMapping
