#pragma once
// What the sliding-window recogniser's vocabulary boosting takes of the custom-vocabulary package:
// the user's terms, the CTC model pair, the CTC tokenizer, the keyword spotter and the rescorer
// (their own files). The process context starts with the package's implementation
// (PackageVocabularyBoosting, installed by VocabularyBoostingInstalled.cpp) installed; with none
// installed, configuring boosting fails and boosting stays off.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Murmelix/CtcModelVariant.hpp"
#include "Murmelix/Error.hpp"
#include "Murmelix/VocabularyRescorer.hpp"

namespace murmelix {

class CtcKeywordSpotter;
struct CtcModels;
class CtcTokenizer;
class CustomVocabularyContext;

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
                                                             const VocabularyRescorer::Config& config) = 0;

    // The process's implementation (the package's own after a process-context reset), or null
    // once install(nullptr) took it away. Held by the process context.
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
