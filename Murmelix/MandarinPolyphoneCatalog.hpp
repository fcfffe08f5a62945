#pragma once
// The table that goes with the polyphone model: the characters with more than one reading, the
// readings each may take, and every reading (the labels) in the model's class order. Read from
// "POLYPHONIC_CHARS.txt": one "<hanzi><tab or space><bopomofo with tone mark>" a line, lines ended by
// CR or LF, "#" lines comments. An immutable value once built, shared freely across threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Murmelix/Error.hpp"

namespace murmelix {

class MandarinPolyphoneCatalog {
  public:
    enum class LoadErrorKind { malformed };
    class LoadError : public KindedError<LoadErrorKind> {
      public:
        // "POLYPHONIC_CHARS.txt parse error: " + message
        static LoadError malformed(const std::string& message);
        const std::string& message() const { return message_; }
        std::string errorDescription() const { return description(); }

      private:
        LoadError(const std::string& message, const std::string& description)
            : KindedError(LoadErrorKind::malformed, description), message_(message) {}
        std::string message_;
    };

    // Characters (one grapheme cluster each) are held in NFC.
    using CandidatesByChar = std::unordered_map<std::string, std::vector<std::int64_t>>;
    using CharIndex = std::unordered_map<std::string, std::int64_t>;

    // No characters, no labels.
    MandarinPolyphoneCatalog() = default;
    // The whole text of the file; throws LoadError. The first bad line ends the parse.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Reads the file whole through the store's bounded reader; throws the file's read error (also
    // for bytes that are not UTF-8) or LoadError.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    // Each character once, in the order of its first line.
    const std::vector<std::string>& chars() const { return chars_; }
    // Every distinct reading once, ascending by NFC scalar sequence: a label's index is the index of
    // its score in the model's output.
    const std::vector<std::string>& labels() const { return labels_; }
    // Each character's label indices in the order of its lines, each once.
    const CandidatesByChar& candidatesByChar() const { return candidatesByChar_; }
    const CharIndex& charIndex() const { return charIndex_; }

    // The character's label indices; null when it is not in the catalogue.
    const std::vector<std::int64_t>* candidates(std::string_view character) const;
    // labels[label]; none when the index is negative or not below the label count.
    std::optional<std::string> bopomofo(std::int64_t label) const;
    // The same label in tone-digit form.
    std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;
    // A trailing tone mark ˊ ˇ ˋ ˙ as the digit 2 3 4 5; no mark as 1; the empty reading unchanged.
    static std::string toneDigitForm(std::string_view reading);

    bool operator==(const MandarinPolyphoneCatalog&) const = default;

    // Far above any real catalogue, so a stray huge file is refused rather than read.
    static constexpr std::size_t maxFileBytes = std::size_t{16} << 20;

  private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    CandidatesByChar candidatesByChar_;
    CharIndex charIndex_;
};

} // namespace murmelix
