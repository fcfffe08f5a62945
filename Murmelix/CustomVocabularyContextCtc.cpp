// Loading a vocabulary with the CTC token ids of its terms: the models, the file, the tokenizer.

#include <utility>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"

namespace murmelix {

CustomVocabularyContext::WithCtcTokens
CustomVocabularyContext::loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant) {
    const std::filesystem::path folder = CtcModels::download(std::nullopt, ctcVariant, false);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    const CustomVocabularyContext read = loadFromSimpleFormat(path);
    const std::shared_ptr<CtcTokenizer> tokenizer =
        CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    return {read.withCtcTokens(*tokenizer), std::move(models)};
}

CustomVocabularyContext
CustomVocabularyContext::withCtcTokens(const CtcTokenizer& tokenizer,
                                       const platform::dispatch::CancellationToken& cancel) const {
    const std::vector<CustomVocabularyTerm>& read = terms();
    std::vector<CustomVocabularyTerm> tokenized;
    tokenized.reserve(read.size());
    for (std::size_t index = 0; index < read.size(); ++index) {
        if (index % termsPerCancellationCheck == 0 && cancel.isCancelled()) throw CancellationError();
        const CustomVocabularyTerm& term = read[index];
        // The encoding of CtcTokenizer::encode, with the boundary marker in front.
        BpeTokenizer::Encoding encoding = tokenizer.bpeTokenizer().encodeText(term.text());
        if (encoding.ids.empty()) continue;
        std::optional<std::vector<std::int64_t>> ctcTokenIds;
        // An unknown piece becomes a real token's id; spotting that would look for the wrong sound,
        // so such a term keeps no ids and the spotter passes it by.
        if (!encoding.metUnknown) {
            ctcTokenIds = std::move(encoding.ids);
        } else {
            static const AppLogger logger("CustomVocabulary");
            logger.warning("Term '" + logValue(term.text()) +
                           "' has a piece the CTC tokenizer does not know: it is not spotted");
        }
        tokenized.push_back(term.withIds(std::nullopt, std::move(ctcTokenIds)));
    }
    return CustomVocabularyContext(std::move(tokenized), alpha_, minCtcScore_, minSimilarity_,
                                   minCombinedConfidence_, minTermLength_);
}

} // namespace murmelix
