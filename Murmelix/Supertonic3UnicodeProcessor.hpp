#pragma once
// Text made ready for the Supertonic-3 voice: normalised (compatibility decomposition, emoji and
// decorative symbols removed, fixed character and phrase replacements, spaces and doubled quotes
// tidied, a closing mark), wrapped in tags naming its language, and turned into a row of token ids,
// one per Unicode scalar, with a mask row marking the real positions.
//
// An immutable value: nothing but its table, safe to share between threads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix {

class Supertonic3UnicodeProcessor {
  public:
    // One row of ids per text, and per text a mask holding one row.
    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;
        std::vector<std::vector<std::vector<float>>> mask;
    };

    // Entry c is the token id of the scalar whose value is c, used as it is (even when negative).
    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    const std::vector<std::int64_t>& indexer() const { return indexer_; }

    // Each text with its language, in order, as rows of Supertonic3Constants::textTFixed ids: the
    // table's entry for each scalar of the tagged text, -1 for a scalar beyond the table, 0 after
    // the text. Only the first textTFixed scalars of a longer text are encoded, and its mask row is
    // all ones. Throws Supertonic3Error unsupportedLanguage for a code not among the available
    // languages (compared exactly) and emptyText when nothing is left after normalisation; the
    // first failing pair ends the call. Texts and languages must be lists of the same length
    // (std::invalid_argument otherwise).
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // The normalised text in its tags, "<lang>" + text + "</lang>"; an empty text gets no closing
    // period. The language is not checked here.
    static std::string preprocess(std::string_view text, std::string_view lang);

    // Per length one mask holding one row of maxLen floats whose first min(length, maxLen) entries
    // are 1 (a negative length or row length counts as 0).
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths,
                                                             std::int64_t maxLen);

  private:
    std::vector<std::int64_t> indexer_;
};

} // namespace murmelix
