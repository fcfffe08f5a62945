/*
 * Prepares text for comparison and computes an edit distance that gives up past a limit.
 * Characters take two forms: NFC strings, which the string distance compares directly, and numeric
 * ids, which come from the caller's `idOf`. Both sides of a comparison need ids from the same
 * table, or equal characters would not match. QueryDistance's constructor records where each id
 * stands in the query, and its later comparisons read those records. Printing floats and splitting
 * at spaces stand apart from this.
 */
#include "Murmelix/StringUtils.hpp"

#include <fmt/format.h>

#include "platform/text/Text.hpp"

namespace murmelix::StringUtils {

std::string shortestFloat(float value) {
    std::string text = fmt::format("{}", value);
    // The letter n catches "inf" and "nan", and e catches exponents, so only bare whole numbers
    // are extended: "1" becomes "1.0".
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t space = text.find(' ', i);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > i) pieces.emplace_back(text.substr(i, end - i));
        // Steps over the space. In "a  b" the second space then gives an empty piece, which the
        // test above drops.
        i = end + 1;
    }
    return pieces;
}

std::vector<std::string> comparableCharacters(std::string_view text) {
    const platform::text::CharacterViews views(text);
    std::vector<std::string> out;
    out.reserve(views.size());
    for (const std::string_view character : views) {
        // A lone ASCII byte is its own normal form; everything else may have a composed twin.
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            out.emplace_back(character);
        } else {
            out.push_back(platform::text::nfc(character));
        }
    }
    return out;
}

std::int64_t levenshteinDistance(std::string_view a, std::string_view b) {
    const std::vector<std::string> left = comparableCharacters(a);
    const std::vector<std::string> right = comparableCharacters(b);
    return levenshteinDistance(left, right);
}

void appendCharacterIds(std::string_view text, std::vector<CharacterId>& out,
                        const std::function<CharacterId(std::string)>& idOf) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // In ASCII every byte is a character of its own, except CR LF, which is one.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                out.push_back(idOf(std::string("\r\n")));
                // Skips the LF already taken with its CR, so "a\r\nb" gives three ids.
                ++i;
            } else {
                out.push_back(static_cast<CharacterId>(text[i]));
            }
        }
        return;
    }
    const platform::text::CharacterViews views(text);
    for (const std::string_view character : views) {
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            out.push_back(static_cast<CharacterId>(character[0]));
        } else {
            out.push_back(idOf(platform::text::nfc(character)));
        }
    }
}

std::int64_t boundedDistance(std::span<const CharacterId> a, std::span<const CharacterId> b,
                             std::int64_t limit, std::vector<std::int64_t>& rows) {
    const std::int64_t m = static_cast<std::int64_t>(a.size()), n = static_cast<std::int64_t>(b.size());
    // The distance never exceeds the longer length, so such a limit excludes nothing and the full
    // table serves.
    if (limit >= std::max(m, n)) return levenshteinDistance(a, b, rows);
    const std::int64_t beyond = limit + 1;
    // Each surplus character costs at least one edit: lengths 3 and 7 with limit 2 return 3 at
    // once.
    if (m - n > limit || n - m > limit) return beyond;
    rows.resize(2 * static_cast<std::size_t>(n + 1));
    std::int64_t* previous = rows.data();
    std::int64_t* current = rows.data() + n + 1;
    for (std::int64_t j = 0; j <= n; ++j) previous[j] = std::min(j, beyond);
    for (std::int64_t i = 1; i <= m; ++i) {
        const std::int64_t from = std::max<std::int64_t>(1, i - limit);
        const std::int64_t to = std::min(n, i + limit);
        // The cell left of the band is the first column, i deletions, while the band still touches
        // it; later it counts as too far.
        current[from - 1] = from == 1 ? std::min(i, beyond) : beyond;
        std::int64_t rowMinimum = current[from - 1];
        const CharacterId left = a[static_cast<std::size_t>(i - 1)];
        for (std::int64_t j = from; j <= to; ++j) {
            const std::int64_t substitution =
                previous[j - 1] + (left == b[static_cast<std::size_t>(j - 1)] ? 0 : 1);
            const std::int64_t value = std::min({substitution, current[j - 1] + 1, previous[j] + 1, beyond});
            current[j] = value;
            rowMinimum = std::min(rowMinimum, value);
        }
        // The next row reads one cell further right: outside the band it counts as too far.
        if (to < n) current[to + 1] = beyond;
        // Later rows build on this one and costs never fall, so no path can return within the
        // limit.
        if (rowMinimum >= beyond) return beyond;
        std::swap(previous, current);
    }
    // The swap has left the last row here. "cat" against "cut" with limit 1 ends with 1.
    return previous[n];
}

QueryDistance::QueryDistance(std::span<const CharacterId> query) : query_(query) {
    // Longer queries leave both tables unset; `within` sends them to boundedDistance before
    // reading either.
    if (query.size() > 64) return;
    ascii_.fill(0);
    others_.fill({unknownCharacter, 0});
    for (std::size_t i = 0; i < query.size(); ++i) {
        const CharacterId c = query[i];
        if (c < firstOtherCharacter) {
            // Bit i stands for position i: in "abca" the letter a gets bits 0 and 3, the value 9.
            ascii_[c] |= std::uint64_t{1} << i;
        } else if (c != unknownCharacter) {
            // No key holds an unknown character: it matches nothing and needs no entry.
            Slot* slot = &others_[slotOf(c)];
            // Probing ends at the character's own slot or a free one. At most 64 distinct
            // characters in 128 slots guarantee a free one.
            while (slot->id != unknownCharacter && slot->id != c)
                slot = &others_[(slot - others_.data() + 1) % slotCount];
            slot->id = c;
            slot->positions |= std::uint64_t{1} << i;
        }
    }
}

} // namespace murmelix::StringUtils
