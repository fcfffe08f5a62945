/*
 * Works out once how a three-axis float array is laid out, then gathers single frames from it. The
 * constructor finds which of the last two axes is the hidden one, stores both strides and the
 * origin, and throws if the shape or type does not fit. copyFrame turns a frame index into an
 * address from those stored numbers, then moves one block or does a strided copy. The shared
 * pointer keeps the memory behind the raw base pointer alive between calls.
 */
#include "Murmelix/EncoderFrameView.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Murmelix/ASRError.hpp"
#include "platform/dsp/Dsp.hpp"

namespace murmelix {

namespace {

using platform::ml::MultiArrayDataType;

} // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<platform::ml::MultiArray> encoderOutput,
                                   std::int64_t validLength, std::int64_t expectedHiddenSize)
    : array(std::move(encoderOutput)) {
    const std::vector<std::int64_t>& shape = array->shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid encoder output shape: " + platform::ml::shapeText(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tried first, so when both axes have the expected size the array is read as hidden
    // by time: [1, 512, 512] with 512 expected gives hiddenAxis 1.
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + platform::ml::shapeText(shape) +
                                         ", expected " + std::to_string(expectedHiddenSize));
    }
    const std::vector<std::int64_t>& strides = array->strides();
    hiddenStride = strides[static_cast<std::size_t>(hiddenAxis)];
    timeStride = strides[static_cast<std::size_t>(timeAxis)];
    // 100 time steps with a valid length of 80 give 80 frames; a zero or negative validLength ends
    // in the throw below.
    count = std::min(shape[static_cast<std::size_t>(timeAxis)], validLength);
    if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (array->dataType() != MultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::string(platform::ml::name(array->dataType())));
    basePointer = static_cast<const float*>(array->dataPointer());
    // With a negative stride the data pointer is the lowest address of the array's memory and
    // element (0, 0, 0) lies further up: a reversed hidden axis moves frame 0's first element too.
    // (The origin is 0 for an array without elements, where storageOffset would throw.)
    timeBaseOffset = array->originOffset();
    hiddenSize = expectedHiddenSize;
}

void EncoderFrameView::copyFrame(std::int64_t index, float* into, std::int64_t destinationStride) const {
    if (index < 0 || index >= count)
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    // The size and both strides are narrowed to 32 bits for copyStrided, so each is checked before
    // the casts.
    if (!platform::dsp::fitsBlasIndex(hiddenSize))
        throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!platform::dsp::fitsBlasIndex(hiddenStride))
        throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!platform::dsp::fitsBlasIndex(destinationStride))
        throw ASRError::processingFailed("Destination stride exceeds supported range");
    // The offset first: with a negative time stride the partial sum alone lies outside the memory.
    const float* source = basePointer + (index * timeStride + timeBaseOffset);
    // With shape [1, 3, 4] and strides [12, 4, 1], frame 2 is elements 8 to 11 and can move as one
    // block. With shape [1, 4, 3] and strides [12, 3, 1] it is elements 2, 5, 8 and 11, which
    // needs the strided copy.
    if (hiddenStride == 1 && destinationStride == 1) {
        if (into != source) std::memmove(into, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    platform::dsp::copyStrided(static_cast<std::int32_t>(hiddenSize), source,
                               static_cast<std::int32_t>(hiddenStride), into,
                               static_cast<std::int32_t>(destinationStride));
}

} // namespace murmelix
