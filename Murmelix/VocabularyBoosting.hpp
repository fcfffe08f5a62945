#pragma once
// What the sliding-window recogniser's vocabulary boosting takes of the custom-vocabulary package:
// the user's terms, the CTC model pair, the CTC tokenizer, the keyword spotter and the rescorer.
// Only the values the recogniser reads are here. The package installs its implementation
// (VocabularyBoosting::install); until it does, configuring boosting fails and boosting stays off.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Murmelix/Error.hpp"
#include "Murmelix/TokenTiming.hpp"

namespace murmelix {

struct CustomVocabularyTerm {
    std::string text;
};

// The user's terms and thresholds.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float minSimilarity = 0.52f;
};

enum class CtcModelVariant { ctc110m, ctc06b };

// A loaded CTC model pair; its vocabulary's size is the spotter's blank id.
struct CtcModels {
    std::map<std::int64_t, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;
};

namespace ContextBiasingConstants {
struct VocabSizeConfig {
    float minSimilarity;
    float cbw;
    bool operator==(const VocabSizeConfig&) const = default;
};
// 0.5 up to 10 terms, 0.55 up to 100, 0.6 beyond; the weight is 4.5 in every tier.
VocabSizeConfig rescorerConfig(std::int64_t vocabSize);
} // namespace ContextBiasingConstants

struct SpotKeywordsResult {
    std::vector<std::string> detections;      // the terms found
    std::vector<std::vector<float>> logProbs; // per frame
    double frameDuration = 0;                 // seconds
    std::int64_t totalFrames = 0;
};

struct VocabularyRescorerConfig {
    bool useAdaptiveThresholds = true;
    std::int64_t referenceTokenCount = 3;
    bool operator==(const VocabularyRescorerConfig&) const = default;
};

struct RescoringResult {
    std::string originalWord;
    std::optional<std::string> replacementWord;
    bool shouldReplace = false;
};

struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;
    bool wasModified = false;
};

class CtcTokenizer {
  public:
    virtual ~CtcTokenizer() = default;
};

class CtcKeywordSpotter {
  public:
    virtual ~CtcKeywordSpotter() = default;
    // Throws when the CTC models fail.
    virtual SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                        const CustomVocabularyContext& customVocabulary,
                                                        std::optional<float> minScore) = 0;
};

class VocabularyRescorer {
  public:
    virtual ~VocabularyRescorer() = default;
    virtual RescoreOutput ctcTokenRescore(const std::string& transcript,
                                          const std::vector<TokenTiming>& tokenTimings,
                                          const std::vector<std::vector<float>>& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          float minSimilarity) = 0;
};

// The package's side of boosting, as one installable implementation.
class VocabularyBoosting {
  public:
    virtual ~VocabularyBoosting() = default;

    // The variant's model folder.
    virtual std::filesystem::path defaultCacheDirectory(CtcModelVariant variant) = 0;
    // Throws when the tokenizer file cannot be read.
    virtual std::shared_ptr<CtcTokenizer> loadTokenizer(const std::filesystem::path& folder) = 0;
    // A spotter over the models with the package's default settings.
    virtual std::shared_ptr<CtcKeywordSpotter> makeSpotter(const CtcModels& models, std::int64_t blankId) = 0;
    // A rescorer without debug output and without the BK-tree (distance 3).
    virtual std::shared_ptr<VocabularyRescorer> makeRescorer(std::shared_ptr<CtcKeywordSpotter> spotter,
                                                             const CustomVocabularyContext& vocabulary,
                                                             std::shared_ptr<CtcTokenizer> tokenizer,
                                                             const VocabularyRescorerConfig& config) = 0;

    // The process's implementation, or null while none is installed. Held by the process context.
    static std::shared_ptr<VocabularyBoosting> installed();
    static void install(std::shared_ptr<VocabularyBoosting> implementation);
};

enum class VocabularyBoostingErrorKind { unavailable };

class VocabularyBoostingError : public KindedError<VocabularyBoostingErrorKind> {
  public:
    // "Vocabulary boosting is not available: no custom-vocabulary implementation is installed"
    static VocabularyBoostingError unavailable();

  private:
    using KindedError::KindedError;
};

} // namespace murmelix
