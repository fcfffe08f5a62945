#pragma once
// The pinyin dictionary of the Mandarin front end: whole words with their syllables in order, and
// single characters with every reading they may have (the first is the default). Read from two
// bare little-endian record files; the readings are kept byte for byte as stored. An immutable
// value once built, shared freely across threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Murmelix/Error.hpp"

namespace murmelix {

class MandarinPinyinDict {
  public:
    enum class LoadErrorKind { truncated };
    // Every malformed record, also one that is not valid UTF-8, is reported as truncated.
    class LoadError : public KindedError<LoadErrorKind> {
      public:
        // "Mandarin G2P dict " + payload + " is truncated"
        static LoadError truncated(const std::string& payload);
        // What could not be read ("singles", "phrases pinyin utf8", ...).
        const std::string& payload() const { return payload_; }
        std::string errorDescription() const { return description(); }

      private:
        LoadError(const std::string& payload, const std::string& description)
            : KindedError(LoadErrorKind::truncated, description), payload_(payload) {}
        std::string payload_;
    };

    // A word, in normalization form C, to its syllables.
    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    // A code point, any 32-bit value as stored, to its readings.
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    // The phrase keys are brought to NFC, so words equal under canonical equivalence share one
    // entry; when two keys meet so, the one already in NFC is kept.
    MandarinPinyinDict(Phrases phrases, Singles singles);

    // Reads and parses the singles file, and only then the phrases file, each whole and through the
    // store's bounded reader. Throws LoadError, or the file's read error as it is.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL,
                                   const std::filesystem::path& phrasesURL);
    // The bytes of the singles file; a later record of a code point replaces an earlier one whole.
    static Singles parseSingles(std::string_view bytes);
    // The bytes of the phrases file, keyed by the words' NFC form; a later record of a word replaces
    // an earlier one.
    static Phrases parsePhrases(std::string_view bytes);

    // Keys in NFC: look a word up by its NFC form.
    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    // The most user-perceived characters of any phrase key; 1 when there are none.
    std::int64_t maxPhraseCharCount() const { return maxPhraseCharCount_; }

    // Far above any real dictionary, so a stray huge file is refused rather than read.
    static constexpr std::size_t maxFileBytes = std::size_t{64} << 20;

  private:
    Phrases phrases_;
    Singles singles_;
    std::int64_t maxPhraseCharCount_ = 1;
};

} // namespace murmelix
