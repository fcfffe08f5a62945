/*
 * Parses a text table of characters and readings into the indices by which a model's scores are
 * looked up. The constructor reads the lines once, giving a character its slot at its first line
 * and gathering the readings in a sorted set. Only after the last line can readings become label
 * indices, because a later reading may still sort before an earlier one. Characters are brought to
 * NFC both on the way in and in candidates, so either spelling finds the same entry. The label
 * functions go back from an index to the reading's text.
 */
#include "Murmelix/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "Murmelix/StoreFileReader.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

// Named, since in a unity batch every file's anonymous namespace is one.
namespace polyphone_catalog_text {

namespace pt = platform::text;

constexpr int fileReadInapplicableStringEncoding = 261;

std::string composed(std::string_view s) { return pt::isNfc(s) ? std::string(s) : pt::nfc(s); }

MandarinPolyphoneCatalog::LoadError malformed(const std::string& message) {
    return MandarinPolyphoneCatalog::LoadError::malformed(message);
}

} // namespace polyphone_catalog_text

MandarinPolyphoneCatalog::LoadError
MandarinPolyphoneCatalog::LoadError::malformed(const std::string& message) {
    return LoadError(message, "POLYPHONIC_CHARS.txt parse error: " + message);
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    namespace text_ = polyphone_catalog_text;
    // Runs parallel to chars_, with the same slot numbers, and holds readings as text until the
    // label indices are known.
    std::vector<std::pair<std::string, std::vector<std::string>>> readingsByChar;
    std::set<std::string> readings;
    std::size_t start = 0;
    while (start < text.size()) {
        // min turns a missing line end into the end of the text, so an unterminated last line is
        // still read. CR LF counts as two line ends; the empty line between them is skipped below.
        const std::size_t stop = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view line = platform::text::trimmedTabsAndSpaces(text.substr(start, stop - start));
        start = stop + 1;
        if (line.empty() || line.front() == '#') continue;
        // The line is already trimmed, so the separator cannot be its first byte. Further tabs or
        // spaces before the reading are trimmed from column 2.
        const std::size_t separator = line.find_first_of("\t ");
        if (separator == std::string_view::npos)
            throw text_::malformed("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
        const std::string_view column1 = line.substr(0, separator);
        if (platform::text::characterCount(column1) != 1)
            throw text_::malformed("expected single hanzi in column 1, got '" + std::string(column1) + "'");
        const std::string_view column2 = platform::text::trimmedTabsAndSpaces(line.substr(separator + 1));
        if (column2.empty()) throw text_::malformed("empty bopomofo for '" + std::string(column1) + "'");
        std::string character = text_::composed(column1);
        std::string reading = text_::composed(column2);
        // The size is read before push_back below, so it is the slot the new character is about to
        // get; for a character seen earlier the stored slot comes back unchanged.
        const auto [at, isNew] = charIndex_.try_emplace(character, static_cast<std::int64_t>(chars_.size()));
        const auto slot = static_cast<std::size_t>(at->second);
        if (isNew) {
            chars_.push_back(character);
            readingsByChar.emplace_back(std::move(character), std::vector<std::string>{});
        }
        readings.insert(reading);
        readingsByChar[slot].second.push_back(std::move(reading));
    }
    // NFC strings in byte order are in scalar order: the model's class order.
    labels_.assign(readings.begin(), readings.end());
    // The keys are views into labels_, which must not be changed while this map is in use.
    std::unordered_map<std::string_view, std::int64_t> labelIndex;
    for (std::size_t i = 0; i < labels_.size(); ++i)
        labelIndex.emplace(labels_[i], static_cast<std::int64_t>(i));
    for (auto& [character, list] : readingsByChar) {
        std::vector<std::int64_t> candidates;
        for (const std::string& reading : list) {
            // Cannot miss, as the label set was filled from these same readings. If 行 is listed
            // with ㄒㄧㄥˊ and then ㄏㄤˊ and nothing else is, ㄏㄤˊ sorts first as label 0 and the
            // candidates are 1, 0: line order, not label order.
            const std::int64_t index = labelIndex.at(reading);
            if (std::find(candidates.begin(), candidates.end(), index) == candidates.end())
                candidates.push_back(index);
        }
        candidatesByChar_.emplace(character, std::move(candidates));
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    const std::string bytes = readStoreFile(fileURL, maxFileBytes, platform::system::Links::follow);
    // Checked before parsing, so bad bytes surface as a file read error and not as a malformed
    // line.
    if (!platform::text::isValidUtf8(bytes))
        throw platform::foundation::DomainError::cocoaFileError(
            polyphone_catalog_text::fileReadInapplicableStringEncoding, fileURL,
            "The file \u201c" + fileURL.string() +
                "\u201d couldn\u2019t be opened because the text encoding of its contents can\u2019t be "
                "determined.");
    return MandarinPolyphoneCatalog(bytes);
}

// The pointer leads into this catalogue's own map, so it must not outlive the catalogue or be kept
// across an assignment to it.
const std::vector<std::int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    const auto hit = platform::text::isNfc(character)
                         ? candidatesByChar_.find(std::string(character))
                         : candidatesByChar_.find(platform::text::nfc(character));
    return hit == candidatesByChar_.end() ? nullptr : &hit->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const {
    if (label < 0 || label >= static_cast<std::int64_t>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const {
    if (const auto reading = bopomofo(label)) return toneDigitForm(*reading);
    return std::nullopt;
}

// Just the last character is compared: ㄏㄤˊ becomes ㄏㄤ2, and ㄇㄚ, with no mark to replace, becomes
// ㄇㄚ1.
std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view reading) {
    if (reading.empty()) return {};
    static constexpr std::array<std::pair<std::string_view, char>, 4> marks{{
        {"\u02CA", '2'}, // ˊ
        {"\u02C7", '3'}, // ˇ
        {"\u02CB", '4'}, // ˋ
        {"\u02D9", '5'}, // ˙
    }};
    const platform::text::CharacterViews characters(reading);
    const std::string_view last = characters.back();
    for (const auto& [mark, digit] : marks)
        if (last == mark) return std::string(characters.slice(0, characters.size() - 1)) + digit;
    return std::string(characters.text()) + '1';
}

} // namespace murmelix
