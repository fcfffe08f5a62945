#pragma once
// Unit-cost edit distance (insertion, deletion, substitution; no transposition), over
// user-perceived characters for strings and over any sequence whose elements compare with ==.
// Characters compare under canonical equivalence: a precomposed letter equals its decomposed form.
// Case counts; callers lower-case first where they want otherwise.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::StringUtils {

// The shortest text that reads back as the same float, whole numbers with ".0" ("1.0", "0.875",
// "-inf"), as the recognisers' log lines print confidences.
std::string shortestFloat(float value);

// The pieces between spaces, empty ones dropped.
std::vector<std::string> splitAtSpaces(std::string_view text);

// A string's characters, each in NFC, ready to be compared many times: segment once, compare often.
std::vector<std::string> comparableCharacters(std::string_view text);

std::int64_t levenshteinDistance(std::string_view a, std::string_view b);

// The distance over two sequences, with the caller's row buffer (two rows are enough for the
// distance alone), so that repeated calls allocate nothing once it has grown.
template <class T>
std::int64_t levenshteinDistance(std::span<const T> a, std::span<const T> b,
                                 std::vector<std::int64_t>& rows) {
    const std::size_t m = a.size(), n = b.size();
    if (m == 0) return static_cast<std::int64_t>(n);
    if (n == 0) return static_cast<std::int64_t>(m);
    rows.resize(2 * (n + 1));
    std::int64_t* previous = rows.data();
    std::int64_t* current = rows.data() + n + 1;
    for (std::size_t j = 0; j <= n; ++j) previous[j] = static_cast<std::int64_t>(j);
    for (std::size_t i = 1; i <= m; ++i) {
        current[0] = static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= n; ++j) {
            const std::int64_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, current[j - 1] + 1, previous[j] + 1});
        }
        std::swap(previous, current);
    }
    return previous[n];
}

template <class T> std::int64_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<std::int64_t> rows;
    return levenshteinDistance(std::span<const T>(a), std::span<const T>(b), rows);
}

// Character ids, for comparing many strings fast: a lone ASCII byte is its own id, any other
// character (in NFC) gets an id from 128 up from the caller's table. `unknownCharacter` equals
// nothing the table holds (a query character that no key has).
using CharacterId = std::uint32_t;
inline constexpr CharacterId firstOtherCharacter = 128;
inline constexpr CharacterId unknownCharacter = std::numeric_limits<CharacterId>::max();

// Appends the ids of the characters of `text`; `idOf` gives the id of a non-ASCII character
// (or of CR LF, which is one character), in NFC.
void appendCharacterIds(std::string_view text, std::vector<CharacterId>& out,
                        const std::function<CharacterId(std::string)>& idOf);

// The edit distance when it is at most `limit`, else limit + 1: only the diagonals within `limit`
// of the main one are filled, and the work stops once a whole row lies beyond it.
std::int64_t boundedDistance(std::span<const CharacterId> a, std::span<const CharacterId> b,
                             std::int64_t limit, std::vector<std::int64_t>& rows);

// The query side of many comparisons: its distance to one key after another. Up to 64 characters
// it runs the bit-parallel form of the table (one machine word per column of the query), several
// times faster on words; longer queries fill the banded table in a row buffer kept for the
// query's life. Refers to the query's ids, which must outlive it.
class QueryDistance {
  public:
    explicit QueryDistance(std::span<const CharacterId> query);

    // The distance to `key`, or some value above `limit` when it lies further.
    std::int64_t within(std::span<const CharacterId> key, std::int64_t limit) {
        const std::int64_t m = static_cast<std::int64_t>(query_.size()),
                           n = static_cast<std::int64_t>(key.size());
        if (m > 64) return boundedDistance(query_, key, limit, rows_);
        if (m - n > limit || n - m > limit) return limit + 1;
        if (m == 0) return n;
        const auto top = static_cast<unsigned>(m - 1);
        std::uint64_t plus = ~std::uint64_t{0}, minus = 0;
        std::int64_t score = m;
        for (const CharacterId c : key) {
            const std::uint64_t equal = positionsOf(c);
            const std::uint64_t vertical = equal | minus;
            const std::uint64_t horizontal = (((equal & plus) + plus) ^ plus) | equal;
            std::uint64_t horizontalPlus = minus | ~(horizontal | plus);
            std::uint64_t horizontalMinus = plus & horizontal;
            // Without a branch: which way the bottom cell moves is as good as random.
            score += static_cast<std::int64_t>((horizontalPlus >> top) & 1) -
                     static_cast<std::int64_t>((horizontalMinus >> top) & 1);
            // The table's first row counts up (j deletions), so a 1 comes in at the bottom.
            horizontalPlus = (horizontalPlus << 1) | 1;
            horizontalMinus <<= 1;
            plus = horizontalMinus | ~(vertical | horizontalPlus);
            minus = horizontalPlus & vertical;
        }
        return score;
    }

  private:
    struct Slot {
        CharacterId id;
        std::uint64_t positions;
    };
    static constexpr std::size_t slotCount = 128; // twice the most distinct characters a query has here
    static std::size_t slotOf(CharacterId c) { return (c * 2654435761u) >> 25; }

    std::uint64_t positionsOf(CharacterId c) const {
        if (c < firstOtherCharacter) return ascii_[c];
        for (std::size_t s = slotOf(c);; s = (s + 1) % slotCount) {
            if (others_[s].id == c) return others_[s].positions;
            if (others_[s].id == unknownCharacter) return 0;
        }
    }

    std::span<const CharacterId> query_;
    std::array<std::uint64_t, firstOtherCharacter> ascii_;
    std::array<Slot, slotCount> others_;
    std::vector<std::int64_t> rows_;
};

} // namespace murmelix::StringUtils
