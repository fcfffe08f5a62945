#pragma once
// Unit-cost edit distance (insertion, deletion, substitution; no transposition), over
// user-perceived characters for strings and over any sequence whose elements compare with ==.
// Characters compare under canonical equivalence: a precomposed letter equals its decomposed form.
// Case counts; callers lower-case first where they want otherwise.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::StringUtils {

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

} // namespace murmelix::StringUtils
