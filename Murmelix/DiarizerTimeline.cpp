/*
 * Turns a stream of per-frame speaker probabilities into segments, with an independent state for
 * each slot. A chunk is checked, its finalized frames go through updateSegments and move the
 * cursor, then its tentative frames run on a copy of that state, so the next chunk can replace
 * them. emit puts each segment into the returned update and, when segments are stored, into the
 * slot's speaker. Public operations hold the timeline's lock, and a speaker's own lock is taken
 * inside it, in that order.
 */
#include "Murmelix/DiarizerTimeline.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace murmelix {

namespace {

// Returned for a slot or frame that has no stored value. It cannot be confused with a real
// probability such as 0, but needs std::isnan, since NaN compares unequal to itself.
const float timelineNaN = std::bit_cast<float>(0x7FC00000u);

DiarizerTimelineConfig validatedTimelineConfig(DiarizerTimelineConfig config) {
    config.validate();
    return config;
}

// Widens before negating, because the smallest 64-bit value has no positive counterpart in 64
// bits.
__int128 timelineMagnitude(std::int64_t value) {
    return value < 0 ? -static_cast<__int128>(value) : static_cast<__int128>(value);
}

} // namespace

// The config is checked before the vectors are sized from it. Members initialise in declaration
// order, so config_ must stay declared ahead of speakers_ and scratches_. Every slot starts
// vacant.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(validatedTimelineConfig(std::move(config))),
      speakers_(static_cast<std::size_t>(config_.numSpeakers)),
      scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

// Starts as an empty timeline and takes over the snapshot's predictions, cursor and scratches.
// Speakers are rebuilt as new objects with new identifiers, so they are not shared with the
// timeline the snapshot came from; slots outside the new config are left out.
DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig withConfig)
    : DiarizerTimeline(std::move(withConfig)) {
    verifyPredictionCounts(snapshot.finalizedPredictions.size(), snapshot.tentativePredictions.size());
    restoreFrom(snapshot);
    if (!config_.storeSegments) return;
    for (const auto& [slot, speaker] : snapshot.speakers) {
        if (slot < 0 || slot >= config_.numSpeakers) continue;
        speakers_[static_cast<std::size_t>(slot)] = std::make_shared<DiarizerSpeaker>(speaker);
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions,
                                   std::vector<float> tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    std::lock_guard guard(lock_);
    rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(lock_);
    return finalizedPredictions_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(lock_);
    return tentativePredictions_;
}
// The cursor counts the frames finalized so far, not the frames stored: trimming old predictions
// leaves it alone.
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(lock_);
    return frameCountOf(tentativePredictions_.size());
}
std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_ + frameCountOf(tentativePredictions_.size());
}
// The map is a copy but its speakers are shared, so changes made through it reach the timeline.
// Vacant slots are left out.
std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> DiarizerTimeline::speakers() const {
    std::lock_guard guard(lock_);
    std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>> map;
    for (std::size_t slot = 0; slot < speakers_.size(); ++slot)
        if (speakers_[slot]) map.emplace(static_cast<std::int64_t>(slot), speakers_[slot]);
    return map;
}
bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(lock_);
    return std::any_of(
        speakers_.begin(), speakers_.end(),
        [](const std::shared_ptr<DiarizerSpeaker>& speaker) { return speaker && speaker->hasSegments(); });
}
float DiarizerTimeline::finalizedDuration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds * static_cast<float>(finalizedCursorFrame_);
}
float DiarizerTimeline::tentativeDuration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds * static_cast<float>(frameCountOf(tentativePredictions_.size()));
}
float DiarizerTimeline::duration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds *
           static_cast<float>(finalizedCursorFrame_ + frameCountOf(tentativePredictions_.size()));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(DiarizerChunkResult chunk) {
    std::lock_guard guard(lock_);
    return addChunkUnlocked(std::move(chunk));
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    std::lock_guard guard(lock_);
    const std::int64_t finalizedFrames = frameCountOf(finalizedPredictions.size());
    const std::int64_t tentativeFrames = frameCountOf(tentativePredictions.size());
    return addChunkUnlocked(DiarizerChunkResult(finalizedCursorFrame_, std::move(finalizedPredictions),
                                                finalizedFrames, std::move(tentativePredictions),
                                                tentativeFrames));
}

