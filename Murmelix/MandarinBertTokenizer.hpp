#pragma once
// The character-level BERT tokenizer of the polyphone model: one token per line of "vocab.txt"
// (the id is the line's number from 0, blank lines included), and the model's three integer input
// sequences for a list of characters. An immutable value once built, shared freely across threads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "Murmelix/Error.hpp"

namespace murmelix {

class MandarinBertTokenizer {
  public:
    enum class LoadErrorKind { missingSpecialToken, emptyVocab };
    class LoadError : public KindedError<LoadErrorKind> {
      public:
        // "BERT vocab is missing required special token '" + token + "'"
        static LoadError missingSpecialToken(const std::string& token);
        // "BERT vocab at " + path + " is empty"
        static LoadError emptyVocab(const std::filesystem::path& location);
        // The missing token; empty for emptyVocab.
        const std::string& token() const { return token_; }
        // The vocabulary file; empty for missingSpecialToken.
        const std::filesystem::path& location() const { return location_; }
        std::string errorDescription() const { return description(); }

      private:
        LoadError(LoadErrorKind kind, std::string token, std::filesystem::path location,
                  const std::string& description)
            : KindedError(kind, description), token_(std::move(token)), location_(std::move(location)) {}
        std::string token_;
        std::filesystem::path location_;
    };

    // Two values are equal when all four lists are.
    struct Encoded {
        std::vector<std::int32_t> inputIds;      // maxLength ids: [CLS], the characters, [SEP], padding
        std::vector<std::int32_t> attentionMask; // 1 for a real token, 0 for padding
        std::vector<std::int32_t> tokenTypeIds;  // all 0
        // For each character that fitted, the index of its token in inputIds (k + 1).
        std::vector<std::int64_t> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    using Vocab = std::unordered_map<std::string, std::int32_t>;

    static constexpr std::int64_t defaultMaxLength = 512;
    // Far above any real vocabulary, so a stray huge file is refused rather than read.
    static constexpr std::size_t maxFileBytes = std::size_t{16} << 20;

    // Reads the file whole through the store's bounded reader. Lines end at LF, one CR before it is
    // dropped; an empty last piece is no token, and a token listed twice keeps its last line's
    // number. Throws LoadError, or the file's read error (also for text that is not valid UTF-8).
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);

    // Throws LoadError::missingSpecialToken for the first of "[CLS]", "[SEP]", "[PAD]", "[UNK]"
    // that is absent.
    explicit MandarinBertTokenizer(Vocab vocab);

    // The first maxLength − 2 characters, each looked up exactly (unkId when absent). maxLength
    // must be at least 2 (asserted).
    Encoded encode(const std::vector<std::string>& chars, std::int64_t maxLength = defaultMaxLength) const;

    const Vocab& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

  private:
    Vocab vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

} // namespace murmelix
