/*
 * Decides from the argument list alone what this process becomes, and builds the list that starts
 * a persistent helper. parse first collects the guard switches, then checks their places, then the
 * values around them, and returns at the first defect. arguments writes the same eight positions
 * that parse reads, so the two must change together.
 */
#include "hardware/guard/protocol/GuardCommandLine.hpp"

#include <limits>

#include "platform/foundation/IntegerText.hpp"
#include "platform/text/Text.hpp"

namespace quorvel {

namespace {

constexpr std::string_view commandLineV3Flag = "--resource-guard-v3";
constexpr std::string_view commandLineV2Flag = "--resource-guard-v2";

bool commandLineIsBlank(std::string_view text) {
    // The loop header has no step, so progress rests on decodeScalar moving `at` forward. Empty
    // text counts as blank.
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
    if (guardAt.empty() && v3At.empty() && !v2) return Mode::application();
    // A newer switch without the guard flag also ends here: a path followed only by
    // --resource-guard-v3 is invalid, not an application start.
    if (v2 || guardAt.size() != 1 || v3At.size() > 1) return Mode::invalid();
    if (guardAt[0] != 1 || n < 3) return Mode::invalid();

    const auto parentPID = platform::foundation::parseInt32(arguments[2]);
    if (!parentPID || *parentPID < 2) return Mode::invalid();

    if (v3At.empty()) return n == 3 ? Mode::legacy(*parentPID) : Mode::invalid();

    // Exactly eight arguments keep the reads of positions 4 to 7 in range.
    if (v3At[0] != 3 || n != 8) return Mode::invalid();
    const auto startSeconds = platform::foundation::parseUInt64(arguments[5]);
    const auto startMicroseconds = platform::foundation::parseUInt64(arguments[6]);
    // 999,999 microseconds pass and 1,000,000 do not.
    if (arguments[4].empty() || !startSeconds || *startSeconds == 0 || !startMicroseconds ||
        *startMicroseconds >= 1'000'000 || commandLineIsBlank(arguments[7]))
        return Mode::invalid();
    return Mode::persistent(*parentPID);
}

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
