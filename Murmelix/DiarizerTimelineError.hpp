/*
 * Declares an error that carries a kind, a ready message and the two numbers that did not fit
 * together. Callers create it through the named factories and tell the cases apart by kind.
 */
#pragma once
// The streaming timeline's error: a prediction matrix that does not hold whole frames.

#include <cstdint>
#include <string>

#include "Murmelix/Error.hpp"

namespace murmelix {

// The kind also selects the word used in the message, so the enumerators and describeTimelineError
// must change together.
enum class DiarizerTimelineErrorKind {
    misalignedFinalizedPredictions,
    misalignedTentativePredictions,
};

class DiarizerTimelineError : public KindedError<DiarizerTimelineErrorKind> {
  public:
    static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count,
                                                                std::int64_t speakerCount);
    static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count,
                                                                std::int64_t speakerCount);

    std::int64_t count() const { return count_; }
    std::int64_t speakerCount() const { return speakerCount_; }
    std::string errorDescription() const { return description(); }

  private:
    // Private, so that an error can only be started from a factory that pairs it with its kind.
    DiarizerTimelineError(DiarizerTimelineErrorKind kind, std::int64_t count, std::int64_t speakerCount);
    std::int64_t count_;
    std::int64_t speakerCount_;
};

} // namespace murmelix
