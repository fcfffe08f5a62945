/*
 * Fills a multi-array in place, converting the value to the array's element type before
 * ANEMemoryRows writes it.
 */
#include "Murmelix/MultiArrayReset.hpp"

#include <cstdint>

#include "Murmelix/ANEMemoryRows.hpp"

namespace murmelix {

void reset(platform::ml::MultiArray& array, double value) {
    switch (array.dataType()) {
    case platform::ml::MultiArrayDataType::float32:
        ANEMemoryRows::fillElements<float>(array, static_cast<float>(value));
        return;
    // The saturating conversion matters because a plain cast of an out-of-range double to a 32-bit
    // integer is undefined behaviour.
    case platform::ml::MultiArrayDataType::int32:
        ANEMemoryRows::fillElements<std::int32_t>(array, platform::ml::saturatedInt32(value));
        return;
    case platform::ml::MultiArrayDataType::float16:
    case platform::ml::MultiArrayDataType::float64: return;
    }
}

} // namespace murmelix
