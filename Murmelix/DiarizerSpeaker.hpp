#pragma once
// The speaker of one timeline slot: a fixed identifier, an optional display name, the slot, and
// its finalized (settled) and tentative (replaced every chunk) segments. Shared between the
// timeline and its clients, so every member takes the speaker's own lock for its whole run; the
// lock is not re-entrant.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/DiarizerSegment.hpp"
#include "platform/foundation/UUID.hpp"

namespace murmelix {

class DiarizerSpeaker {
  public:
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(platform::foundation::UUID id, std::int64_t index, std::optional<std::string> name = {});
    // A new identifier; name, slot and both lists from the snapshot.
    explicit DiarizerSpeaker(const Snapshot& snapshot);
    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;
    virtual ~DiarizerSpeaker() = default;

    const platform::foundation::UUID& id() const { return id_; }

    virtual std::optional<std::string> name() const;
    virtual void setName(std::optional<std::string> name);
    virtual std::int64_t index() const;
    virtual void setIndex(std::int64_t index);
    // Copies; the setters replace the whole list.
    virtual std::vector<DiarizerSegment> finalizedSegments() const;
    virtual void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    virtual std::vector<DiarizerSegment> tentativeSegments() const;
    virtual void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name when set, otherwise "Speaker <index>".
    virtual std::string description() const;
    virtual bool hasSegments() const;
    virtual std::size_t segmentCount() const;
    virtual std::size_t finalizedSegmentCount() const;
    virtual std::size_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    virtual std::optional<DiarizerSegment> lastSegment() const;
    virtual float speechDuration() const;
    virtual float finalizedSpeechDuration() const;
    virtual float tentativeSpeechDuration() const;
    virtual std::int64_t numSpeechFrames() const;
    virtual std::int64_t numFinalizedSpeechFrames() const;
    virtual std::int64_t numTentativeSpeechFrames() const;

    virtual void rename(std::optional<std::string> name);
    virtual void reassign(std::int64_t toSlot);
    // Moves the tentative segments behind the finalized ones; their flags stay as emitted.
    virtual void finalize();
    virtual void reset();
    // Slot and lists always from the snapshot, the name only when not keeping it; the identifier stays.
    virtual void rollback(const Snapshot& snapshot, bool keepingName);
    virtual Snapshot takeSnapshot() const;
    virtual void clearTentative(bool keepingCapacity);
    // Into that list, whatever the segment's flag says.
    virtual void appendTentative(const DiarizerSegment& segment);
    virtual void appendFinalized(const DiarizerSegment& segment);
    // Into the list the segment's flag names.
    virtual void append(const DiarizerSegment& segment);
    virtual std::optional<DiarizerSegment> popLastTentative();
    virtual std::optional<DiarizerSegment> popLastFinalized();
    virtual std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    virtual std::optional<DiarizerSegment> popLast();
    // Removes the candidate of popLast() only when the predicate, called on a copy of it, returns
    // true; an exception from the predicate passes on and removes nothing. The predicate runs under
    // the speaker's lock, so it must not use this speaker.
    virtual std::optional<DiarizerSegment>
    popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

  private:
    mutable std::mutex lock_;
    const platform::foundation::UUID id_;
    std::optional<std::string> name_;
    std::int64_t index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

} // namespace murmelix
