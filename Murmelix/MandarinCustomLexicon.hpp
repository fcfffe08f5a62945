#pragma once
// The user's own readings of chosen words for the Mandarin front end: each word maps to pinyin
// syllables and runs of bopomofo symbols, in order, and a hit wins over the dictionary and the
// segmenter. Read from a small UTF-8 text file or built in memory; every token is checked when the
// lexicon is built. An immutable value, shared freely across threads.
//
// File syntax, one entry a line (lines end at LF, CR LF or a lone CR; numbered from 1, comments and
// blank lines included): the line is trimmed of tabs and space separators; an empty line or one
// starting with "#" is skipped; otherwise it splits at runs of white space into the word and its
// tokens. A token "@..." is bopomofo text passed on as written; any other token is pinyin with a
// tone digit ("zi4", "lv4" or "lü4"). A word may appear on one line only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Murmelix/MandarinPinyinNormalizer.hpp"

namespace murmelix {

class MandarinCustomLexicon {
  public:
    // syllable(a parsed pinyin syllable, never r-coloured) or bopomofo(text without its "@").
    struct Token {
        enum class Kind { syllable, bopomofo };

        static Token syllable(MandarinPinyinNormalizer::Syllable value) {
            return Token{Kind::syllable, std::move(value), {}};
        }
        static Token bopomofo(std::string text) { return Token{Kind::bopomofo, {}, std::move(text)}; }

        Kind kind = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllableValue; // syllable only
        std::string bopomofoText;                         // bopomofo only

        bool isSyllable() const { return kind == Kind::syllable; }
        bool isBopomofo() const { return kind == Kind::bopomofo; }
        bool operator==(const Token&) const = default;
    };

    // A word, in normalization form C, to its tokens in the order written.
    using Entries = std::unordered_map<std::string, std::vector<Token>>;
    // A word to its tokens as written in a file.
    using TokenStrings = std::unordered_map<std::string, std::vector<std::string>>;

    // The word found at a position: its length in characters and its tokens.
    struct Match {
        std::int64_t length = 0;
        std::vector<Token> tokens;
        bool operator==(const Match&) const = default;
    };

    // No entries.
    MandarinCustomLexicon() = default;
    // Stored without checks; the keys are brought to NFC (of two keys equal so, the one already in
    // NFC is kept).
    explicit MandarinCustomLexicon(Entries entries);
    // Every token checked and parsed; throws KokoroAneError::inputProcessingFailed.
    explicit MandarinCustomLexicon(const TokenStrings& entries);

    // The lexicon without entries, made once.
    static const MandarinCustomLexicon& empty();

    // Reads the file through the store's bounded reader and parses it; bytes that are not UTF-8
    // fail before any line is read. Throws KokoroAneError::inputProcessingFailed, or the file's read
    // error as it is.
    static MandarinCustomLexicon load(const std::filesystem::path& from);
    // The text of a lexicon file; throws KokoroAneError::inputProcessingFailed.
    static MandarinCustomLexicon parse(std::string_view text);

    // Keys in NFC.
    const Entries& entries() const { return entries_; }
    // The most user-perceived characters of any key; 0 when there are none.
    std::int64_t maxKeyCharCount() const { return maxKeyCharCount_; }
    bool isEmpty() const { return entries_.empty(); }

    // The longest word that starts at character `from` of `chars`, each element one character;
    // none when no word does or `from` is at or past the end.
    std::optional<Match> longestMatch(std::span<const std::string> chars, std::size_t from) const;
    std::optional<Match> longestMatch(std::span<const std::string_view> chars, std::size_t from) const;

    // This lexicon's entries and the argument's; on a word in both, the argument's tokens win.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    bool operator==(const MandarinCustomLexicon&) const = default;

    // Far above any hand-written lexicon, so a stray huge file is refused rather than read.
    static constexpr std::size_t maxFileBytes = std::size_t{16} << 20;

  private:
    template <typename Char>
    std::optional<Match> longestMatchIn(std::span<const Char> chars, std::size_t from) const;
    void recount();

    Entries entries_;
    std::int64_t maxKeyCharCount_ = 0;
};

} // namespace murmelix
