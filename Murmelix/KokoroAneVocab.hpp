#pragma once
// The Kokoro voice's vocabulary: one character (a grapheme cluster) to its token id, read from
// "vocab.json", and the encoding of a phoneme string into the ids the first stage takes. Keys are
// held in NFC, so a decomposed letter finds its precomposed entry. An immutable value once built,
// shared freely across threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmelix {

class KokoroAneVocab {
  public:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    // One character in NFC to its id.
    using Map = std::unordered_map<std::string, std::int32_t, KeyHash, std::equal_to<>>;

    KokoroAneVocab() = default;
    // Keys are brought to NFC; of two keys equal so, the one already in NFC is kept. Keys are not
    // checked to be one character (one that is not is never matched by encode).
    explicit KokoroAneVocab(Map map);

    // Reads "vocab.json" through the store's bounded reader and parses it with parse(). Throws
    // KokoroAneError::vocabMissing when nothing is at the path, or the file's read error as it is.
    static KokoroAneVocab load(const std::filesystem::path& url);
    // The file's text: a top-level object whose members named by one character with a number of
    // integral value (2.0 counts; 1.5, strings and booleans do not) are the entries; every other
    // member is skipped, and of two members naming one character the later one stays. Parsed in one
    // pass without building a tree, so no nesting depth makes it recurse or allocate beyond the text.
    // Text that is not JSON, or whose top level is a bare string, number, boolean or null, throws the
    // JSON reader's corrupt-file error (platform::foundation::DomainError, Cocoa code 3840) naming
    // `url`; an array at the top level throws vocabParseFailed(url, "expected top-level JSON object"),
    // and an entry's id outside 32 bits vocabParseFailed naming the character and the value.
    static KokoroAneVocab parse(std::string_view json, const std::filesystem::path& url);

    // bosTokenId, the id of each character the map holds (in order; the others skipped), eosTokenId.
    // Throws KokoroAneError::phonemeSequenceTooLong beyond maxPhonemeLength characters.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

    const Map& map() const { return map_; }

    // A real vocabulary is a few KiB; a file far larger is refused rather than read.
    static constexpr std::size_t maxFileBytes = std::size_t{16} << 20;

  private:
    Map map_;
};

} // namespace murmelix
