/*
 * Supplies the channel, time and length arrays that make up a Caches value, either zeroed from
 * configured shapes for a start or read from an output under the caller's three keys. Both ways
 * fill the same three fields, so the code using them need not know which was taken.
 */
#include "Murmelix/EncoderCacheManager.hpp"

#include "Murmelix/MultiArrayReset.hpp"

namespace murmelix::EncoderCacheManager {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

std::shared_ptr<MultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                            MultiArrayDataType dataType) {
    auto array = MultiArray::make(shape, dataType);
    // Zeroed explicitly, so the result does not depend on what make() leaves in it.
    reset(*array, 0);
    return array;
}

Caches createInitialCaches(const CacheConfig& config) {
    // Made one after the other: when a later one cannot be made, the earlier ones go with the throw.
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, MultiArrayDataType::float32);
    caches.time = createZeroArray(config.timeShape, MultiArrayDataType::float32);
    caches.len = createZeroArray(config.lenShape, MultiArrayDataType::int32);
    return caches;
}

Caches extractCachesFromOutput(const platform::ml::FeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey) {
    return Caches{output.multiArray(channelKey), output.multiArray(timeKey), output.multiArray(lenKey)};
}

} // namespace murmelix::EncoderCacheManager
