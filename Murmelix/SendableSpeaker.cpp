/*
 * Turns a textual record id into the 64-bit number a speaker snapshot carries, by parsing it where
 * it is decimal and hashing it otherwise, so that even an empty id gets a number.
 */
#include "Murmelix/SendableSpeaker.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace murmelix {

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration,
                                 std::vector<float> mainEmbedding, double createdAt, double updatedAt)
    : id_(id), name_(std::move(name)), duration_(duration), mainEmbedding_(std::move(mainEmbedding)),
      createdAt_(createdAt), updatedAt_(updatedAt) {}

std::int64_t SendableSpeaker::integerId(std::string_view id) {
    // from_chars takes a "-" but not a "+", and nothing else may stand around the digits.
    std::string_view digits = id;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    const bool decimal = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                        [](char c) { return c >= '0' && c <= '9'; });
    if (decimal) {
        // The minus must stay for the parse: "-5" gives -5, while "+5" is parsed as "5".
        std::string_view text = id.front() == '+' ? digits : id;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // One past the signed maximum, 9223372036854775808, passes the digit check but fails here
        // and goes on to the hash.
        if (error == std::errc() && end == text.data() + text.size()) return value;
    }
    const auto hash = static_cast<std::int64_t>(std::hash<std::string_view>{}(id));
    // Clearing the sign bit keeps the hash non-negative; it may still equal some decimal id.
    return hash & std::numeric_limits<std::int64_t>::max();
}

std::string SendableSpeaker::label() const { return name_.empty() ? fmt::format("Speaker #{}", id_) : name_; }

} // namespace murmelix
