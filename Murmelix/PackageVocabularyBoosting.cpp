/*
 * Forwards each step of vocabulary boosting to the package's own classes. It keeps no state, so
 * the caller carries the results from step to step: the spotter and tokenizer made by earlier
 * calls are handed to makeRescorer.
 */
#include "Murmelix/PackageVocabularyBoosting.hpp"

#include <utility>

#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"

namespace murmelix {

std::filesystem::path PackageVocabularyBoosting::defaultCacheDirectory(CtcModelVariant variant) {
    return CtcModels::defaultCacheDirectory(variant);
}

std::shared_ptr<CtcTokenizer> PackageVocabularyBoosting::loadTokenizer(const std::filesystem::path& folder) {
    return CtcTokenizer::load(folder);
}

std::shared_ptr<CtcKeywordSpotter> PackageVocabularyBoosting::makeSpotter(const CtcModels& models,
                                                                          std::int64_t blankId) {
    return std::make_shared<CtcKeywordSpotter>(models, blankId);
}

std::shared_ptr<VocabularyRescorer> PackageVocabularyBoosting::makeRescorer(
    std::shared_ptr<CtcKeywordSpotter> spotter, const CustomVocabularyContext& vocabulary,
    std::shared_ptr<CtcTokenizer> tokenizer, const VocabularyRescorer::Config& config) {
    // Both pointers are this function's own copies, so moving them saves a reference count change
    // and leaves a caller's own shared_ptr untouched.
    return std::make_shared<VocabularyRescorer>(std::move(spotter), vocabulary, std::move(tokenizer), config);
}

} // namespace murmelix
