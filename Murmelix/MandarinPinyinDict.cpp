/*
 * Turns two binary record files into lookup tables, one from code point to readings and one from
 * word to syllables. load passes the bytes of both files through the parsers and hands the tables
 * to the constructor, which settles the keys and measures the longest. Both parsers move one
 * position through the bytes and share readStrings, which takes it past the string list that ends
 * a record. Lengths are checked against the bytes left before they are used, and the first bad
 * record throws, so no partial table comes out.
 */
#include "Murmelix/MandarinPinyinDict.hpp"

#include <iterator>
#include <utility>

#include "Murmelix/StoreFileReader.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

// Named, since in a unity batch every file's anonymous namespace is one.
namespace pinyin_dict_file {

// The cast keeps bytes from 0x80 up positive where char is signed; without it lengths and shifted
// code points would come out wrong. There is no bounds check here, so callers compare p with the
// size first.
std::uint8_t byteAt(std::string_view bytes, std::size_t p) { return static_cast<std::uint8_t>(bytes[p]); }

// `count` length-prefixed strings from position p on, moving p past them. A missing length byte is
// reported as `field` itself, a string past the end and one that is not UTF-8 with a word added.
std::vector<std::string> readStrings(std::string_view bytes, std::size_t& p, std::size_t count,
                                     std::string_view field) {
    std::vector<std::string> strings;
    strings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (p >= bytes.size()) throw MandarinPinyinDict::LoadError::truncated(std::string(field));
        const std::size_t length = byteAt(bytes, p);
        // The 1 is the length byte itself: with p at 10 and a length of 5 the string ends at 16,
        // so 15 bytes are too few.
        if (p + 1 + length > bytes.size())
            throw MandarinPinyinDict::LoadError::truncated(std::string(field) + " payload");
        const std::string_view text = bytes.substr(p + 1, length);
        if (!platform::text::isValidUtf8(text))
            throw MandarinPinyinDict::LoadError::truncated(std::string(field) + " utf8");
        strings.emplace_back(text);
        p += 1 + length;
    }
    return strings;
}

std::string nfcKey(std::string_view word) {
    return platform::text::isNfc(word) ? std::string(word) : platform::text::nfc(word);
}

} // namespace pinyin_dict_file

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(const std::string& payload) {
    return LoadError(payload, "Mandarin G2P dict " + payload + " is truncated");
}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles) : singles_(std::move(singles)) {
    // Keys already in NFC stay where they are; the others are re-keyed, and give way on a clash.
    std::vector<Phrases::node_type> decomposed;
    for (auto it = phrases.begin(); it != phrases.end();) {
        if (platform::text::isNfc(it->first)) {
            ++it;
            continue;
        }
        // Taken before extract, which invalidates iterators to the removed element but leaves the
        // others usable.
        auto next = std::next(it);
        decomposed.push_back(phrases.extract(it));
        it = next;
    }
    for (Phrases::node_type& node : decomposed) {
        node.key() = platform::text::nfc(node.key());
        // A key already present makes this insert do nothing, and the refused node is dropped with
        // its syllables. That is how an NFC key wins, since those were left in the table.
        phrases.insert(std::move(node));
    }
    phrases_ = std::move(phrases);
    for (const auto& [word, syllables] : phrases_) {
        // A character takes at least one byte, so a key no longer than the count cannot raise it.
        if (static_cast<std::int64_t>(word.size()) <= maxPhraseCharCount_) continue;
        const auto count = static_cast<std::int64_t>(platform::text::characterCount(word));
        if (count > maxPhraseCharCount_) maxPhraseCharCount_ = count;
    }
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    Singles singles = parseSingles(readStoreFile(singlesURL, maxFileBytes, platform::system::Links::follow));
    Phrases phrases = parsePhrases(readStoreFile(phrasesURL, maxFileBytes, platform::system::Links::follow));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
    using pinyin_dict_file::byteAt;
    Singles singles;
    std::size_t p = 0;
    while (p < bytes.size()) {
        if (p + 5 > bytes.size()) throw LoadError::truncated("singles");
        // Low byte first: 2D 4E 00 00 gives 0x4E2D, which is 中.
        const std::uint32_t codePoint =
            std::uint32_t{byteAt(bytes, p)} | std::uint32_t{byteAt(bytes, p + 1)} << 8 |
            std::uint32_t{byteAt(bytes, p + 2)} << 16 | std::uint32_t{byteAt(bytes, p + 3)} << 24;
        const std::size_t count = byteAt(bytes, p + 4);
        p += 5;
        singles[codePoint] = pinyin_dict_file::readStrings(bytes, p, count, "singles pinyin");
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
    using pinyin_dict_file::byteAt;
    Phrases phrases;
    std::size_t p = 0;
    while (p < bytes.size()) {
        if (p + 3 > bytes.size()) throw LoadError::truncated("phrases");
        const std::size_t wordBytes = std::size_t{byteAt(bytes, p)} | std::size_t{byteAt(bytes, p + 1)} << 8;
        // Two length bytes, the word and the count byte must all fit. A 6-byte word at p = 0 needs
        // 9 bytes: its count is at 8 and its readings start at 9.
        if (p + 2 + wordBytes + 1 > bytes.size()) throw LoadError::truncated("phrases payload");
        const std::string_view word = bytes.substr(p + 2, wordBytes);
        if (!platform::text::isValidUtf8(word)) throw LoadError::truncated("phrases utf8");
        const std::size_t count = byteAt(bytes, p + 2 + wordBytes);
        p += 3 + wordBytes;
        phrases[pinyin_dict_file::nfcKey(word)] =
            pinyin_dict_file::readStrings(bytes, p, count, "phrases pinyin");
    }
    return phrases;
}

} // namespace murmelix
