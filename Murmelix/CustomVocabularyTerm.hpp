#pragma once
// One term of a custom vocabulary: the text to appear in the transcript, an optional weight, other
// written forms, and the token ids a file gave or the CTC tokenizer made. An immutable value; the
// lower-cased text (root locale, full case mapping) is computed on construction and never stored
// in a file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace murmelix {

class CustomVocabularyTerm {
  public:
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt);

    const std::string& text() const { return text_; }
    const std::optional<float>& weight() const { return weight_; }
    const std::optional<std::vector<std::string>>& aliases() const { return aliases_; }
    const std::optional<std::vector<std::int64_t>>& tokenIds() const { return tokenIds_; }
    const std::optional<std::vector<std::int64_t>>& ctcTokenIds() const { return ctcTokenIds_; }
    const std::string& textLowercased() const { return textLowercased_; }

    bool operator==(const CustomVocabularyTerm&) const = default;

    // The same term with these ids in place of its own (its lower-cased text is not made again).
    CustomVocabularyTerm withIds(std::optional<std::vector<std::int64_t>> tokenIds,
                                 std::optional<std::vector<std::int64_t>> ctcTokenIds) const;

    // A term object of the vocabulary file: "text" required, "weight", "aliases", "tokenIds" and
    // "ctcTokenIds" optional (null is absent). A missing "text" or a value of another type throws
    // nlohmann::json's error. The text is taken as it stands (the loader sanitises it).
    static CustomVocabularyTerm fromJson(const nlohmann::json& object);

  private:
    std::string text_;
    std::optional<float> weight_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<std::int64_t>> tokenIds_;
    std::optional<std::vector<std::int64_t>> ctcTokenIds_;
    std::string textLowercased_;
};

// "text" always, the optional keys only when present; the lower-cased text never.
void to_json(nlohmann::json& json, const CustomVocabularyTerm& term);

} // namespace murmelix