// Frame counts come from the value counts and positions from the cursor; the chunk's own
// startFrame and frame counts are not read, only handed back in the update. Both checks come
// before the first change, so a refused chunk leaves the timeline as it was.
DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(DiarizerChunkResult chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    const std::int64_t finalizedFrames = frameCountOf(chunk.finalizedPredictions.size());
    const std::int64_t tentativeFrames = frameCountOf(chunk.tentativePredictions.size());
    verifyFrameRange(finalizedCursorFrame_, finalizedFrames + tentativeFrames);

    // An unset maximum keeps every frame and 0 keeps none, in which case the append is skipped
    // instead of being undone by the trim.
    if (config_.maxStoredFrames != std::optional<std::int64_t>(0)) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    // assign keeps the storage, so a steady stream of equal chunks allocates nothing here.
    tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    // The last chunk's tentative segments must go before the passes below append the new ones, or
    // both would be listed.
    for (const auto& speaker : speakers_)
        if (speaker) speaker->clearTentative(true);

    DiarizerTimelineUpdate update;
    updateSegments(chunk.finalizedPredictions.data(), finalizedFrames, true, false, update.finalizedSegments,
                   update.tentativeSegments);
    // Moved between the passes: each takes the cursor as its first frame, and the second continues
    // from the scratches the first one stored. At cursor 100 with 10 finalized and 5 tentative
    // frames, the passes cover 100 to 109 and 110 to 114.
    finalizedCursorFrame_ += finalizedFrames;
    updateSegments(chunk.tentativePredictions.data(), tentativeFrames, false, true, update.finalizedSegments,
                   update.tentativeSegments);
    update.chunkResult = std::move(chunk);
    return update;
}

void DiarizerTimeline::finalize() {
    std::lock_guard guard(lock_);
    finalizeUnlocked();
}

