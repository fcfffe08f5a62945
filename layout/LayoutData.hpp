#pragma once
// The language data the wrong-layout detector judges by: for Russian and English a table of character
// trigrams with their log-probabilities and a set of known words. Loaded once, then read-only.

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

// Lookups by string_view without making a string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TrigramTable = std::unordered_map<std::string, double, StringHash, std::equal_to<>>;
using WordList = std::unordered_set<std::string, StringHash, std::equal_to<>>;

class LayoutData {
  public:
    static const LayoutData& shared();
    // The shared data's slot in the process context.
    struct Shared;
    // Reads the four files now (the "QUORVEL_DATA_DIR" folder first, else the bundle).
    static LayoutData load();
    // Takes data loaded before as the process's own instead of reading the files: for a test
    // program that starts the application over the same bundle many times. Ignored once the
    // process has its data.
    static void adopt(std::shared_ptr<const LayoutData> data);

    const TrigramTable& trigramsRu() const { return trigramsRu_; }
    const TrigramTable& trigramsEn() const { return trigramsEn_; }
    const WordList& wordsRu() const { return wordsRu_; }
    const WordList& wordsEn() const { return wordsEn_; }
    bool isLoaded() const { return isLoaded_; }

    // The average trigram log-probability of the word padded with spaces; a missing trigram counts
    // -20.0, the empty word negative infinity.
    double plausibility(std::string_view word, bool cyrillic) const;

    // Where a data file is found: the override folder when it has the file, else the bundle.
    static std::optional<std::filesystem::path> dataURL(const std::string& name);

    static constexpr double missingTrigram = -20.0;

    // Reads a data file of outside origin: regular files only, at most `maxFileBytes`; none when
    // missing or not readable (a folder, a FIFO, a device, too large). Never throws.
    static std::optional<std::string> readDataFile(const std::filesystem::path& path,
                                                   std::size_t maxBytes = maxFileBytes);
    static constexpr std::size_t maxFileBytes = 64u << 20;
    // Decodes a table (a JSON object of numbers) or a word list (a JSON array of strings); false for
    // anything of another shape, and the container is left as it was.
    static bool parseTable(std::string_view json, TrigramTable& table);
    static bool parseWords(std::string_view json, WordList& words);

  private:
    TrigramTable trigramsRu_, trigramsEn_;
    WordList wordsRu_, wordsEn_;
    bool isLoaded_ = false;
};

} // namespace quorvel
