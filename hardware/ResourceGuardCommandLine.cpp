/*
 * Tells from a process's arguments whether it is the application, a guard helper of the short or
 * the long form, or a malformed guard call, and builds the arguments that start the long form. The
 * two directions must stay in step: what ResourceGuardCommandLine::arguments puts at each index is
 * what parse checks there. Numbers are read strictly, so a stray character or an overflow makes
 * the whole command line invalid instead of giving a wrong number.
 */
#include "hardware/ResourceGuardCommandLine.hpp"

#include <limits>

#include "platform/text/Text.hpp"

namespace quorvel {

namespace {

constexpr std::string_view commandLineV3Flag = "--resource-guard-v3";
constexpr std::string_view commandLineV2Flag = "--resource-guard-v2";

struct CommandLineNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// An optional sign, then one or more ASCII digits and nothing else. A magnitude above `limit` is
// refused rather than wrapped.
std::optional<CommandLineNumber> commandLineDecimal(std::string_view text, std::uint64_t limit) {
    CommandLineNumber out;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        out.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so nothing can wrap. With limit 2147483648 and 214748364 read
        // so far, the digit 8 gives (limit - 8) / 10 = 214748364 and passes, while 9 gives
        // 214748363 and is refused.
        if (out.magnitude > (limit - digit) / 10) return std::nullopt;
        out.magnitude = out.magnitude * 10 + digit;
    }
    return out;
}

std::optional<std::int32_t> commandLineInt32(std::string_view text) {
    // The negative side reaches one further than the positive one.
    const auto number =
        commandLineDecimal(text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1);
    if (!number) return std::nullopt;
    const auto value = static_cast<std::int64_t>(number->magnitude);
    // Negated in 64 bits, because 2147483648 has no positive 32-bit form: "-2147483648" is
    // accepted here, and the same digits without the sign are refused below.
    if (number->negative) return static_cast<std::int32_t>(-value);
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A "-" is accepted only when the value is zero.
std::optional<std::uint64_t> commandLineUInt64(std::string_view text) {
    const auto number = commandLineDecimal(text, std::numeric_limits<std::uint64_t>::max());
    if (!number || (number->negative && number->magnitude != 0)) return std::nullopt;
    return number->magnitude;
}

bool commandLineIsBlank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = platform::text::decodeScalar(text, at);
        if (!platform::text::isWhitespace(c) && !platform::text::isNewline(c)) return false;
    }
    return true;
}

} // namespace

ResourceGuardLaunchMode ResourceGuardLaunchPolicy::parse(const std::vector<std::string>& arguments) {
    using Mode = ResourceGuardLaunchMode;
    const std::size_t n = arguments.size();
    std::vector<std::size_t> guardAt, v3At;
    bool v2 = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (arguments[i] == GlobeGuard::flag) guardAt.push_back(i);
        if (arguments[i] == commandLineV3Flag) v3At.push_back(i);
        if (arguments[i] == commandLineV2Flag) v2 = true;
    }
    // Flags are counted at every position, so one in the wrong place gives invalid and never falls
    // through to an application start.
    if (guardAt.empty() && v3At.empty() && !v2) return Mode::application();
    if (v2 || guardAt.size() != 1 || v3At.size() > 1) return Mode::invalid();
    if (guardAt[0] != 1 || n < 3) return Mode::invalid();

    const auto parentPID = commandLineInt32(arguments[2]);
    if (!parentPID || *parentPID < 2) return Mode::invalid();

    if (v3At.empty()) return n == 3 ? Mode::legacy(*parentPID) : Mode::invalid();

    // The long form has exactly eight elements: program, guard flag, pid, v3 flag, session, start
    // seconds, start microseconds (below 1000000) and boot ID.
    if (v3At[0] != 3 || n != 8) return Mode::invalid();
    const auto startSeconds = commandLineUInt64(arguments[5]);
    const auto startMicroseconds = commandLineUInt64(arguments[6]);
    if (arguments[4].empty() || !startSeconds || *startSeconds == 0 || !startMicroseconds ||
        *startMicroseconds >= 1'000'000 || commandLineIsBlank(arguments[7]))
        return Mode::invalid();
    return Mode::persistent(*parentPID);
}

// PersistentGuardConnection::spawn drops element 0, because it hands the path to the launch
// separately.
std::vector<std::string> ResourceGuardCommandLine::arguments(const std::string& executablePath) const {
    return {executablePath,
            std::string(GlobeGuard::flag),
            std::to_string(parentPID),
            std::string(commandLineV3Flag),
            session,
            std::to_string(startSeconds),
            std::to_string(startMicroseconds),
            bootID};
}

} // namespace quorvel
