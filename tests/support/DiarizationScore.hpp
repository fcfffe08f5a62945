#pragma once
// The diarization error rate of hypothesis segments against reference segments. Time is scored on
// a 10 ms grid (a speaker speaks in a step when a segment [start, end) holds the step's centre),
// leaving out the steps within `collarSeconds` of any reference segment's start or end. Each
// hypothesis speaker is mapped to at most one reference speaker, and each reference speaker takes
// at most one, the mapping that matches the most time (every mapping is tried, so each side holds
// at most four speakers). Per scored step, with R reference and H hypothesis speakers and C of
// the hypothesis speakers mapped to one that speaks: missed max(0, R - H), false alarm
// max(0, H - R), confusion min(R, H) - C; the rates are their sums over the reference speaker time.
//
//   auto score = quorvel::test::scoreDiarization(reference, hypothesis, 0.25);
//   EXPECT_EQ(score.errorRate(), 0);

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvel::test {

struct ScoredSegment {
    std::string speaker;
    double startSeconds;
    double endSeconds;
};

struct DiarizationScore {
    static constexpr double stepSeconds = 0.01;
    static constexpr std::size_t mostSpeakers = 4;

    // Speaker time in seconds over the scored steps.
    double referenceSeconds = 0;
    double missedSeconds = 0;
    double falseAlarmSeconds = 0;
    double confusionSeconds = 0;
    std::map<std::string, std::string> mapping; // hypothesis speaker → its reference speaker

    double missedRate() const { return missedSeconds / referenceSeconds; }
    double falseAlarmRate() const { return falseAlarmSeconds / referenceSeconds; }
    double confusionRate() const { return confusionSeconds / referenceSeconds; }
    double errorRate() const {
        return (missedSeconds + falseAlarmSeconds + confusionSeconds) / referenceSeconds;
    }
};

// std::invalid_argument for more than four speakers on a side, a segment that ends before it
// starts or a time that is negative or not finite, a negative collar, or no reference speaker time
// left to score (no rate could be given).
DiarizationScore scoreDiarization(const std::vector<ScoredSegment>& reference,
                                  const std::vector<ScoredSegment>& hypothesis, double collarSeconds = 0);
// The segments of an RTTM file's SPEAKER lines (platform/sim/Rttm.hpp), for every recording in it.
std::vector<ScoredSegment> rttmSegments(const std::filesystem::path& path);
DiarizationScore scoreDiarizationFiles(const std::filesystem::path& reference,
                                       const std::filesystem::path& hypothesis, double collarSeconds = 0);

} // namespace quorvel::test
