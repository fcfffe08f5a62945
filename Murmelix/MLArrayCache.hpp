#pragma once
// A pool of zero-filled aligned multi-arrays keyed by shape and data type, so that a recogniser
// building the same inputs for every window reuses them instead of allocating. One operation at a
// time; an array handed out belongs to its caller alone until it is given back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class MLArrayCache {
  public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        platform::ml::MultiArrayDataType dataType;

        bool operator==(const CacheKey&) const = default;
        // The number of dimensions, each dimension in order, then the data type's raw value.
        struct Hash {
            std::size_t operator()(const CacheKey& key) const;
        };
    };
    using ShapeRequest = std::pair<std::vector<std::int64_t>, platform::ml::MultiArrayDataType>;

    // The total number of arrays the pool aims to keep across all keys.
    static constexpr int maxCacheSize = 100;

    MLArrayCache() = default;
    MLArrayCache(const MLArrayCache&) = delete;
    MLArrayCache& operator=(const MLArrayCache&) = delete;

    // The array last given back for the shape and type, or a new aligned zero-filled one (not
    // entered into the pool). Throws the allocation's error.
    std::shared_ptr<platform::ml::MultiArray> getArray(const std::vector<std::int64_t>& shape,
                                                       platform::ml::MultiArrayDataType dataType);
    // Zero-fills the array and keeps it while its key holds fewer than maxCacheSize / (keys held)
    // arrays; otherwise it is dropped. The caller must not use it afterwards.
    void returnArray(std::shared_ptr<platform::ml::MultiArray> array);
    // Replaces each pair's list by freshly made arrays: 5 for a single pair, else
    // min(5, maxCacheSize / pairs). A pair whose arrays cannot be made keeps its list.
    void prewarm(const std::vector<ShapeRequest>& shapes);
    // Empties the pool, every list and every key.
    void clear();

    // The arrays pooled under a key; none when the pool has no entry for it.
    std::optional<std::size_t> pooledCount(const CacheKey& key) const;
    // The keys the pool holds, emptied lists included.
    std::size_t keyCount() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<std::shared_ptr<platform::ml::MultiArray>>, CacheKey::Hash>
        cache_;
};

// The process's one cache.
MLArrayCache& sharedMLArrayCache();

} // namespace murmelix
