#pragma once
// Byte-pair encoding over user-perceived characters, read from a model folder's "tokenizer.json"
// (the model's vocabulary, its merge rules in rank order and the added tokens). Text is
// lower-cased, NFKC-normalised and its spaces made word-boundary markers before merging.
// Immutable once loaded, so any number of threads may encode at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Murmelix/Error.hpp"

namespace murmelix {

class BpeTokenizer {
  public:
    enum class ErrorKind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
    class Error : public KindedError<ErrorKind> {
      public:
        // "tokenizer.json not found at " + path
        static Error fileNotFound(const std::filesystem::path& file);
        // "Invalid JSON: " + message
        static Error invalidJSON(const std::string& message);
        // "Missing required field: " + key path
        static Error missingField(const std::string& keyPath);
        // "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."
        static Error unsupportedTokenizerType(const std::string& type);
        std::string errorDescription() const { return description(); }

      private:
        using KindedError::KindedError;
    };

    // Reads folder/"tokenizer.json". Throws Error, and the file's and the parser's errors as they
    // are (platform::foundation::DomainError, nlohmann::json::parse_error).
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

    BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                 std::vector<std::pair<std::string, std::string>> merges,
                 std::unordered_map<std::string, std::int64_t> addedTokens);

    // The ids of the text's pieces; an unknown piece is "<unk>"'s id, else 0. `addSpecialTokens`
    // has no effect: none are ever added.
    std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens = false,
                                     bool prependWordBoundary = true) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }

    // The ids of encode() and whether a piece was unknown (none added or in the vocabulary), so
    // that a caller need not encode twice to know.
    struct Encoding {
        std::vector<std::int64_t> ids;
        bool metUnknown = false;
    };
    Encoding encodeText(std::string_view text, bool prependWordBoundary = true) const;
    // Whether every piece of the text's encoding is a known one.
    bool encodesWithoutUnknown(std::string_view text, bool prependWordBoundary = true) const;

  private:
    // Lookups by string views, so that encoding copies no piece.
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using PairView = std::pair<std::string_view, std::string_view>;
    struct PairHash {
        using is_transparent = void;
        std::size_t operator()(PairView p) const;
    };
    struct PairEqual {
        using is_transparent = void;
        bool operator()(PairView a, PairView b) const { return a == b; }
    };
    using IdLookup = std::unordered_map<std::string, std::int64_t, ViewHash, std::equal_to<>>;

    static IdLookup canonicalLookup(const std::unordered_map<std::string, std::int64_t>& map);
    // `nfcSymbol` when the symbol is known to be in NFC already (it then needs one lookup).
    static const std::int64_t* find(const IdLookup& lookup, std::string_view symbol, bool nfcSymbol = false);
    // An encoding's working space: the marked text, its symbols (views into it), the ranks of
    // their pairs and which symbols the last merge joined.
    struct Scratch {
        std::string marked;
        std::vector<std::string_view> symbols;
        std::vector<std::size_t> ranks;
        std::vector<bool> joined;
    };
    // The text marked and split into its characters, then merged by the rules, and their ids.
    Encoding markedAndMerged(std::string_view text, bool prependWordBoundary, Scratch& scratch) const;
    // The symbols merged by the rules, and their ids.
    Encoding merged(Scratch& scratch, bool nfcSymbols) const;
    std::size_t rankOf(std::string_view left, std::string_view right) const;
    // A single ASCII character's place among the plain symbols (its byte), the marker's
    // (plainSymbols - 1), or noRank for any other symbol.
    static std::size_t plainIndex(std::string_view symbol);

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // Pieces compare under canonical equivalence: the lookups are keyed by the NFC form, which is
    // the form every symbol of an encoding has.
    IdLookup vocabLookup_;
    IdLookup addedLookup_;
    // (left, right) in NFC -> the rank of the first rule for the pair.
    std::unordered_map<std::pair<std::string, std::string>, std::size_t, PairHash, PairEqual> mergeRanks_;
    std::int64_t unknownId_ = 0;
    // Most symbols a text starts with are single ASCII characters or the marker: the ranks of
    // their pairs and their ids, looked up once (plainSymbols × plainSymbols ranks).
    static constexpr std::size_t plainSymbols = 0x81;
    static constexpr std::size_t noRank = static_cast<std::size_t>(-1);
    struct PlainId {
        std::int64_t id = 0;
        bool known = false;
    };
    std::vector<std::size_t> plainPairRanks_;
    std::vector<PlainId> plainIds_;
};

} // namespace murmelix
