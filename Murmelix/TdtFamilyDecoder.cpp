/*
 * Picks the decoder for a model version and adapts each request to what that version supports.
 * make first aligns the configuration with the version, then builds a family object, which holds a
 * TdtDecoderV3 wherever the family can decode. On each chunk the family object either forwards the
 * request whole or strips its hints and passes no vocabulary, then lets the decoder write into the
 * caller's state and hypothesis. The family objects keep nothing from one chunk to the next.
 */
#include "Murmelix/TdtFamilyDecoder.hpp"

#include <string>
#include <utility>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/TdtDecoderV2.hpp"
#include "Murmelix/TdtDecoderV3.hpp"
#include "Murmelix/TdtModelInference.hpp"

namespace murmelix {

namespace {

using platform::ml::Model;
using platform::ml::MultiArray;

// The decoder always sees the loaded version's blank id and encoder width.
ASRConfig familyConfigFor(const ASRConfig& config, AsrModelVersion version) {
    // Works on a copy, so the caller's configuration stays as it was; when both values already
    // match, the copy is returned unchanged.
    ASRConfig adjusted = config;
    if (adjusted.tdtConfig.blankId != blankId(version)) {
        TdtConfig tdt = adjusted.tdtConfig;
        tdt.blankId = blankId(version);
        // Rebuilding through the constructor means that every other setting is handed on by
        // position, here and in the second rebuild below. A setting added to ASRConfig has to be
        // passed in both places or its value is lost on the way.
        adjusted =
            ASRConfig(adjusted.sampleRate, tdt, adjusted.encoderHiddenSize, adjusted.parallelChunkConcurrency,
                      adjusted.streamingEnabled, adjusted.streamingThreshold, adjusted.melChunkContext,
                      adjusted.dualDecodeArbitration);
    }
    // Tests and rebuilds the already adjusted copy, so the blank id set above survives a change of
    // width.
    if (adjusted.encoderHiddenSize != encoderHiddenSize(version)) {
        adjusted =
            ASRConfig(adjusted.sampleRate, adjusted.tdtConfig, encoderHiddenSize(version),
                      adjusted.parallelChunkConcurrency, adjusted.streamingEnabled,
                      adjusted.streamingThreshold, adjusted.melChunkContext, adjusted.dualDecodeArbitration);
    }
    return adjusted;
}

// One decoder per family; every call runs its models with the options and outputs of the decoder
// state's workspace, whose backings the decoder alone sets.
TdtDecoderV3 makeFamilyDecoder(const ASRConfig& config) {
    return TdtDecoderV3(AppLogger("TDT"), config, TdtModelInference());
}

// What a family without the v3 joint's filtering decodes: the lengths, the position and the
// cancellation of the request, nothing of its hints.
DecodeRequest withoutHints(const DecodeRequest& request) {
    // The caller's request is left untouched; clearing the three optionals makes the decoder
    // behave as if they had never been given.
    DecodeRequest plain = request;
    plain.language = std::nullopt;
    plain.emitTokensAfterGlobalFrame = std::nullopt;
    plain.initialTimeIndexOverride = std::nullopt;
    return plain;
}

class TdtV2FamilyDecoder final : public TdtFamilyDecoder {
  public:
    // The configuration passes through TdtDecoderV2 first and the decoder is built from the one it
    // holds; the decoding itself is done by TdtDecoderV3.
    TdtV2FamilyDecoder(AsrModelVersion version, const ASRConfig& config, AppLogger logger)
        : version_(version), decoder_(makeFamilyDecoder(TdtDecoderV2(config).config)),
          logger_(std::move(logger)) {}

    void decodeInto(const std::shared_ptr<MultiArray>& encoderOutput, std::int64_t encoderSequenceLength,
                    const Model& decoderModel, const Model& jointModel, TdtDecoderState& decoderState,
                    const Vocabulary* /*vocabulary*/, const DecodeRequest& request,
                    TdtHypothesis& hypothesis) const override {
        // A language hint is no error here: it is logged and the chunk is decoded without it.
        if (request.language) {
            logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded "
                          "model is " +
                          std::string(caseName(version_)) + ".");
        }
        // The null vocabulary and the cleared language each suffice to make the script filter
        // return at once, and the null vocabulary stops the English blocklist as well.
        decoder_.decodeInto(encoderOutput, encoderSequenceLength, decoderModel, jointModel, decoderState,
                            nullptr, withoutHints(request), hypothesis);
    }

