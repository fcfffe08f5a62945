#pragma once
// The multilingual streaming model's token ids back to text. The model emits language-tag tokens
// (a piece such as "<en>") among the text tokens: they never reach the text, and the first one
// names the detected language. Immutable once made, so any number of threads may decode at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "Murmelix/Tokenizer.hpp"

namespace murmelix {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
  public:
    // The id-to-piece vocabulary of the file (the model folder's "tokenizer.json"); the base
    // tokenizer's errors pass unchanged. `langTagTokenIds` are the ids whose pieces are tags.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                  std::set<std::int64_t> langTagTokenIds);

    // The text of the non-tag ids (unknown ids skipped, "▁" a space, spaces and tabs trimmed at the
    // ends, runs of spaces made one) and the language of the first tag id that has a piece: the
    // piece between its angle brackets, or the piece itself when it has none. Never fails.
    NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;
    NemotronMultilingualDecoded decode(std::span<const int> ids) const;

    // The tag id whose piece is exactly "<" + language + ">" (case as given); none when no tag id has
    // it. When two tag ids share the piece, the lower id.
    std::optional<std::int64_t> langTagTokenId(std::string_view forLanguage) const;

  private:
    template <class Id> NemotronMultilingualDecoded decodeIds(std::span<const Id> ids) const;

    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

} // namespace murmelix
