#include "Murmelix/MultiArrayReset.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Murmelix/ANEMemoryRows.hpp"

namespace murmelix {

namespace {

std::int32_t resetInt32Value(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace

void reset(platform::ml::MultiArray& array, double value) {
    switch (array.dataType()) {
    case platform::ml::MultiArrayDataType::float32:
        ANEMemoryRows::fillElements<float>(array, static_cast<float>(value));
        return;
    case platform::ml::MultiArrayDataType::int32:
        ANEMemoryRows::fillElements<std::int32_t>(array, resetInt32Value(value));
        return;
    case platform::ml::MultiArrayDataType::float16:
    case platform::ml::MultiArrayDataType::float64: return;
    }
}

} // namespace murmelix
