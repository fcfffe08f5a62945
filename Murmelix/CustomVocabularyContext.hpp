#pragma once
// A loaded custom vocabulary: the terms in file order (duplicates kept) and the thresholds that
// travel with them. An immutable value, read from a JSON file or from the line format
// ("Term: alias, alias" a line, "#" comments). Vocabulary files come from outside: both loaders
// read at most maxFileBytes and refuse text that is not UTF-8. Copies share the terms.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Murmelix/ContextBiasingConstants.hpp"
#include "Murmelix/CtcModelVariant.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyTerm.hpp"
#include "platform/dispatch/CancellationToken.hpp"

namespace murmelix {

class CustomVocabularyContext {
  public:
    static constexpr std::size_t maxFileBytes = 4 * 1024 * 1024;
    static constexpr std::int64_t defaultMinTermLength = 3;
    // A term of more characters is skipped by both loaders, with a warning naming its line: the
    // spotter's tables grow with a term's pieces, and no name is that long.
    static constexpr std::size_t maxTermCharacters = 256;

    explicit CustomVocabularyContext(
        std::vector<CustomVocabularyTerm> terms = {}, float alpha = ContextBiasingConstants::defaultAlpha,
        float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore,
        float minSimilarity = ContextBiasingConstants::defaultMinSimilarity,
        float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence,
        std::int64_t minTermLength = defaultMinTermLength);

    const std::vector<CustomVocabularyTerm>& terms() const { return terms_ ? *terms_ : noTerms(); }
    float alpha() const { return alpha_; }
    float minCtcScore() const { return minCtcScore_; }
    float minSimilarity() const { return minSimilarity_; }
    float minCombinedConfidence() const { return minCombinedConfidence_; }
    // Terms shorter than this (in characters) are neither spotted nor proposed; the loaders keep them.
    std::int64_t minTermLength() const { return minTermLength_; }

    bool operator==(const CustomVocabularyContext& other) const;

    // A JSON vocabulary file. Read errors (platform::foundation::DomainError, naming the file and,
    // for a file over the limit, its size) and JSON errors (nlohmann::json's, their messages naming
    // the file; a top level that is no object is a type error) pass through; terms and aliases that
    // sanitise to nothing are dropped with a warning for a term, as are terms over the length cap.
    static CustomVocabularyContext load(const std::filesystem::path& url);
    // A line-format file: every term weight 10.0, the default thresholds; no warnings but one for
    // each term over the length cap.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& url);
    // load and loadFromSimpleFormat stopped by `cancel`: CancellationError once it is cancelled,
    // looked at every termsPerCancellationCheck terms (a large vocabulary takes a while to read).
    static CustomVocabularyContext loadCancellable(const std::filesystem::path& url,
                                                   const platform::dispatch::CancellationToken& cancel);
    static CustomVocabularyContext
    loadFromSimpleFormatCancellable(const std::filesystem::path& url,
                                    const platform::dispatch::CancellationToken& cancel);

    struct WithCtcTokens;
    // Makes the variant's CTC models ready in the model store and loads them, reads the line-format
    // file at `path`, and gives each term the CTC tokenizer's ids of its text (a term whose ids are
    // empty is dropped; one that met a piece the tokenizer does not know keeps no ids, with a
    // warning). Errors of the models, the file and the tokenizer pass through.
    static WithCtcTokens loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant);
    // The same terms with the tokenizer's CTC ids of their texts (and no other ids), by the rules of
    // loadWithCtcTokens; the thresholds stay. CancellationError as for loadCancellable.
    CustomVocabularyContext withCtcTokens(const CtcTokenizer& tokenizer,
                                          const platform::dispatch::CancellationToken& cancel =
                                              platform::dispatch::CancellationToken::never()) const;

    // How often the loaders and withCtcTokens look at their cancellation.
    static constexpr std::size_t termsPerCancellationCheck = 4096;

    // The text to use and its warnings, in order: when the text holds a control or format
    // character (Cc, Cf; the joiners U+200C, U+200D are neither counted nor removed), those and
    // white space other than the plain space are removed; diacritics, digits and unusual
    // characters are only reported. Nothing is trimmed.
    struct Sanitized {
        std::string sanitized;
        std::vector<std::string> warnings;
    };
    static Sanitized sanitizeVocabularyTerm(std::string_view text);

  private:
    static const std::vector<CustomVocabularyTerm>& noTerms();

    // Shared by copies (the value is immutable): a recogniser, its rescorer and their callers each
    // keep one, and a large vocabulary is not copied term by term for each.
    std::shared_ptr<const std::vector<CustomVocabularyTerm>> terms_;
    float alpha_;
    float minCtcScore_;
    float minSimilarity_;
    float minCombinedConfidence_;
    std::int64_t minTermLength_;
};

struct CustomVocabularyContext::WithCtcTokens {
    CustomVocabularyContext vocab;
    CtcModels models;
};

} // namespace murmelix
