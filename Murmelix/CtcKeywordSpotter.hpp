#pragma once
// Finds the terms of a custom vocabulary in 16 kHz audio with the CTC model set: the mel model and
// the encoder with its CTC head turn the audio into per-frame log-probabilities (one fixed
// 240,000-sample pass, or overlapping chunks for longer audio), and the word-spotting programme
// places each term's CTC ids in them. Holds no mutable state: every operation is a function of the
// models, the settings and its arguments, and may run on several threads at once (the models'
// predictions are safe for that).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/ContextBiasingConstants.hpp"
#include "Murmelix/CtcDPAlgorithm.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/CustomVocabularyTerm.hpp"
#include "platform/ml/MultiArray.hpp"

namespace murmelix {

class CtcKeywordSpotter {
  public:
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score;              // normalised by the term's non-wildcard ids
        std::int64_t totalFrames; // of the matrix searched
        std::int64_t startFrame;
        std::int64_t endFrame; // one past the last frame a token of the term was emitted at
        double startTime;
        double endTime;
    };
    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        CtcLogProbMatrix logProbs; // per frame, one entry per CTC token, blank included
        double frameDuration = 0;  // seconds
        std::int64_t totalFrames = 0;
    };
    struct CtcLogProbResult {
        CtcLogProbMatrix logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };
    struct ConstrainedMatch {
        float score;
        std::int64_t startFrame;
        std::int64_t endFrame;
        bool operator==(const ConstrainedMatch&) const = default;
    };

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000; // the mel model's fixed input: 15 s
    static constexpr std::int64_t chunkOverlapSamples = 32000;

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId);
    virtual ~CtcKeywordSpotter() = default;

    std::int64_t blankId() const { return blankId_; }
    const CtcModels& models() const { return models_; }
    float temperature() const { return temperature_; }
    float blankBias() const { return blankBias_; }
    // Diagnostic lines at debug level; off unless a caller sets it.
    bool debugMode() const { return debugMode_; }
    void setDebugMode(bool on) { debugMode_ = on; }

    // The audio's log-probabilities and the terms found in them. Throws ASRError::processingFailed
    // for a model output it cannot read, and the models' errors as they are. With no terms it only
    // computes the log-probabilities. Virtual for the recogniser's tests.
    virtual SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                        const CustomVocabularyContext& customVocabulary,
                                                        std::optional<float> minScore) const;
    // The term search alone over a matrix already computed. Only a term's CTC ids are spotted: the
    // transducer's ids of another vocabulary would look for other sounds.
    SpotKeywordsResult spotKeywordsFromLogProbs(const CtcLogProbMatrix& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The best placement of one id sequence inside frames [searchStartFrame, searchEndFrame), with
    // frame numbers of the whole matrix; (-infinity, start, start) when the window cannot hold it.
    ConstrainedMatch ctcWordSpotConstrained(const CtcLogProbMatrix& logProbs,
                                            std::span<const std::int64_t> keywordTokens,
                                            std::int64_t searchStartFrame, std::int64_t searchEndFrame) const;

    // Row by row: logits divided by the temperature (unless it is 1), log-softmax, the bias
    // subtracted from the blank's entry when the blank lies in the row.
    static CtcLogProbMatrix applyLogSoftmax(const CtcLogProbMatrix& rawLogits, std::int64_t blankId,
                                            float temperature, float blankBias);

  private:
    CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;
    CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
    std::shared_ptr<platform::ml::MultiArray> prepareAudioArray(std::span<const float> audioSamples) const;
    CtcLogProbMatrix makeLogProbs(const platform::ml::MultiArray& output) const;
    static void logSoftmax(std::vector<float>& row, float temperature);
    // One row of logits made log-probabilities, the blank's bias applied when the blank is in it.
    static void logProbsOfRow(std::vector<float>& row, std::int64_t blankId, float temperature,
                              float blankBias);
    static void trimLogProbs(CtcLogProbMatrix& logProbs, std::int64_t audioSampleCount);
    SpotKeywordsResult searchTerms(CtcLogProbMatrix logProbs, double frameDuration, std::int64_t totalFrames,
                                   const CustomVocabularyContext& customVocabulary,
                                   std::optional<float> minScore) const;

    AppLogger logger_{"CtcKeywordSpotter"};
    CtcModels models_;
    std::int64_t blankId_;
    bool debugMode_ = false;
    float temperature_ = ContextBiasingConstants::ctcTemperature;
    float blankBias_ = ContextBiasingConstants::blankBias;
};

} // namespace murmelix
