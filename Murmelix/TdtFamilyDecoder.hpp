#pragma once
// The decoding of one model family (v2 and tdtCtc110m, v3, tdtJa; ctcZhCn has none), chosen once
// when a model set is adopted. Each family passes the decoder what its joint supports: only v3
// filters by language and honours the emit-after frame and the start override.

#include <cstdint>
#include <memory>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/AsrModelVersion.hpp"
#include "Murmelix/DecodeRequest.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "Murmelix/TdtHypothesis.hpp"
#include "Murmelix/Vocabulary.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class TdtFamilyDecoder {
  public:
    // The version's family over `config` with the version's blank id and encoder width; the hints a
    // family drops are logged at debug level through `logger`.
    static std::shared_ptr<const TdtFamilyDecoder> make(AsrModelVersion version, const ASRConfig& config,
                                                        AppLogger logger);

    virtual ~TdtFamilyDecoder() = default;

    // One chunk, with what the model runs need taken from the state's workspace (safe to call
    // from several threads at once on different states). Throws as
    // TdtDecoderV3::decodeWithTimings does; ctcZhCn throws ASRError (processingFailed).
    TdtHypothesis decode(const std::shared_ptr<platform::ml::MultiArray>& encoderOutput,
                         std::int64_t encoderSequenceLength, const platform::ml::Model& decoderModel,
                         const platform::ml::Model& jointModel, TdtDecoderState& decoderState,
                         const Vocabulary* vocabulary, const DecodeRequest& request) const {
        TdtHypothesis hypothesis;
        decodeInto(encoderOutput, encoderSequenceLength, decoderModel, jointModel, decoderState, vocabulary,
                   request, hypothesis);
        return hypothesis;
    }

    // The same into the caller's hypothesis (TdtDecoderV3::decodeInto): with one state and one
    // hypothesis kept from chunk to chunk, a call in steady state allocates nothing.
    virtual void decodeInto(const std::shared_ptr<platform::ml::MultiArray>& encoderOutput,
                            std::int64_t encoderSequenceLength, const platform::ml::Model& decoderModel,
                            const platform::ml::Model& jointModel, TdtDecoderState& decoderState,
                            const Vocabulary* vocabulary, const DecodeRequest& request,
                            TdtHypothesis& hypothesis) const = 0;
};

} // namespace murmelix