// Nothing is segmented again: the last tentative pass already emitted what was pending or open, so
// its segments, values and frame count just move to the finalized side.
void DiarizerTimeline::finalizeUnlocked() {
    const std::int64_t tentativeFrames = frameCountOf(tentativePredictions_.size());
    verifyFrameRange(finalizedCursorFrame_, tentativeFrames);
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    finalizedCursorFrame_ += tentativeFrames;
    tentativePredictions_.clear();
    for (const auto& speaker : speakers_)
        if (speaker) speaker->finalize();
    // The pending segments and open runs were just promoted with the tentative segments: later
    // chunks start from silence, or they would emit that speech a second time.
    std::fill(scratches_.begin(), scratches_.end(), SegmentScratch{});
    trimPredictions();
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(
    const std::function<bool(const DiarizerSpeaker&)>& predicate) {
    std::lock_guard guard(lock_);
    // Decide first, so a throwing predicate leaves the timeline as it was.
    std::vector<bool> keep(speakers_.size(), false);
    // Vacant slots skip the predicate. It sees the speakers with their segments still in place,
    // and runs under the timeline's lock.
    for (std::size_t slot = 0; slot < speakers_.size(); ++slot)
        keep[slot] = speakers_[slot] && predicate(*speakers_[slot]);
    // Empties the speakers about to be dropped too, so a client still holding one finds no
    // segments in it.
    resetUnlocked(true);
    for (std::size_t slot = 0; slot < speakers_.size(); ++slot)
        if (!keep[slot]) speakers_[slot].reset();
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    std::fill(scratches_.begin(), scratches_.end(), SegmentScratch{});
    for (auto& speaker : speakers_) {
        if (!speaker) continue;
        // speaker->reset() empties the lists and keeps the object with its name and identifier;
        // speaker.reset() only lets go of the pointer, and a client holding the speaker still
        // finds its segments.
        if (keepingSpeakers)
            speaker->reset();
        else
            speaker.reset();
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions,
                                                 bool keepingSpeakers, bool isComplete) {
    std::lock_guard guard(lock_);
    return rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers,
                           isComplete);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                                         std::vector<float> tentativePredictions,
                                                         bool keepingSpeakers, bool isComplete) {
    // Checked before the reset, so refused input leaves the old contents in place.
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    const std::int64_t finalizedFrames = frameCountOf(finalizedPredictions.size());
    const std::int64_t tentativeFrames = frameCountOf(tentativePredictions.size());
    verifyFrameRange(0, finalizedFrames + tentativeFrames);
    resetUnlocked(keepingSpeakers);

    // Copied, not moved: the passes below read the parameters, and the update hands them back.
    finalizedPredictions_ = finalizedPredictions;
    tentativePredictions_ = tentativePredictions;
    DiarizerTimelineUpdate update;
    updateSegments(finalizedPredictions.data(), finalizedFrames, true, false, update.finalizedSegments,
                   update.tentativeSegments);
    finalizedCursorFrame_ = finalizedFrames;
    updateSegments(tentativePredictions.data(), tentativeFrames, false, true, update.finalizedSegments,
                   update.tentativeSegments);
    // The update was filled before this, so with isComplete it still lists the last segments as
    // tentative although stored speakers now hold them as finalized.
    if (isComplete)
        finalizeUnlocked();
    else
        trimPredictions();
    update.chunkResult = DiarizerChunkResult(0, std::move(finalizedPredictions), finalizedFrames,
                                             std::move(tentativePredictions), tentativeFrames);
    return update;
}

// The scratches go along with the speakers and values, so a restored timeline can carry on a run
// that was open. Speaker locks are taken one at a time under the timeline's.
DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    for (std::size_t slot = 0; slot < speakers_.size(); ++slot)
        if (speakers_[slot])
            snapshot.speakers.emplace(static_cast<std::int64_t>(slot), speakers_[slot]->takeSnapshot());
    snapshot.finalizedPredictions = finalizedPredictions_;
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    verifyPredictionCounts(snapshot.finalizedPredictions.size(), snapshot.tentativePredictions.size());
    restoreFrom(snapshot);
    // Speakers are rolled back in place, so clients holding one see the restored state.
    // keepingSpeakers is passed on as keepingName: a speaker then keeps its present name while its
    // slot and segments go back.
    for (std::size_t slot = 0; slot < speakers_.size(); ++slot) {
        if (!speakers_[slot]) continue;
        const auto entry = snapshot.speakers.find(static_cast<std::int64_t>(slot));
        if (entry != snapshot.speakers.end())
            speakers_[slot]->rollback(entry->second, keepingSpeakers);
        else if (!keepingSpeakers)
            speakers_[slot].reset();
    }
}

void DiarizerTimeline::restoreFrom(const Snapshot& snapshot) {
    finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    // A snapshot of another slot count: the missing slots start from silence, extra ones are dropped.
    const std::size_t slots = scratches_.size();
    scratches_.assign(snapshot.scratches.begin(),
                      snapshot.scratches.begin() +
                          static_cast<std::ptrdiff_t>(std::min(slots, snapshot.scratches.size())));
    scratches_.resize(slots);
}

