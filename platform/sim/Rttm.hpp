#pragma once
// Speaker turns as RTTM lines, the form diarization truth and diarizers' answers share:
//   SPEAKER <file> 1 <start> <duration> <NA> <NA> <speaker> <NA> <NA>
// with seconds written to three decimals. Reading takes the fields separated by any white space,
// skips blank lines and lines starting with "#" or ";;", and reads only SPEAKER lines' file,
// start, duration and speaker (other record types are skipped).

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace platform::sim {

struct RttmTurn {
    std::string file;    // the recording's stem, without white space
    std::string speaker; // without white space
    double startSeconds;
    double durationSeconds;

    friend bool operator==(const RttmTurn&, const RttmTurn&) = default;
};

// One line without its line end; std::invalid_argument for an empty or spaced file or speaker, or
// a start or duration that is negative or not finite.
std::string rttmLine(const RttmTurn& turn);
void writeRttm(std::ostream& out, const std::vector<RttmTurn>& turns);
// std::invalid_argument naming the line (from 1) for a SPEAKER line with too few fields or a bad
// number.
std::vector<RttmTurn> readRttm(std::istream& in);
// The same for a file; std::runtime_error naming it when it cannot be read.
std::vector<RttmTurn> readRttmFile(const std::filesystem::path& path);

} // namespace platform::sim
