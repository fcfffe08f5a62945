#pragma once
// The recurrent state of one LS-EEND stream: six float32 arrays in the Neural-Engine layout, each
// both a model input and the output binding that receives its next value. The value holds
// references: a copy of an LSEENDState shares the arrays; copy() makes a deep one.

#include <memory>

#include "Murmelix/LSEENDMetadata.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

struct LSEENDState {
    using Array = std::shared_ptr<platform::ml::MultiArray>;

    // A zero state for the metadata (E = encNLayers, D = decNLayers, H = nHeads, h = headDim,
    // U = nUnits, K = convKernelSize, C = convDelay, N = maxNspks). Throws the allocation's error.
    explicit LSEENDState(const LSEENDMetadata& metadata);

    Array encRetKv;     // [E, 1, H, h, h]   "enc_kv"
    Array encRetScale;  // [E, 1]            "enc_scale"
    Array encConvCache; // [E, 1, K, U]      "enc_conv_cache"
    Array cnnWindow;    // [1, U, 2 × C]     "cnn_window"
    Array decRetKv;     // [D, N, H, h, h]   "dec_kv"
    Array decRetScale;  // [D, 1]            "dec_scale"

    // Every element of the six arrays becomes 0.
    void reset();
    // New aligned arrays of the same shapes holding the same values. Throws the allocation's error.
    LSEENDState copy() const;
    // The six arrays' values into the matching arrays of `other`, which keeps its own arrays.
    void copy(LSEENDState& other) const;

  private:
    LSEENDState() = default;
};

} // namespace murmelix
