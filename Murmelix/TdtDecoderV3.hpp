#pragma once
// The greedy token-and-duration decoder: turns the encoder output of one chunk into tokens with
// global frame timestamps, durations and confidences, carrying the prediction network's state and
// the frame overshoot from chunk to chunk in the caller's TdtDecoderState. One call at a time per
// decoder and per state.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "Murmelix/ASRConfig.hpp"
#include "Murmelix/AppLogger.hpp"
#include "Murmelix/DecodeRequest.hpp"
#include "Murmelix/Language.hpp"
#include "Murmelix/TdtDecoderState.hpp"
#include "Murmelix/TdtHypothesis.hpp"
#include "Murmelix/TdtModelInference.hpp"
#include "Murmelix/TokenLanguageFilter.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class TdtDecoderV3 {
  public:
    TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference);

    // Decodes one chunk of `encoderSequenceLength` encoder frames, of which the request's
    // actualAudioFrames are valid (all when none); the request's originalLength is not read.
    // Throws ASRError (processingFailed) for the decoder's own failures ("Invalid decoder output",
    // "Duration bin index out of range: N", the joint's and the projection's), CancellationError
    // when the request's token is cancelled at a main-loop, blank-skipping or flush step; model,
    // allocation and frame-view errors pass unchanged. After a failure the state may be partly
    // advanced (its arrays, its cached projection), its lastToken and timeJump not.
    TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::ml::MultiArray>& encoderOutput,
                                    std::int64_t encoderSequenceLength,
                                    const platform::ml::Model& decoderModel,
                                    const platform::ml::Model& jointModel, TdtDecoderState& decoderState,
                                    const Vocabulary* vocabulary, const DecodeRequest& request) const;

    // The same into `hypothesis` (emptied first, its token arrays' capacity kept), with the model
    // runs' options and outputs of the state's workspace instead of this decoder's: a caller that
    // decodes chunk after chunk on one state and one hypothesis allocates nothing per call once
    // the arrays have grown to the longest chunk's tokens. The hypothesis must not be the one that
    // holds `decoderState`; after a failure it holds what was decoded before it.
    void decodeInto(const std::shared_ptr<platform::ml::MultiArray>& encoderOutput,
                    std::int64_t encoderSequenceLength, const platform::ml::Model& decoderModel,
                    const platform::ml::Model& jointModel, TdtDecoderState& decoderState,
                    const Vocabulary* vocabulary, const DecodeRequest& request,
                    TdtHypothesis& hypothesis) const;

    // The named output's multi-array; throws ASRError (processingFailed) with the message when the
    // feature is missing or holds no multi-array.
    static std::shared_ptr<platform::ml::MultiArray>
    extractFeatureValue(const platform::ml::FeatureProvider& output, const std::string& key,
                        const std::string& errorMessage);

    // Swaps a label whose piece does not fit the language's script for the best fitting top-K
    // candidate, with its probability (0 for NaN or infinite, else clamped to [0, 1]) as the score.
    static void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language, const Vocabulary* vocabulary,
                                    int blankId);

    // Swaps a blocklisted English label for the best other Latin candidate (not blank, not
    // blocklisted, in the vocabulary), its softmax over all candidates as the score.
    static void applyEnglishBlocklist(int& label, float& score,
                                      const std::optional<std::vector<int>>& topKIds,
                                      const std::optional<std::vector<float>>& topKLogits,
                                      const Vocabulary* vocabulary, int blankId);

    // The 44 ids of English tokens of the v3 vocabulary, built once.
    static const std::unordered_set<int>& englishBlocklistIds();

    const AppLogger& logger() const { return logger_; }
    const ASRConfig& config() const { return config_; }
    const TdtModelInference& modelInference() const { return modelInference_; }

  private:
    // Over `inference`, or the state's workspace's when null.
    void decode(TdtModelInference* inference, const std::shared_ptr<platform::ml::MultiArray>& encoderOutput,
                std::int64_t encoderSequenceLength, const platform::ml::Model& decoderModel,
                const platform::ml::Model& jointModel, TdtDecoderState& decoderState,
                const Vocabulary* vocabulary, const DecodeRequest& request, TdtHypothesis& hypothesis) const;

    AppLogger logger_;
    ASRConfig config_;
    mutable TdtModelInference modelInference_;
};

} // namespace murmelix
