/*
 * Turns lexicon text, or entries built in memory, into a map from NFC words to tokens, and finds
 * the longest such word at a position of a text. load reads the bytes and hands them to parse,
 * which checks the line structure, has parseTokens check the tokens and ends in the Entries
 * constructor; the TokenStrings constructor ends there too. Keys are stored and looked up in NFC,
 * so two spellings of one word meet. The map and the longest key length belong together: whatever
 * changes the map must run recount before the next longestMatch.
 */
#include "Murmelix/MandarinCustomLexicon.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>

#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/MandarinBopomofoMap.hpp"
#include "Murmelix/StoreFileReader.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

// Named, since in a unity batch every file's anonymous namespace is one.
namespace custom_lexicon_text {

namespace pt = platform::text;

[[noreturn]] void fail(const std::string& message) { throw KokoroAneError::inputProcessingFailed(message); }

// Strings are compared byte for byte here, so both sides must share one form: "ü" written as u
// plus U+0308 becomes the single U+00FC.
std::string nfcOf(std::string_view s) { return pt::isNfc(s) ? std::string(s) : pt::nfc(s); }

// The line's fields between runs of white space, characters being whole grapheme clusters.
std::vector<std::string> fieldsOf(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    for (const std::string_view character : pt::CharacterViews(line)) {
        if (pt::characterIsWhitespace(character)) {
            // Two white-space characters in a row leave the field empty, and no empty field is
            // stored. The clear is needed after the move, which leaves the string with unspecified
            // content.
            if (!field.empty()) fields.push_back(std::move(field));
            field.clear();
        } else {
            field += character;
        }
    }
    if (!field.empty()) fields.push_back(std::move(field));
    return fields;
}

// The voice's symbol inventory: every symbol of the initial and final tables, the tone digits and
// the punctuation let through, in NFC.
const std::unordered_set<std::string>& allowedBopomofoCharSet() {
    // Built on first use and shared afterwards. Symbols are split into characters, so a final of
    // two symbols adds both, and parseToken checks single characters, not whether they form a
    // syllable.
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> chars;
        const auto addAll = [&chars](std::string_view text) {
            for (const std::string_view character : pt::CharacterViews(text)) chars.insert(nfcOf(character));
        };
        for (const auto& row : MandarinBopomofoMap::initialMap) addAll(row.symbol);
        for (const auto& row : MandarinBopomofoMap::finalMap) addAll(row.symbol);
        addAll("12345");
        for (const std::string_view mark : MandarinBopomofoMap::allowedPunctuation) addAll(mark);
        return chars;
    }();
    return set;
}

MandarinCustomLexicon::Token parseToken(const std::string& word, const std::string& token) {
    const std::string prefix = "MandarinCustomLexicon: '" + word + "' ";
    if (token.empty()) fail(prefix + "has an empty token");
    if (token.front() == '@') {
        const std::string_view text = std::string_view(token).substr(1);
        if (text.empty()) fail(prefix + "has a bare '@' token");
        const auto& allowed = allowedBopomofoCharSet();
        for (const std::string_view character : pt::CharacterViews(text))
            if (!allowed.contains(nfcOf(character)))
                fail(prefix + "bopomofo token contains char '" + std::string(character) +
                     "' that is not in the v1.1-zh vocab");
        // The check compares NFC forms, but the token keeps its bytes as written.
        return MandarinCustomLexicon::Token::bopomofo(std::string(text));
    }
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable)
        fail(prefix + "has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
    // A well-formed syllable may still have no code. Trying the encoding now, without r-colouring,
    // makes the lexicon fail as it is built, where phonemize would only log the syllable and drop
    // it.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        fail(prefix + "token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
    return MandarinCustomLexicon::Token::syllable(*syllable);
}

std::vector<MandarinCustomLexicon::Token> parseTokens(const std::string& word,
                                                      const std::vector<std::string>& tokens) {
    // Lines from parse have a word and at least one token already, so these two checks matter for
    // entries handed over in memory.
    if (word.empty()) fail("MandarinCustomLexicon: empty word");
    if (tokens.empty()) fail("MandarinCustomLexicon: '" + word + "' has no tokens");
    std::vector<MandarinCustomLexicon::Token> parsed;
    parsed.reserve(tokens.size());
    for (const std::string& token : tokens) parsed.push_back(parseToken(word, token));
    return parsed;
}

} // namespace custom_lexicon_text

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) {
    // Keys already in NFC stay where they are; the others are re-keyed, and give way on a clash.
    std::vector<Entries::node_type> decomposed;
    for (auto it = entries.begin(); it != entries.end();) {
        if (platform::text::isNfc(it->first)) {
            ++it;
            continue;
        }
        // extract invalidates the iterator of the node it takes and no other, so the successor is
        // fetched first.
        auto next = std::next(it);
        decomposed.push_back(entries.extract(it));
        it = next;
    }
    // Re-inserting waits until the walk is over, because an insertion may rehash the map and
    // invalidate its iterators. Moving the node changes the key without copying the tokens; if the
    // NFC key is present, insert leaves the map as it is and the node is discarded.
    for (Entries::node_type& node : decomposed) {
        node.key() = platform::text::nfc(node.key());
        entries.insert(std::move(node));
    }
    entries_ = std::move(entries);
    recount();
}