// A given index may be occupied; the caller decides what to do with the occupant. Without one the
// lowest vacant slot is taken: with slots 0 and 2 of 4 filled, slot 1. An index out of range or a
// full timeline gives nullopt.
std::optional<std::int64_t> DiarizerTimeline::placementSlot(std::optional<std::int64_t> atIndex) const {
    if (atIndex) {
        if (*atIndex < 0 || *atIndex >= config_.numSpeakers) return std::nullopt;
        return *atIndex;
    }
    const auto free = std::find(speakers_.begin(), speakers_.end(), nullptr);
    if (free == speakers_.end()) return std::nullopt;
    return free - speakers_.begin();
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<std::int64_t> atIndex) {
    std::lock_guard guard(lock_);
    if (!config_.storeSegments) return nullptr;
    const std::optional<std::int64_t> placed = placementSlot(atIndex);
    if (!placed) return nullptr;
    const std::int64_t slot = *placed;
    auto& occupant = speakers_[static_cast<std::size_t>(slot)];
    if (occupant) {
        // An occupied slot keeps its speaker and segments; an unset name clears the old one.
        occupant->setName(std::move(named));
        return occupant;
    }
    occupant = std::make_shared<DiarizerSpeaker>(identifiers_.next(), slot, std::move(named));
    return occupant;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    std::lock_guard guard(lock_);
    if (!config_.storeSegments || !speaker) return nullptr;
    const std::optional<std::int64_t> placed = placementSlot(atIndex);
    if (!placed) return nullptr;
    const std::int64_t slot = *placed;
    const auto at = static_cast<std::size_t>(slot);
    SegmentScratch& scratch = scratches_[at];
    // On a transfer the scratch stays, so an open run goes on and its later segments reach the new
    // speaker. Otherwise it is cleared, and speech already under way is not carried over.
    if (transferCurrentSegment) {
        if (scratch.speaking && speakers_[at]) {
            // A last segment that starts at or after the run's start is taken as part of it; an
            // earlier one is finished speech and stays with the old speaker.
            const std::int64_t runStart = scratch.startFrame;
            // The old speaker's lock is released before the new one's is taken.
            if (auto moved = speakers_[at]->popLastIf(
                    [runStart](const DiarizerSegment& last) { return last.startFrame >= runStart; }))
                speaker->append(*moved);
        }
    } else {
        scratch = SegmentScratch{};
    }
    speakers_[at] = speaker;
    speaker->setIndex(slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex,
                                                                 bool clearCurrentSegment) {
    std::lock_guard guard(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
    const auto at = static_cast<std::size_t>(atIndex);
    // If the scratch is kept, speech pending or open in the slot can still be emitted later, to
    // whichever speaker the slot then has or to a new one made by emit.
    if (clearCurrentSegment) scratches_[at] = SegmentScratch{};
    return std::exchange(speakers_[at], nullptr);
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    if (speaker < 0 || speaker >= config_.numSpeakers) return timelineNaN;
    const auto stored = static_cast<__int128>(finalizedPredictions_.size());
    // The stored values end at the cursor, so the index is counted back from their end. With 4
    // slots, cursor 100 and 40 values (frames 90 to 99), frame 95 gives -5 × 4 + 40 = 20, and
    // frame 89 gives -4, which is out. 128 bits keep an extreme frame number from overflowing.
    const __int128 i = (static_cast<__int128>(frame) - finalizedCursorFrame_) * config_.numSpeakers + stored;
    if (i < 0 || i >= stored) return timelineNaN;
    // i is the start of a row and values are added and trimmed in whole rows, so i + speaker stays
    // inside.
    return finalizedPredictions_[static_cast<std::size_t>(i + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    if (speaker < 0 || speaker >= config_.numSpeakers) return timelineNaN;
    // Tentative values begin at the cursor: with 4 slots and cursor 100, frame 103 starts at index
    // 12.
    const __int128 i = (static_cast<__int128>(frame) - finalizedCursorFrame_) * config_.numSpeakers;
    if (i < 0 || i >= static_cast<__int128>(tentativePredictions_.size())) return timelineNaN;
    return tentativePredictions_[static_cast<std::size_t>(i + speaker)];
}

std::int64_t DiarizerTimeline::frameCountOf(std::size_t values) const {
    return static_cast<std::int64_t>(values / static_cast<std::size_t>(config_.numSpeakers));
}

// A partial row would shift the values appended after it into the wrong slots, so it is refused.
void DiarizerTimeline::verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const {
    const auto slots = static_cast<std::size_t>(config_.numSpeakers);
    if (finalized % slots != 0)
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized),
                                                                    config_.numSpeakers);
    if (tentative % slots != 0)
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative),
                                                                    config_.numSpeakers);
}

