/*
 * Allocates, clears and copies the six arrays of a stream's recurrent state. One helper lists
 * pointers to those members in a fixed order, and the reset and both copies walk that list, so an
 * index means the same array on each side. The constructor sizes zeroed arrays from the metadata,
 * while the deep copy starts from an empty state and takes shapes and data types from its source.
 */
#include "Murmelix/LSEENDState.hpp"

#include <array>

#include "Murmelix/ANEMemoryUtils.hpp"
#include "Murmelix/MultiArrayReset.hpp"

namespace murmelix {

namespace {

using platform::ml::MultiArrayDataType;

LSEENDState::Array lseendZeroArray(const std::vector<std::int64_t>& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MultiArrayDataType::float32, true);
}

LSEENDState::Array lseendCopiedArray(const platform::ml::MultiArray& source) {
    LSEENDState::Array out = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
    if (source.count() > 0) ANEMemoryUtils::strideAwareCopy(source, *out);
    return out;
}

// Being a template, it yields pointers to const or mutable members to suit the caller. A new array
// member must be listed here too, or the reset and both copies would pass it over.
template <class State> auto lseendFields(State& state) {
    return std::array{&state.encRetKv,  &state.encRetScale, &state.encConvCache,
                      &state.cnnWindow, &state.decRetKv,    &state.decRetScale};
}

} // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(lseendZeroArray({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale(lseendZeroArray({m.encNLayers, 1})),
      encConvCache(lseendZeroArray({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow(lseendZeroArray({1, m.nUnits, 2 * m.convDelay})),
      decRetKv(lseendZeroArray({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale(lseendZeroArray({m.decNLayers, 1})) {}

void LSEENDState::reset() {
    for (Array* array : lseendFields(*this)) murmelix::reset(**array, 0.0);
}

LSEENDState LSEENDState::copy() const {
    // The six pointers start out null, and the loop gives each one its own array.
    LSEENDState out;
    const auto from = lseendFields(*this);
    const auto to = lseendFields(out);
    for (std::size_t i = 0; i < from.size(); ++i) *to[i] = lseendCopiedArray(**from[i]);
    return out;
}

void LSEENDState::copy(LSEENDState& other) const {
    const auto from = lseendFields(*this);
    const auto to = lseendFields(other);
    // An empty array has nothing to copy, and an array shared by both states already holds the
    // values.
    for (std::size_t i = 0; i < from.size(); ++i)
        if ((*from[i])->count() > 0 && *from[i] != *to[i])
            ANEMemoryUtils::strideAwareCopy(**from[i], **to[i]);
}

} // namespace murmelix
