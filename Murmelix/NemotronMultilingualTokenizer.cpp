/*
 * Turns a sequence of token ids into tidy text plus the language announced by the model's tags.
 * Both decode overloads run one template, which separates tags from text pieces, joins the pieces
 * raw and tidies only the finished string. langTagTokenId goes the other way, searching the same
 * tag set for a language's tag.
 */
#include "Murmelix/NemotronMultilingualTokenizer.hpp"

#include <utility>

namespace murmelix {

namespace {

// Takes three bytes in UTF-8, so the replacing loop must advance by this view's size, not by one.
constexpr std::string_view tagTokenizerWordMark = "\u2581";

std::string languageOfTag(const std::string& piece) {
    // The size test comes first because front() and back() need a non-empty string. "<en>" has
    // four characters, so substr(1, 2) gives "en".
    if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>')
        return piece.substr(1, piece.size() - 2);
    return piece;
}

bool isTrimmedByTagTokenizer(char c) { return c == ' ' || c == '\t'; }

// "▁" as a space, spaces and tabs off both ends, then every run of spaces as one.
std::string tidiedTagTokenizerText(const std::string& joined) {
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        // Close to the end, compare sees a shorter rest and reports a difference, so it never
        // reads past the string; other multi-byte characters are copied byte by byte, unchanged.
        if (joined.compare(i, tagTokenizerWordMark.size(), tagTokenizerWordMark) == 0) {
            spaced += ' ';
            i += tagTokenizerWordMark.size();
        } else {
            spaced += joined[i++];
        }
    }
    std::size_t begin = 0;
    std::size_t end = spaced.size();
    while (begin < end && isTrimmedByTagTokenizer(spaced[begin])) ++begin;
    while (end > begin && isTrimmedByTagTokenizer(spaced[end - 1])) --end;
    std::string text;
    text.reserve(end - begin);
    // Only spaces are merged; a tab inside the text stays. "▁Hello▁▁world" ends up as "Hello
    // world".
    for (std::size_t i = begin; i < end; ++i)
        if (spaced[i] != ' ' || text.empty() || text.back() != ' ') text += spaced[i];
    return text;
}

} // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

// A template because a span of int cannot be viewed as a span of std::int64_t.
template <class Id>
NemotronMultilingualDecoded NemotronMultilingualTokenizer::decodeIds(std::span<const Id> ids) const {
    NemotronMultilingualDecoded decoded;
    std::string joined;
    for (const Id rawId : ids) {
        const auto id = static_cast<std::int64_t>(rawId);
        const auto& pieces = base_.idToToken();
        const auto piece = pieces.find(id);
        if (langTagTokenIds_.contains(id)) {
            // A tag without a piece leaves detection to the next one.
            if (!decoded.detectedLanguage && piece != pieces.end())
                decoded.detectedLanguage = languageOfTag(piece->second);
            continue;
        }
        // Nothing is put between pieces: the word marks inside them are what separates words.
        if (piece != pieces.end()) joined += piece->second;
    }
    decoded.text = tidiedTagTokenizerText(joined);
    return decoded;
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const {
    return decodeIds(ids);
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const int> ids) const {
    return decodeIds(ids);
}

std::optional<std::int64_t>
NemotronMultilingualTokenizer::langTagTokenId(std::string_view forLanguage) const {
    const std::string tag = "<" + std::string(forLanguage) + ">";
    // A std::set iterates in ascending order, which is why the lower of two matching ids wins.
    for (const std::int64_t id : langTagTokenIds_)
        if (base_.piece(id) == tag) return id;
    return std::nullopt;
}

} // namespace murmelix
