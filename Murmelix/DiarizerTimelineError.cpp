/*
 * Builds the timeline error and its wording. The two factory functions each fix a kind and pass
 * the counts to the private constructor, which composes the message once and keeps the numbers for
 * callers to read back.
 */
#include "Murmelix/DiarizerTimelineError.hpp"

#include <fmt/format.h>

namespace murmelix {

namespace {

// Ten finalized predictions for four speakers give "The number of finalized predictions (10) isn't
// a multiple of the speaker count (4)."
std::string describeTimelineError(DiarizerTimelineErrorKind kind, std::int64_t count,
                                  std::int64_t speakerCount) {
    // Every kind other than the finalized one reads as tentative, so a new kind needs its own word
    // here.
    const char* which =
        kind == DiarizerTimelineErrorKind::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return fmt::format("The number of {} predictions ({}) isn't a multiple of the speaker count ({}).", which,
                       count, speakerCount);
}

} // namespace

// The base is initialised before the members, so the message is made from the parameters, not from
// count_ and speakerCount_.
DiarizerTimelineError::DiarizerTimelineError(DiarizerTimelineErrorKind kind, std::int64_t count,
                                             std::int64_t speakerCount)
    : KindedError(kind, describeTimelineError(kind, count, speakerCount)), count_(count),
      speakerCount_(speakerCount) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count,
                                                                            std::int64_t speakerCount) {
    return DiarizerTimelineError(DiarizerTimelineErrorKind::misalignedFinalizedPredictions, count,
                                 speakerCount);
}
DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count,
                                                                            std::int64_t speakerCount) {
    return DiarizerTimelineError(DiarizerTimelineErrorKind::misalignedTentativePredictions, count,
                                 speakerCount);
}

} // namespace murmelix