  private:
    AsrModelVersion version_;
    TdtDecoderV3 decoder_;
    AppLogger logger_;
};

class TdtV3FamilyDecoder final : public TdtFamilyDecoder {
  public:
    explicit TdtV3FamilyDecoder(const ASRConfig& config) : decoder_(makeFamilyDecoder(config)) {}

    // Vocabulary and request go through unchanged, so this is the one family whose hints reach the
    // decoder.
    void decodeInto(const std::shared_ptr<MultiArray>& encoderOutput, std::int64_t encoderSequenceLength,
                    const Model& decoderModel, const Model& jointModel, TdtDecoderState& decoderState,
                    const Vocabulary* vocabulary, const DecodeRequest& request,
                    TdtHypothesis& hypothesis) const override {
        decoder_.decodeInto(encoderOutput, encoderSequenceLength, decoderModel, jointModel, decoderState,
                            vocabulary, request, hypothesis);
    }

  private:
    TdtDecoderV3 decoder_;
};

class TdtJaFamilyDecoder final : public TdtFamilyDecoder {
  public:
    TdtJaFamilyDecoder(const ASRConfig& config, AppLogger logger)
        : decoder_(makeFamilyDecoder(config)), logger_(std::move(logger)) {}

    void decodeInto(const std::shared_ptr<MultiArray>& encoderOutput, std::int64_t encoderSequenceLength,
                    const Model& decoderModel, const Model& jointModel, TdtDecoderState& decoderState,
                    const Vocabulary* /*vocabulary*/, const DecodeRequest& request,
                    TdtHypothesis& hypothesis) const override {
        if (request.language) {
            logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                          "Latin/Cyrillic only; Japanese output is always kept.");
        }
        // Dropping the vocabulary and the hints keeps the script filter from replacing Japanese
        // pieces.
        decoder_.decodeInto(encoderOutput, encoderSequenceLength, decoderModel, jointModel, decoderState,
                            nullptr, withoutHints(request), hypothesis);
    }

  private:
    TdtDecoderV3 decoder_;
    AppLogger logger_;
};

// The CTC-only set has no transducer to decode with.
class CtcZhCnFamilyDecoder final : public TdtFamilyDecoder {
  public:
    // Throws before touching the state or the hypothesis. The failure comes with the first decode
    // and not in make, so an object for this version can still be built and held.
    void decodeInto(const std::shared_ptr<MultiArray>&, std::int64_t, const Model&, const Model&,
                    TdtDecoderState&, const Vocabulary*, const DecodeRequest&,
                    TdtHypothesis&) const override {
        throw ASRError::processingFailed(
            "CTC-only model .ctcZhCn does not support TDT decoding. Use CtcZhCnManager instead.");
    }
};

} // namespace

std::shared_ptr<const TdtFamilyDecoder> TdtFamilyDecoder::make(AsrModelVersion version,
                                                               const ASRConfig& config, AppLogger logger) {
    // Runs for every version, ctcZhCn included, so blankId and encoderHiddenSize need an answer
    // for each of them.
    const ASRConfig adjusted = familyConfigFor(config, version);
    switch (version) {
    // Both versions share one class; the version is passed along just to be named in the log
    // message.
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        return std::make_shared<const TdtV2FamilyDecoder>(version, adjusted, std::move(logger));
    // Takes no logger because it drops no hint.
    case AsrModelVersion::v3: return std::make_shared<const TdtV3FamilyDecoder>(adjusted);
    case AsrModelVersion::ctcZhCn: return std::make_shared<const CtcZhCnFamilyDecoder>();
    case AsrModelVersion::tdtJa:
        return std::make_shared<const TdtJaFamilyDecoder>(adjusted, std::move(logger));
    }
    // A version value without a case above gets the decoder that throws on use, so make does not
    // return null.
    return std::make_shared<const CtcZhCnFamilyDecoder>();
}

} // namespace murmelix