void DiarizerTimeline::verifyFrameRange(std::int64_t base, std::int64_t frames) const {
    // Every frame number the segmenter forms lies within twice the pads and minimum lengths of the
    // chunk's frames; refuse the chunk before anything changes when that could leave 64 bits.
    const __int128 reach =
        2 * (timelineMagnitude(config_.onsetPadFrames) + timelineMagnitude(config_.offsetPadFrames) +
             timelineMagnitude(config_.minFramesOn) + timelineMagnitude(config_.minFramesOff));
    const __int128 low = static_cast<__int128>(std::min<std::int64_t>(base, 0)) - reach;
    const __int128 high = static_cast<__int128>(base) + frames + reach;
    if (low < std::numeric_limits<std::int64_t>::min() || high > std::numeric_limits<std::int64_t>::max())
        throw std::overflow_error("The timeline's frame numbers would pass the 64-bit range.");
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    const auto stored = static_cast<__int128>(finalizedPredictions_.size());
    // Whole frames go, oldest first. With 4 slots, a maximum of 10 frames and 48 values, the
    // excess is 8, the first two frames. The cursor stays, and probability allows for the shorter
    // list.
    const __int128 excess = stored - static_cast<__int128>(*config_.maxStoredFrames) * config_.numSpeakers;
    if (excess < 1) return;
    finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                finalizedPredictions_.begin() +
                                    static_cast<std::ptrdiff_t>(std::min(excess, stored)));
}

void DiarizerTimeline::emit(std::int64_t slot, std::int64_t startFrame, std::int64_t endFrame,
                            float activitySum, std::int64_t activeFrames, bool isFinalized,
                            std::vector<DiarizerSegment>& finalizedOut,
                            std::vector<DiarizerSegment>& tentativeOut) {
    // The sum covers speech frames alone, not pads or bridged gaps, so the divisor can be smaller
    // than the segment's length. A sum of 2.4 over 3 frames gives 0.8.
    const float activity = activeFrames >= 1 ? activitySum / static_cast<float>(activeFrames) : 0.0f;
    DiarizerSegment segment(identifiers_.next(), slot, startFrame, endFrame, isFinalized,
                            config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        auto& speaker = speakers_[static_cast<std::size_t>(slot)];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(identifiers_.next(), slot);
        if (isFinalized)
            speaker->appendFinalized(segment);
        else
            speaker->appendTentative(segment);
    }
    (isFinalized ? finalizedOut : tentativeOut).push_back(segment);
}

