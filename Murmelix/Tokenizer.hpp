#pragma once
// Token ids of a streaming recogniser back to text, through the id-to-piece vocabulary of the
// model's "vocab.json". Pieces that begin a word start with "▁" (U+2581). Immutable once loaded,
// so any number of threads may decode at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace murmelix {

class Tokenizer {
  public:
    // Reads the vocabulary file: a JSON object from decimal token ids to pieces. Keys that are no
    // decimal integer (an optional sign and digits only) or overflow an id are skipped. Throws
    // platform::foundation::DomainError when the file cannot be read or is not JSON, and
    // TokenizerError when it is not an object of strings or
    // gives no id a piece (`{}`).
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the known ids joined in order, every "▁" a space, with space separators and
    // tabs trimmed from both ends; line breaks stay. Unknown ids add nothing.
    std::string decode(std::span<const int> ids) const;
    std::string decode(std::span<const std::int64_t> ids) const;

    // The piece as the file has it (with its "▁"), or none for an unknown id.
    std::optional<std::string> piece(std::int64_t id) const;
    // The same as piece().
    std::optional<std::string> rawToken(std::int64_t id) const;

    // The file's object as read (id text to piece), and the same entries by numeric id.
    const std::unordered_map<std::string, std::string>& vocab() const { return vocab_; }
    const std::unordered_map<std::int64_t, std::string>& idToToken() const { return idToToken_; }

  private:
    template <class Id> std::string decodeIds(std::span<const Id> ids) const;

    std::unordered_map<std::string, std::string> vocab_;
    std::unordered_map<std::int64_t, std::string> idToToken_;
};

} // namespace murmelix
