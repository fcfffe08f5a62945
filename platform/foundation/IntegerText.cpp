/*
 * Reads signed and unsigned integers through one digit loop that works on a sign and a 64-bit
 * magnitude. Each parser passes in the largest magnitude allowed for either sign, and the result
 * is converted to the wanted type only after that limit held.
 */
#include "platform/foundation/IntegerText.hpp"

#include <limits>

namespace platform::foundation {

namespace {

struct IntegerTextNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// A magnitude above the limit of its sign is refused.
std::optional<IntegerTextNumber> integerTextDecimal(std::string_view text, std::uint64_t positiveLimit,
                                                    std::uint64_t negativeLimit) {
    IntegerTextNumber out;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        out.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const std::uint64_t limit = out.negative ? negativeLimit : positiveLimit;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the magnitude cannot wrap. For Int32 the limit is
        // 2147483647: after 214748364 a 7 passes, an 8 does not, since (2147483647 - 8) / 10 is
        // 214748363. The first test keeps limit - digit from going below zero when the limit is 0.
        if (digit > limit || out.magnitude > (limit - digit) / 10) return std::nullopt;
        out.magnitude = out.magnitude * 10 + digit;
    }
    return out;
}

template <class T> std::optional<T> integerTextSigned(std::string_view text) {
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    // The negative side reaches one further than the positive one.
    const auto number = integerTextDecimal(text, most, most + 1);
    if (!number) return std::nullopt;
    if (!number->negative) return static_cast<T>(number->magnitude);
    // This magnitude does not fit T, so it cannot be cast and negated like the others.
    if (number->magnitude == most + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<T>(number->magnitude));
}

} // namespace

std::optional<std::int32_t> parseInt32(std::string_view text) {
    return integerTextSigned<std::int32_t>(text);
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    return integerTextSigned<std::int64_t>(text);
}

std::optional<std::uint64_t> parseUInt64(std::string_view text) {
    const auto number = integerTextDecimal(text, std::numeric_limits<std::uint64_t>::max(), 0);
    if (!number) return std::nullopt;
    return number->magnitude;
}

} // namespace platform::foundation
