/*
 * Turns speaker turns into RTTM text and back. Writing checks each turn before formatting it, and
 * reading applies the same rule for seconds, so both directions refuse negative and non-finite
 * times. Errors travel as exceptions, and readRttmFile adds the path to those that readRttm
 * throws.
 */
#include "platform/sim/Rttm.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace platform::sim {

namespace {

// Names go into the line unquoted, so a space inside one would shift every field after it when the
// line is read.
bool isRttmName(const std::string& name) {
    return !name.empty() && name.find_first_of(" \t\r\n") == std::string::npos;
}

bool isRttmSeconds(double value) { return std::isfinite(value) && value >= 0; }

// Seconds to three decimals, whatever the locale.
std::string rttmDecimals(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    // Fixed notation of a huge value does not fit the buffer: 1e100 has 101 digits before the
    // point. Such values fall back to to_string, which writes six decimals.
    if (error != std::errc()) return std::to_string(value);
    return std::string(buffer, end);
}

std::optional<double> rttmSeconds(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole field: "1.5s" stops at the "s" and is refused. from_chars
    // accepts "inf" and "nan", so isRttmSeconds has to reject them.
    if (error != std::errc() || end != text.data() + text.size() || !isRttmSeconds(value))
        return std::nullopt;
    return value;
}

} // namespace

std::string rttmLine(const RttmTurn& turn) {
    if (!isRttmName(turn.file))
        throw std::invalid_argument("an RTTM file name needs characters and no white space: \"" + turn.file +
                                    "\"");
    if (!isRttmName(turn.speaker))
        throw std::invalid_argument("an RTTM speaker needs characters and no white space: \"" + turn.speaker +
                                    "\"");
    if (!isRttmSeconds(turn.startSeconds) || !isRttmSeconds(turn.durationSeconds))
        throw std::invalid_argument("an RTTM turn needs a start and duration of 0 s or more, not " +
                                    std::to_string(turn.startSeconds) + " and " +
                                    std::to_string(turn.durationSeconds));
    // File "a", speaker "S1", start 1.5 and duration 0.25 give "SPEAKER a 1 1.500 0.250 <NA> <NA>
    // S1 <NA> <NA>".
    return "SPEAKER " + turn.file + " 1 " + rttmDecimals(turn.startSeconds) + " " +
           rttmDecimals(turn.durationSeconds) + " <NA> <NA> " + turn.speaker + " <NA> <NA>";
}

void writeRttm(std::ostream& out, const std::vector<RttmTurn>& turns) {
    // A bad turn throws when its line is reached, with the lines before it already written.
    for (const RttmTurn& turn : turns) out << rttmLine(turn) << '\n';
}

std::vector<RttmTurn> readRttm(std::istream& in) {
    std::vector<RttmTurn> turns;
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the line in the file.
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::vector<std::string> field;
        // Splitting on white space also drops the carriage return of a CRLF line.
        for (std::string word; fields >> word;) field.push_back(word);
        // Blank lines, comments and other record types.
        if (field.empty() || field[0] != "SPEAKER") continue;
        // The speaker is field[7], hence eight fields at least. The channel in field[2] is neither
        // checked nor kept.
        if (field.size() < 8)
            throw std::invalid_argument("RTTM line " + std::to_string(number) +
                                        ": a SPEAKER line has 8 fields or more, this one " +
                                        std::to_string(field.size()));
        const std::optional<double> start = rttmSeconds(field[3]);
        const std::optional<double> duration = rttmSeconds(field[4]);
        if (!start || !duration)
            throw std::invalid_argument("RTTM line " + std::to_string(number) +
                                        ": the start and duration are seconds of 0 or more, not \"" +
                                        field[3] + "\" and \"" + field[4] + "\"");
        turns.push_back({field[1], field[7], *start, *duration});
    }
    return turns;
}

std::vector<RttmTurn> readRttmFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    try {
        return readRttm(in);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(path.string() + ": " + error.what());
    }
}

} // namespace platform::sim
