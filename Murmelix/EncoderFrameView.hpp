#pragma once
// A zero-copy view over a three-dimensional encoder output ([1, H, T] or [1, T, H]): copies the
// hidden vector of one frame into a caller's buffer with any stride. Shape, strides, element type
// and data pointer are read once here, so a frame copy allocates nothing. The view keeps the array
// alive; the array must not be written while the view is used.

#include <cstdint>
#include <memory>

#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class EncoderFrameView {
  public:
    // Throws ASRError (processingFailed): "Invalid encoder output shape: [..]", "Unsupported batch
    // dimension: N", "Encoder hidden size mismatch: [..], expected H", "Encoder output has no
    // frames", "Unsupported encoder output type: <type>".
    EncoderFrameView(std::shared_ptr<platform::ml::MultiArray> encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    // Writes the frame's hiddenSize elements to into[0], into[destinationStride], ... Throws
    // ASRError (processingFailed): "Encoder frame index out of range: N", "Invalid hidden stride: 0",
    // "Hidden size exceeds supported range", "Hidden stride exceeds supported range", "Destination
    // stride exceeds supported range".
    void copyFrame(std::int64_t index, float* into, std::int64_t destinationStride) const;

    std::int64_t hiddenSize;
    std::int64_t count; // usable frames: the time length cut to the valid length
    std::shared_ptr<platform::ml::MultiArray> array;
    int timeAxis;
    int hiddenAxis;
    std::int64_t timeStride;
    std::int64_t hiddenStride;
    std::int64_t timeBaseOffset; // element offset of frame 0 from basePointer: the array's origin
    const float* basePointer;
};

} // namespace murmelix
