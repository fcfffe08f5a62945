#pragma once
// The prediction network's recurrent state that survives from one decoding call to the next. A
// value type whose two LSTM arrays are shared: copies of a state hold the same arrays, which the
// decoder advances in place, so every copy sees the LSTM content move on. A caller that wants a
// snapshot copies the contents itself. One decoding at a time per state (and its copies).

#include <memory>
#include <optional>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class TdtDecoderV3Workspace;

class TdtDecoderState {
  public:
    // The prediction network's hidden size, fixed.
    static constexpr std::int64_t hiddenSize = 640;

    // A fresh state: two aligned, zero-filled float32 arrays [decoderLayers, 1, 640]. Throws the
    // allocation's error; nothing half-built survives.
    explicit TdtDecoderState(int decoderLayers);

    // The same fresh state for callers that do not handle errors themselves: throws ASRError
    // (processingFailed) "Failed to allocate decoder state: " + the allocation error's description.
    static TdtDecoderState make(int decoderLayers);

    // Fresh again in place: both arrays zeroed (the same arrays), the three optionals cleared; the
    // decoder's workspace is kept.
    void reset();

    // Both arrays zeroed in place, nothing else touched. Allocates nothing.
    void zeroArrays();

    // Takes "h_out" and "c_out" from a prediction network's output when present as multi-arrays;
    // each missing one leaves its array. The optionals are not touched.
    void update(const platform::ml::FeatureProvider& output);

    std::shared_ptr<platform::ml::MultiArray> hiddenState;
    std::shared_ptr<platform::ml::MultiArray> cellState;
    std::optional<int> lastToken;                              // last non-blank token emitted
    std::shared_ptr<platform::ml::MultiArray> predictorOutput; // cached "decoder" projection, or null
    std::optional<int> timeJump;                               // frames past the previous chunk's end
    // What the decoder built to run its models on this state, made by its first call and reused
    // by the next (shared by copies, like the arrays). Holds nothing that a result depends on.
    std::shared_ptr<TdtDecoderV3Workspace> workspace;
};

} // namespace murmelix
