/*
 * Guards one speaker's name, slot and two segment lists with a mutex that each operation takes
 * once. Readers of the lists return copies, so a caller never holds a reference into a list that
 * another thread may change. Tentative segments are either cleared for the next chunk or moved by
 * finalize behind the finalized ones. The helpers in the unnamed namespace take no lock and rely
 * on their caller's.
 */
#include "Murmelix/DiarizerSpeaker.hpp"

#include <utility>

namespace murmelix {

namespace {

// Each segment's own frame duration is used, so a list may mix segments of different frame
// lengths.
float speakerSecondsOf(const std::vector<DiarizerSegment>& segments) {
    float total = 0;
    for (const DiarizerSegment& segment : segments)
        total += segment.frameDurationSeconds * static_cast<float>(segment.length());
    return total;
}

std::int64_t speakerFramesOf(const std::vector<DiarizerSegment>& segments) {
    std::int64_t total = 0;
    for (const DiarizerSegment& segment : segments) total += segment.length();
    return total;
}

// The caller must hold the speaker's lock. An empty list gives nullopt, as back() on it would be
// undefined.
std::optional<DiarizerSegment> popBackOf(std::vector<DiarizerSegment>& segments) {
    if (segments.empty()) return std::nullopt;
    DiarizerSegment last = std::move(segments.back());
    segments.pop_back();
    return last;
}

} // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::foundation::UUID id, std::int64_t index,
                                 std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// No lock is taken, as no other thread can reach the speaker before it is built.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(), name_(snapshot.name), index_(snapshot.index), finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard guard(lock_);
    return name_;
}
void DiarizerSpeaker::setName(std::optional<std::string> name) {
    std::lock_guard guard(lock_);
    name_ = std::move(name);
}
std::int64_t DiarizerSpeaker::index() const {
    std::lock_guard guard(lock_);
    return index_;
}
void DiarizerSpeaker::setIndex(std::int64_t index) {
    std::lock_guard guard(lock_);
    index_ = index;
}
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_;
}
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    finalizedSegments_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard guard(lock_);
    return tentativeSegments_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard guard(lock_);
    tentativeSegments_ = std::move(segments);
}

// Reads name_ and index_ directly: calling name() or index() here would lock the same mutex a
// second time.
std::string DiarizerSpeaker::description() const {
    std::lock_guard guard(lock_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard guard(lock_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}
std::size_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_.size() + tentativeSegments_.size();
}
std::size_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard guard(lock_);
    return finalizedSegments_.size();
}
std::size_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard guard(lock_);
    return tentativeSegments_.size();
}
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard guard(lock_);
    if (!tentativeSegments_.empty()) return tentativeSegments_.back();
    if (!finalizedSegments_.empty()) return finalizedSegments_.back();
    return std::nullopt;
}
// Both sums run under one lock, so a finalize on another thread cannot make a segment count twice
// or not at all.
float DiarizerSpeaker::speechDuration() const {
    std::lock_guard guard(lock_);
    return speakerSecondsOf(finalizedSegments_) + speakerSecondsOf(tentativeSegments_);
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard guard(lock_);
    return speakerSecondsOf(finalizedSegments_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard guard(lock_);
    return speakerSecondsOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard guard(lock_);
    return speakerFramesOf(finalizedSegments_) + speakerFramesOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard guard(lock_);
    return speakerFramesOf(finalizedSegments_);
}
std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard guard(lock_);
    return speakerFramesOf(tentativeSegments_);
}

// Takes no lock itself, since setName does and one thread cannot take the mutex twice.
void DiarizerSpeaker::rename(std::optional<std::string> name) { setName(std::move(name)); }
void DiarizerSpeaker::reassign(std::int64_t toSlot) { setIndex(toSlot); }

// Copies and then clears, which leaves the tentative list its storage for the next chunk.
void DiarizerSpeaker::finalize() {
    std::lock_guard guard(lock_);
    finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
    tentativeSegments_.clear();
}
// Name, slot and identifier stay, so a client's pointer still stands for the same speaker after
// its segments are gone.
void DiarizerSpeaker::reset() {
    std::lock_guard guard(lock_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}
// Assigns in place, so holders of this speaker see the restored state. The snapshot is only copied
// from and can be rolled back to again.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    std::lock_guard guard(lock_);
    if (!keepingName) name_ = snapshot.name;
    index_ = snapshot.index;
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
}
// One lock covers all four fields, so the copy never mixes the states before and after a finalize.
DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}
// clear() keeps the storage for a caller that refills the list each chunk; swapping with an empty
// vector releases it, which clear() does not.
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard guard(lock_);
    if (keepingCapacity)
        tentativeSegments_.clear();
    else
        std::vector<DiarizerSegment>().swap(tentativeSegments_);
}
void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    tentativeSegments_.push_back(segment);
}
void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    finalizedSegments_.push_back(segment);
}
void DiarizerSpeaker::append(const DiarizerSegment& segment) {
    std::lock_guard guard(lock_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(segment);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard guard(lock_);
    return popBackOf(tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard guard(lock_);
    return popBackOf(finalizedSegments_);
}
// Takes from the chosen list alone: unlike popLast(), it gives nullopt when that list is empty
// even if the other has segments.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard guard(lock_);
    return popBackOf(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard guard(lock_);
    return popBackOf(tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_);
}
std::optional<DiarizerSegment>
DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate) {
    // Test and removal share one lock, so no other thread can append or pop between them and the
    // segment removed is the one tested.
    std::lock_guard guard(lock_);
    std::vector<DiarizerSegment>& list = tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
    if (list.empty()) return std::nullopt;
    const DiarizerSegment candidate = list.back();
    if (!predicate(candidate)) return std::nullopt;
    return popBackOf(list);
}

} // namespace murmelix