// The tokens are parsed before the delegated constructor brings the keys to NFC. The map has no
// fixed order, so with several bad entries it is open which one the error names.
MandarinCustomLexicon::MandarinCustomLexicon(const TokenStrings& entries)
    : MandarinCustomLexicon([&entries] {
          Entries parsed;
          for (const auto& [word, tokens] : entries)
              parsed.emplace(word, custom_lexicon_text::parseTokens(word, tokens));
          return parsed;
      }()) {}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& from) {
    std::string bytes = readStoreFile(from, maxFileBytes, platform::system::Links::follow);
    // Tested on the whole content, so the error names the path and not a line.
    if (!platform::text::isValidUtf8(bytes))
        custom_lexicon_text::fail("MandarinCustomLexicon: file is not valid UTF-8 at " + from.string());
    // A byte order mark, as some editors write one, is no part of the first word.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return parse(bytes);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    namespace lex = custom_lexicon_text;
    // Every line's structure first, in file order; then the tokens, in the same order.
    std::vector<std::pair<std::string, std::vector<std::string>>> lines;
    std::unordered_set<std::string> words;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // The bound includes text.size(), so the piece after a final line break is still visited, as
    // an empty line that is skipped. A last line without a break sets start one past the size,
    // which ends the loop.
    while (start <= text.size()) {
        const std::size_t stop = text.find_first_of("\r\n", start);
        const std::size_t end = stop == std::string_view::npos ? text.size() : stop;
        const std::string_view line = platform::text::trimmedTabsAndSpaces(text.substr(start, end - start));
        ++lineNumber;
        // CR LF counts as one break: in "a\r\nb" stop is 1 and the next line starts at 3. LF
        // followed by CR counts as two.
        if (stop == std::string_view::npos)
            start = text.size() + 1;
        else
            start = stop + (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2 : 1);
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string> fields = lex::fieldsOf(line);
        if (fields.size() < 2)
            lex::fail("MandarinCustomLexicon: line " + std::to_string(lineNumber) + " has no tokens: '" +
                      std::string(line) + "'");
        std::string word = lex::nfcOf(fields.front());
        if (!words.insert(word).second)
            lex::fail("MandarinCustomLexicon: duplicate word '" + fields.front() + "' on line " +
                      std::to_string(lineNumber));
        fields.erase(fields.begin());
        lines.emplace_back(std::move(word), std::move(fields));
    }
    Entries entries;
    for (const auto& [word, tokens] : lines) entries.emplace(word, lex::parseTokens(word, tokens));
    return MandarinCustomLexicon(std::move(entries));
}

template <typename Char>
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatchIn(std::span<const Char> chars,
                                                                                  std::size_t from) const {
    if (entries_.empty() || from >= chars.size()) return std::nullopt;
    // The subtraction cannot wrap, since from lies below the size here. No key is longer than
    // maxKeyCharCount_, so longer candidates need no lookup.
    const std::size_t longest =
        std::min(chars.size() - from, static_cast<std::size_t>(std::max<std::int64_t>(maxKeyCharCount_, 0)));
    // Reached when the only key is the empty word, which the unchecked Entries constructor lets
    // in.
    if (longest < 1) return std::nullopt;
    // The longest candidate once; each shorter one is a prefix of it.
    std::string joined;
    // Byte offset after each character: three characters of three bytes give 3, 6 and 9, so the
    // candidate of length 2 is the first 6 bytes.
    std::vector<std::size_t> ends;
    ends.reserve(longest);
    for (std::size_t i = 0; i < longest; ++i) {
        joined += chars[from + i];
        ends.push_back(joined.size());
    }
    for (std::size_t length = longest; length >= 1; --length) {
        const std::string_view word = std::string_view(joined).substr(0, ends[length - 1]);
        // Each prefix is normalised by itself, while the length returned counts elements of chars,
        // which is what the caller has to skip.
        const auto hit = platform::text::isNfc(word) ? entries_.find(std::string(word))
                                                     : entries_.find(platform::text::nfc(word));
        if (hit != entries_.end()) return Match{static_cast<std::int64_t>(length), hit->second};
    }
    return std::nullopt;
}

std::optional<MandarinCustomLexicon::Match>
MandarinCustomLexicon::longestMatch(std::span<const std::string> chars, std::size_t from) const {
    return longestMatchIn(chars, from);
}

std::optional<MandarinCustomLexicon::Match>
MandarinCustomLexicon::longestMatch(std::span<const std::string_view> chars, std::size_t from) const {
    return longestMatchIn(chars, from);
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    MandarinCustomLexicon result = *this;
    // Both maps hold NFC keys, so equal words meet without normalising again. The result is a
    // copy, so merging a lexicon with itself does not alter the map being walked.
    for (const auto& [word, tokens] : other.entries_) result.entries_.insert_or_assign(word, tokens);
    result.recount();
    return result;
}

// Starts from zero and looks at the whole map. A value left too small would hide the longer words
// from longestMatchIn.
void MandarinCustomLexicon::recount() {
    maxKeyCharCount_ = 0;
    for (const auto& [word, tokens] : entries_) {
        // A character takes at least one byte, so a key no longer than the count cannot raise it.
        if (static_cast<std::int64_t>(word.size()) <= maxKeyCharCount_) continue;
        const auto count = static_cast<std::int64_t>(platform::text::characterCount(word));
        if (count > maxKeyCharCount_) maxKeyCharCount_ = count;
    }
}

} // namespace murmelix