// Walks one slot's column at a time. A run opens above the onset threshold and lasts while values
// reach the offset threshold; a closed run of enough length becomes the pending segment, which
// waits in case the next run is near enough to join it. While a run is open hasSegment is false,
// and the unmerged fields hold that run's totals. A finalized pass stores its state for the next
// chunk.
void DiarizerTimeline::updateSegments(const float* predictions, std::int64_t frameCount, bool isFinalized,
                                      bool addTrailingTentative, std::vector<DiarizerSegment>& finalizedOut,
                                      std::vector<DiarizerSegment>& tentativeOut) {
    // A trailing pass with no frames must still run, to show the pending segment or open run left
    // by the finalized pass.
    if (frameCount == 0 && !addTrailingTentative) return;
    const std::int64_t slots = config_.numSpeakers;
    const std::int64_t base = finalizedCursorFrame_;
    const std::int64_t chunkEnd = base + frameCount;
    const std::int64_t onsetPad = config_.onsetPadFrames;
    const std::int64_t offsetPad = config_.offsetPadFrames;
    const std::int64_t minOff = config_.minFramesOff;
    // Lengths are compared with the pads included. With pads of 1 and 1 and minFramesOn 2 the
    // minimum is 4, which a run of 2 speech frames just meets.
    const std::int64_t minimum = onsetPad + offsetPad + config_.minFramesOn;
    // A pending segment ending before this can be closed: with non-negative pads no later onset
    // can join it. With pads of 1, minFramesOff 3 and chunkEnd 21 the limit is 16. An end at 15
    // reaches 15 + 3 = 18, while an onset at frame 21 would start at 20.
    const std::int64_t closeLimit = chunkEnd - minOff - onsetPad - offsetPad;
    const float onset = config_.onsetThreshold;
    const float offset = config_.offsetThreshold;
    const DiarizerActivityFunction activityOf = evaluationFunction(config_.activityType);

    for (std::int64_t s = 0; s < slots; ++s) {
        SegmentScratch w = scratches_[static_cast<std::size_t>(s)];
        // No frames may come with no values at all (a trailing pass of an empty matrix).
        const float* column = frameCount > 0 ? predictions + s : nullptr;
        for (std::int64_t t = base; t < chunkEnd; ++t, column += slots) {
            const float p = *column;
            // The thresholds compare the probability itself; the activity type affects the
            // reported mean alone.
            const float a = activityOf(p);
            if (w.speaking) {
                if (p >= offset) {
                    w.unmergedActivitySum += a;
                    w.unmergedActiveFrameCount += 1;
                    continue;
                }
                // The run ends (below the offset, or not a number).
                w.speaking = false;
                // t is the first frame out of the run, so it is the exclusive end before padding.
                // Frames 10 to 13 with pads of 1 give [9, 15).
                const std::int64_t e = t + offsetPad;
                if (e >= w.unmergedStartFrame + minimum) {
                    w.endFrame = e;
                    w.activitySum += w.unmergedActivitySum;
                    w.activeFrameCount += w.unmergedActiveFrameCount;
                    w.hasSegment = true;
                } else {
                    // Too short: a pending segment it had joined is pending again, unchanged.
                    w.hasSegment = w.endFrame >= w.startFrame + minimum;
                }
            } else if (p > onset) {
                const std::int64_t b = t - onsetPad;
                // With minFramesOff 3 and a pending end of 15, a start of up to 18 joins and 19
                // does not. A join leaves startFrame and the pending sums as they are.
                if (w.hasSegment && w.endFrame + minOff >= b) {
                    w.hasSegment = false; // joins the pending segment, held aside while the run is open
                } else if (w.hasSegment) {
                    emit(s, w.startFrame, w.endFrame, w.activitySum, w.activeFrameCount, isFinalized,
                         finalizedOut, tentativeOut);
                    w.startFrame = b;
                    w.activitySum = 0;
                    w.activeFrameCount = 0;
                    w.hasSegment = false;
                } else {
                    w.startFrame = b;
                }
                w.speaking = true;
                w.unmergedStartFrame = b;
                // Kept apart until the run proves long enough, so a short one can be dropped
                // without altering the pending segment's mean.
                w.unmergedActivitySum = a;
                w.unmergedActiveFrameCount = 1;
            }
        }

        if (isFinalized) {
            if (w.hasSegment && w.endFrame < closeLimit) {
                emit(s, w.startFrame, w.endFrame, w.activitySum, w.activeFrameCount, true, finalizedOut,
                     tentativeOut);
                w.hasSegment = false;
                w.activitySum = 0;
                w.activeFrameCount = 0;
            }
            // Stored even when nothing was emitted, as an open run or pending segment carries over
            // to the next chunk.
            scratches_[static_cast<std::size_t>(s)] = w;
            continue;
        }
        // A tentative pass leaves the stored scratch alone.
        if (w.hasSegment) {
            emit(s, w.startFrame, w.endFrame, w.activitySum, w.activeFrameCount, false, finalizedOut,
                 tentativeOut);
        } else if (w.speaking && addTrailingTentative) {
            const std::int64_t end = chunkEnd + offsetPad;
            if (end < w.startFrame + minimum) continue;
            // The open run is added only if it is long enough by itself; otherwise the pending
            // segment it had joined is shown alone. With pads of 1, a minimum of 4, pending [9,
            // 15) and a run starting at 18, a chunk end of 21 gives [9, 22), while 20 gives [9,
            // 15).
            if (end >= w.unmergedStartFrame + minimum)
                emit(s, w.startFrame, end, w.activitySum + w.unmergedActivitySum,
                     w.activeFrameCount + w.unmergedActiveFrameCount, false, finalizedOut, tentativeOut);
            else
                emit(s, w.startFrame, w.endFrame, w.activitySum, w.activeFrameCount, false, finalizedOut,
                     tentativeOut);
        }
    }
}

} // namespace murmelix
