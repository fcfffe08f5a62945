#pragma once
// The zero-filled state arrays of a cache-aware streaming encoder, and picking the updated ones out
// of a model output by name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix::EncoderCacheManager {

struct CacheConfig {
    std::vector<std::int64_t> channelShape; // float32
    std::vector<std::int64_t> timeShape;    // float32
    std::vector<std::int64_t> lenShape;     // int32
};

struct Caches {
    std::shared_ptr<platform::ml::MultiArray> channel;
    std::shared_ptr<platform::ml::MultiArray> time;
    std::shared_ptr<platform::ml::MultiArray> len;
};

// A new array of the shape and type, every element 0. Throws the allocation's error.
std::shared_ptr<platform::ml::MultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                          platform::ml::MultiArrayDataType dataType);

// Three new zero arrays: float32 channel, float32 time, int32 length, made in that order.
Caches createInitialCaches(const CacheConfig& config);

// Each entry is the named feature's multi-array, or null when absent or not a multi-array.
Caches extractCachesFromOutput(const platform::ml::FeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey);

} // namespace murmelix::EncoderCacheManager
