#pragma once
// Reading model outputs through their strides without ever leaving their storage: the streaming
// recognisers copy encoder frames and mel features out of arrays whose layout the model chooses.

#include <cstdint>
#include <memory>
#include <string>

#include "Murmelix/ASRError.hpp"
#include "platform/dsp/Half.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix::arrays {

// The element at a storage position (counted from element (0, …, 0)) as a float, whatever the
// element type. Positions outside the array's storage are refused, never read.
inline float storedFloat(const platform::ml::MultiArray& array, std::int64_t position) {
    using platform::ml::MultiArrayDataType;
    const std::int64_t at = array.originOffset() + position;
    if (at < 0 || at >= array.storageExtent())
        throw ASRError::processingFailed("Array position " + std::to_string(position) + " lies outside a " +
                                         platform::ml::shapeText(array.shape()) + " array");
    const void* data = array.dataPointer();
    switch (array.dataType()) {
    case MultiArrayDataType::float32: return static_cast<const float*>(data)[at];
    case MultiArrayDataType::float16:
        return platform::dsp::halfToFloat(static_cast<const std::uint16_t*>(data)[at]);
    case MultiArrayDataType::float64: return static_cast<float>(static_cast<const double*>(data)[at]);
    case MultiArrayDataType::int32: return static_cast<float>(static_cast<const std::int32_t*>(data)[at]);
    }
    throw ASRError::processingFailed("Unsupported array element type");
}

// Refuses a position (from element (0, …, 0)) outside the array's storage, naming the array.
inline void requireStored(const platform::ml::MultiArray& array, std::int64_t position,
                          const std::string& what) {
    const std::int64_t at = array.originOffset() + position;
    if (at < 0 || at >= array.storageExtent())
        throw ASRError::processingFailed(what + " position " + std::to_string(position) +
                                         " lies outside its " + platform::ml::shapeText(array.shape()) +
                                         " storage");
}

// Refuses an array that is not of rank 3 with floating-point elements, naming it.
inline void requireFloatRank3(const platform::ml::MultiArray& array, const std::string& what) {
    if (array.shape().size() != 3 || array.strides().size() != 3)
        throw ASRError::processingFailed(what + " has shape " + platform::ml::shapeText(array.shape()) +
                                         ", expected rank 3");
    if (array.dataType() == platform::ml::MultiArrayDataType::int32)
        throw ASRError::processingFailed(what + " holds " +
                                         std::string(platform::ml::name(array.dataType())) +
                                         " elements, expected floats");
}

// Reads frames of a [1, rows, frames] mel array through its strides (batch 0).
struct MelView {
    const platform::ml::MultiArray& array;
    std::int64_t rows;
    std::int64_t frames;

    static MelView of(const platform::ml::MultiArray& array, std::int64_t minRows, const char* what) {
        if (array.shape().size() < 3 || array.shape()[1] < minRows)
            throw ASRError::processingFailed(std::string(what) + " has shape " +
                                             platform::ml::shapeText(array.shape()) + ", expected " +
                                             std::to_string(minRows) + " mel rows");
        return {array, array.shape()[1], array.shape()[2]};
    }
    float at(std::int64_t row, std::int64_t frame) const {
        return storedFloat(array, row * array.strides()[1] + frame * array.strides()[2]);
    }
    // Refuses, naming the array, unless every element of rows [0, rowCount) and frames
    // [firstFrame, firstFrame + frameCount) lies in storage; the positions are linear in both, so
    // the four corners decide.
    void requireStored(std::int64_t rowCount, std::int64_t firstFrame, std::int64_t frameCount,
                       const std::string& what) const {
        if (rowCount <= 0 || frameCount <= 0) return;
        for (const std::int64_t row : {std::int64_t{0}, rowCount - 1})
            for (const std::int64_t frame : {firstFrame, firstFrame + frameCount - 1})
                arrays::requireStored(array, row * array.strides()[1] + frame * array.strides()[2], what);
    }
};

// The first time step of a [1, H, …] decoder output into a dense [1, H, 1] float32 array.
inline void copyDecoderStep(const platform::ml::MultiArray& source, platform::ml::MultiArray& into) {
    auto* out = static_cast<float*>(into.dataPointer());
    const std::int64_t width = source.shape()[1];
    for (std::int64_t h = 0; h < width; ++h) out[h] = storedFloat(source, h * source.strides()[1]);
}

inline void checkDecoderOutput(const platform::ml::MultiArray& source) {
    if (source.shape().size() < 2 || source.strides().size() < 2)
        throw ASRError::processingFailed("Decoder output has shape " +
                                         platform::ml::shapeText(source.shape()) + ", expected [1, H, …]");
}

// A [1, width, 1] float32 step array, remade only when the width changes.
inline void fitStep(std::shared_ptr<platform::ml::MultiArray>& step, std::int64_t width) {
    if (!step || step->shape()[1] != width)
        step = platform::ml::MultiArray::make({1, width, 1}, platform::ml::MultiArrayDataType::float32);
}

} // namespace murmelix::arrays
