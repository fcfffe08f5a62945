#pragma once
// Aligned arrays for one component: made on demand, kept in a pool by name so that per-chunk
// inference reuses them, filled from float samples and viewed without a copy. The pool may be used
// from several threads; the arrays it hands out are not guarded.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class ANEMemoryOptimizer {
  public:
    static constexpr std::int64_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    // An aligned, zero-filled array; every failure is DiarizerError (memoryAllocationFailed).
    std::shared_ptr<platform::ml::MultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                 platform::ml::MultiArrayDataType dataType);

    // The array pooled under the key, as its last user left it; a fresh zero-filled one when the key
    // holds none or one of another shape or data type. A failed allocation leaves the pool as it was.
    std::shared_ptr<platform::ml::MultiArray> getPooledBuffer(const std::string& key,
                                                              const std::vector<std::int64_t>& shape,
                                                              platform::ml::MultiArrayDataType dataType);
    // Puts a fresh zero-filled array under the key, replacing any.
    void initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                platform::ml::MultiArrayDataType dataType);
    // Empties the pool; arrays already handed out stay valid for their holders.
    void clearBufferPool();

    // For tests of callers' allocation failure paths: after the next `after` calls of
    // createAlignedArray succeed, the `count` following ones fail as a failed allocation does.
    // 0 clears it.
    void failAllocations(int count, int after = 0);

    // Copies the samples into the elements of a float32 array from logical position `offset` on (as
    // many as fit), through its strides; with `pad` the elements after them become 0. A destination
    // of another data type is left alone. An offset outside [0, count] throws ANEMemoryError
    // (invalidShape) and nothing is written.
    void optimizedCopy(std::span<const float> source, platform::ml::MultiArray& destination,
                       std::int64_t offset, bool pad);

    // A view of `shape` (aligned strides) into the source's memory from element `offset` on; it does
    // not own the memory and must not outlive the source. Throws DiarizerError (invalidArrayBounds)
    // for a negative offset, a source with a negative stride or a view that would reach past the
    // source's storage.
    std::shared_ptr<platform::ml::MultiArray>
    createZeroCopyView(const std::shared_ptr<platform::ml::MultiArray>& source,
                       const std::vector<std::int64_t>& shape, std::int64_t offset);

  private:
    bool takeScriptedFailure();

    std::mutex failureLock_;
    int allocationsBeforeFailure_ = 0;
    int failingAllocations_ = 0;
    std::mutex bufferLock_;
    std::map<std::string, std::shared_ptr<platform::ml::MultiArray>> bufferPool_;
};

} // namespace murmelix
