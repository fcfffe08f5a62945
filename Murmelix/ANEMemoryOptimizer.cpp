/*
 * Creates, pools, fills and views aligned arrays on top of ANEMemoryUtils, turning allocation
 * errors into DiarizerError. Pool requests go through createAlignedArray, so a scripted failure
 * reaches them as well. The pool and the failure counters have separate locks, taken in the order
 * bufferLock_, then failureLock_. Copies walk the destination by logical position, so padding
 * between rows is skipped.
 */
#include "Murmelix/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

#include "Murmelix/ANEMemoryRows.hpp"
#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/DiarizerError.hpp"

namespace murmelix {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

std::shared_ptr<MultiArray> ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                   MultiArrayDataType dataType) {
    // The script is consulted before any memory is requested, so each call uses up one step of it
    // whether or not the real allocation would succeed.
    if (takeScriptedFailure()) throw DiarizerError::memoryAllocationFailed();
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (...) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

// With count 2 and after 3, calls 1 to 3 go on to allocate, calls 4 and 5 throw, and call 6
// allocates again. A new script replaces the old one, and a count of 0 or less also drops the
// calls to skip.
void ANEMemoryOptimizer::failAllocations(int count, int after) {
    std::lock_guard<std::mutex> lock(failureLock_);
    failingAllocations_ = std::max(count, 0);
    allocationsBeforeFailure_ = failingAllocations_ > 0 ? std::max(after, 0) : 0;
}

bool ANEMemoryOptimizer::takeScriptedFailure() {
    std::lock_guard<std::mutex> lock(failureLock_);
    if (failingAllocations_ == 0) return false;
    if (allocationsBeforeFailure_ > 0) {
        --allocationsBeforeFailure_;
        return false;
    }
    --failingAllocations_;
    return true;
}

std::shared_ptr<MultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                const std::vector<std::int64_t>& shape,
                                                                MultiArrayDataType dataType) {
    // The lock is held through the allocation, so two threads asking for the same new key get the
    // same array.
    std::lock_guard<std::mutex> lock(bufferLock_);
    auto it = bufferPool_.find(key);
    if (it != bufferPool_.end() && it->second->shape() == shape && it->second->dataType() == dataType)
        return it->second;
    // The allocation comes before the map is touched, so a throw leaves the previous entry in
    // place.
    auto array = createAlignedArray(shape, dataType);
    bufferPool_[key] = array;
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key,
                                                const std::vector<std::int64_t>& shape,
                                                MultiArrayDataType dataType) {
    std::lock_guard<std::mutex> lock(bufferLock_);
    // The right side of an assignment is evaluated first, so a failed allocation does not leave a
    // null entry under the key, which getPooledBuffer would dereference.
    bufferPool_[key] = createAlignedArray(shape, dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
    // Declared outside the locked block, so arrays whose last owner is the pool are freed after
    // the lock is released.
    std::map<std::string, std::shared_ptr<MultiArray>> released;
    {
        std::lock_guard<std::mutex> lock(bufferLock_);
        released.swap(bufferPool_);
    }
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MultiArray& destination,
                                       std::int64_t offset, bool pad) {
    if (destination.dataType() != MultiArrayDataType::float32) return;
    const std::int64_t count = destination.count();
    if (offset < 0 || offset > count)
        throw ANEMemoryUtils::ANEMemoryError::invalidShape("optimizedCopy: offset " + std::to_string(offset) +
                                                           " is outside the destination of " +
                                                           std::to_string(count) + " elements");
    // With 10 elements, offset 8 and 5 samples, only 2 are copied; the rest of the source is
    // ignored.
    const std::int64_t n = std::min(count - offset, static_cast<std::int64_t>(source.size()));
    auto* data = static_cast<float*>(destination.dataPointer());
    const std::int64_t inner = destination.strides().back();
    ANEMemoryRows::forEachRun(
        destination, offset, offset + n, [&](std::int64_t at, std::int64_t length, std::int64_t logical) {
            // `logical` counts from the start of the array, so subtracting the offset gives the
            // index into the source.
            const float* from = source.data() + (logical - offset);
            if (inner == 1) {
                // memcpy requires that the source samples do not overlap the destination's memory.
                std::memcpy(data + at, from, static_cast<std::size_t>(length) * sizeof(float));
            } else {
                for (std::int64_t i = 0; i < length; ++i) data[at + i * inner] = from[i];
            }
        });
    if (!pad) return;
    // Elements before `offset` keep their values. When the samples reach the end, this range is
    // empty and nothing is visited.
    ANEMemoryRows::forEachRun(destination, offset + n, count,
                              [&](std::int64_t at, std::int64_t length, std::int64_t) {
                                  if (inner == 1) {
                                      std::fill_n(data + at, length, 0.0f);
                                  } else {
                                      for (std::int64_t i = 0; i < length; ++i) data[at + i * inner] = 0.0f;
                                  }
                              });
}

std::shared_ptr<MultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MultiArray>& source,
                                                                   const std::vector<std::int64_t>& shape,
                                                                   std::int64_t offset) {
    if (!source || offset < 0) throw DiarizerError::invalidArrayBounds();
    for (std::int64_t d : shape)
        if (d < 0) throw DiarizerError::invalidArrayBounds();
    // Offsets count up from the data pointer through a layout of non-negative strides.
    for (std::int64_t s : source->strides())
        if (s < 0) throw DiarizerError::invalidArrayBounds();
    // The view has padded rows whatever the source's layout. With a tile size of 16, a {2, 20}
    // view has strides {32, 1} and spans 64 elements, so a flat source of 40 elements is too small
    // for it.
    const std::vector<std::int64_t> strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    const auto elementSize = static_cast<std::int64_t>(ANEMemoryUtils::getElementSize(source->dataType()));
    const std::int64_t sourceBytes =
        ANEMemoryUtils::storageSpan(source->shape(), source->strides()) * elementSize;
    const std::int64_t viewBytes = ANEMemoryUtils::storageSpan(shape, strides) * elementSize;
    const std::int64_t offsetBytes = offset * elementSize;
    // The first test keeps the subtraction in the second from going negative.
    if (offsetBytes > sourceBytes || viewBytes > sourceBytes - offsetBytes)
        throw DiarizerError::invalidArrayBounds();
    auto* data = static_cast<unsigned char*>(source->dataPointer()) + offsetBytes;
    return MultiArray::wrap(data, shape, source->dataType(), strides);
}

} // namespace murmelix
