#pragma once
// The stream of a diarizer's per-frame slot probabilities: it stores the matrices, turns them into
// speaker segments with a hysteresis segmenter (onset and offset thresholds, pads, minimum speech
// and gap lengths), keeps one DiarizerSpeaker per occupied slot, and answers each chunk with the
// segments that became final and the tentative ones that stand. Finalized frames are settled;
// tentative frames are replaced by the next chunk, whose finalized matrix brings the model's final
// values for them.
//
// One lock guards the whole state and every public member holds it for its whole run; speakers'
// own locks are taken only inside it (timeline, then speaker). The lock is not re-entrant: members
// that need another's work call its lock-held ...Unlocked variant.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/DiarizerChunkResult.hpp"
#include "Murmelix/DiarizerIdentifierSource.hpp"
#include "Murmelix/DiarizerSegment.hpp"
#include "Murmelix/DiarizerSpeaker.hpp"
#include "Murmelix/DiarizerTimelineConfig.hpp"
#include "Murmelix/DiarizerTimelineError.hpp"
#include "Murmelix/DiarizerTimelineUpdate.hpp"

namespace murmelix {

class DiarizerTimeline {
  public:
    // The segmenter's state of one slot. speaking and hasSegment are never both true.
    struct SegmentScratch {
        bool speaking = false;               // a speech run is open
        bool hasSegment = false;             // a closed segment that qualifies is pending, not yet emitted
        std::int64_t startFrame = INT64_MIN; // padded start of the pending segment, else of the open run
        std::int64_t endFrame = INT64_MIN;   // padded exclusive end of the pending segment
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        std::int64_t unmergedStartFrame = INT64_MIN; // padded start of the open run
        float unmergedActivitySum = 0;
        std::int64_t unmergedActiveFrameCount = 0;

        bool operator==(const SegmentScratch&) const = default;
    };

    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // The choices a caller has when resetting; the resets themselves take a flag or a predicate.
    enum class KeptOnReset {
        nothing,
        namedSpeakers,
        allSpeakers,
        speakersWithoutSegments,
        speakersWithSegments
    };

    // Every constructor validates the configuration (std::invalid_argument).
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // Matrices, cursor and scratches from the snapshot (scratches padded with initial ones or cut to
    // the slots); with storeSegments, each snapshot speaker of a slot in range becomes a new speaker
    // (new identifier). Matrices that do not hold whole frames throw DiarizerTimelineError.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig withConfig);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    // A rebuild over the matrices (throws DiarizerTimelineError like rebuild).
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;
    virtual ~DiarizerTimeline() = default;

    const DiarizerTimelineConfig& config() const { return config_; }
    std::int64_t speakerCapacity() const { return config_.numSpeakers; }

    virtual std::vector<float> finalizedPredictions() const;
    virtual std::vector<float> tentativePredictions() const;
    virtual std::int64_t numFinalizedFrames() const;
    virtual std::int64_t numTentativeFrames() const;
    virtual std::int64_t numFrames() const;
    // A copy of the slot map; the speakers themselves are shared.
    virtual std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> speakers() const;
    virtual bool hasSegments() const;
    virtual float finalizedDuration() const;
    virtual float tentativeDuration() const;
    virtual float duration() const;

    // Nothing changes when a matrix does not hold whole frames (DiarizerTimelineError) or the frame
    // numbers would pass the 64-bit range (std::overflow_error). The chunk's startFrame and
    // finalizedFrameCount are only carried to the update: frames are numbered by the timeline's
    // cursor, which advances by the finalized frames the chunk holds.
    virtual DiarizerTimelineUpdate addChunk(DiarizerChunkResult chunk);
    virtual DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                                  std::vector<float> tentativePredictions);
    // Ends a session: the tentative frames and segments become finalized as they stand (the
    // segments keep the flag they were emitted with) and every slot starts again from silence.
    virtual void finalize();

    virtual void reset(bool keepingSpeakers);
    // Keeps the speakers the predicate accepts, with empty segment lists.
    virtual void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate);
    virtual DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions,
                                           std::vector<float> tentativePredictions, bool keepingSpeakers,
                                           bool isComplete);
    virtual Snapshot takeSnapshot() const;
    // Matrices, cursor, scratches and the current speakers of the snapshot's slots from the
    // snapshot; without keepingSpeakers also the names, and speakers of other slots leave.
    virtual void rollback(const Snapshot& snapshot, bool keepingSpeakers);

    // The slot's speaker renamed, or a new one; with no slot, the lowest free one. Absent when
    // segments are not stored, no slot is free or the slot is out of range.
    virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                           std::optional<std::int64_t> atIndex);
    // Places the given speaker, replacing the slot's occupant. With transferCurrentSegment the
    // occupant's running segment moves to it, otherwise the slot starts again from silence.
    virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                           std::optional<std::int64_t> atIndex,
                                                           bool transferCurrentSegment);
    virtual std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // The stored value of a slot at an absolute frame; NaN (0x7FC00000) outside what is stored.
    virtual float probability(std::int64_t speaker, std::int64_t frame) const;
    virtual float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

  protected:
    virtual DiarizerTimelineUpdate addChunkUnlocked(DiarizerChunkResult chunk);
    virtual void finalizeUnlocked();
    virtual void resetUnlocked(bool keepingSpeakers);
    virtual DiarizerTimelineUpdate rebuildUnlocked(std::vector<float> finalizedPredictions,
                                                   std::vector<float> tentativePredictions,
                                                   bool keepingSpeakers, bool isComplete);

  private:
    void verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;
    void verifyFrameRange(std::int64_t base, std::int64_t frames) const;
    void updateSegments(const float* predictions, std::int64_t frameCount, bool isFinalized,
                        bool addTrailingTentative, std::vector<DiarizerSegment>& finalizedOut,
                        std::vector<DiarizerSegment>& tentativeOut);
    void emit(std::int64_t slot, std::int64_t startFrame, std::int64_t endFrame, float activitySum,
              std::int64_t activeFrames, bool isFinalized, std::vector<DiarizerSegment>& finalizedOut,
              std::vector<DiarizerSegment>& tentativeOut);
    void trimPredictions();
    void restoreFrom(const Snapshot& snapshot);
    std::int64_t frameCountOf(std::size_t values) const;
    // The slot a placement goes to: the one asked for when it is in range, else the first free one.
    std::optional<std::int64_t> placementSlot(std::optional<std::int64_t> atIndex) const;

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    // One entry per slot, empty where no speaker sits.
    std::vector<std::shared_ptr<DiarizerSpeaker>> speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
    DiarizerIdentifierSource identifiers_;
};

} // namespace murmelix
