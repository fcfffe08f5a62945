#include "Murmelix/MLArrayCache.hpp"

#include <algorithm>

#include "Murmelix/ANEMemoryRows.hpp"
#include "Murmelix/ANEMemoryUtils.hpp"
#include "platform/context/ProcessContext.hpp"

namespace murmelix {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Mixes one value into the running hash (the 64-bit golden-ratio combine).
void feedCacheHash(std::size_t& seed, std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    seed ^= static_cast<std::size_t>(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Arrays per pair when the pool is filled ahead of time for `pairs` pairs.
std::size_t prewarmCountPerPair(std::size_t pairs) {
    if (pairs == 1) return 5;
    if (pairs > static_cast<std::size_t>(MLArrayCache::maxCacheSize)) return 0;
    return std::min<std::size_t>(5, static_cast<std::size_t>(MLArrayCache::maxCacheSize) / pairs);
}

} // namespace

std::size_t MLArrayCache::CacheKey::Hash::operator()(const CacheKey& key) const {
    std::size_t seed = 0;
    feedCacheHash(seed, key.shape.size());
    for (std::int64_t d : key.shape) feedCacheHash(seed, static_cast<std::uint64_t>(d));
    feedCacheHash(seed, static_cast<std::uint64_t>(platform::ml::rawValue(key.dataType)));
    return seed;
}

std::shared_ptr<MultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                   MultiArrayDataType dataType) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(CacheKey{shape, dataType});
    if (it != cache_.end() && !it->second.empty()) {
        // Zero-filled when it was made or given back; an emptied list keeps its key.
        std::shared_ptr<MultiArray> array = std::move(it->second.back());
        it->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MultiArray> array) {
    if (!array) return;
    std::lock_guard<std::mutex> lock(mutex_);
    CacheKey key{array->shape(), array->dataType()};
    // Shared out among the keys held now (an empty pool counts as one key).
    const std::size_t limit =
        static_cast<std::size_t>(maxCacheSize) / std::max<std::size_t>(1, cache_.size());
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second.size() >= limit) return;
    // Every element through the strides: a padded array's last rows too.
    ANEMemoryRows::zeroElements(*array);
    if (it == cache_.end())
        it = cache_.emplace(std::move(key), std::vector<std::shared_ptr<MultiArray>>{}).first;
    it->second.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<ShapeRequest>& shapes) {
    if (shapes.empty()) return;
    const std::size_t perPair = prewarmCountPerPair(shapes.size());
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<std::shared_ptr<MultiArray>> arrays;
        try {
            arrays.reserve(perPair);
            for (std::size_t i = 0; i < perPair; ++i)
                arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const std::exception&) {
            // A pair that cannot be made keeps what it had.
            continue;
        }
        cache_.insert_or_assign(CacheKey{shape, dataType}, std::move(arrays));
    }
}

void MLArrayCache::clear() {
    std::unordered_map<CacheKey, std::vector<std::shared_ptr<MultiArray>>, CacheKey::Hash> released;
    std::lock_guard<std::mutex> lock(mutex_);
    released.swap(cache_);
}

std::optional<std::size_t> MLArrayCache::pooledCount(const CacheKey& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    return it->second.size();
}

std::size_t MLArrayCache::keyCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.size();
}

MLArrayCache& sharedMLArrayCache() { return platform::ProcessContext::current().get<MLArrayCache>(); }

} // namespace murmelix
