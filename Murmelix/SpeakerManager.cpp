/*
 * Keeps speaker records in a hash map by id and decides which of them a new voice embedding
 * belongs to. Assignment normalises the embedding, scans for the nearest record, then either
 * updates that record or founds a numbered one; look-ups and the search for mergeable pairs use
 * the same distance function. Two counters follow the numeric ids: inserting raises them, a reset
 * works them out afresh, and merging or removing single records leaves them alone, so a freed
 * number is not handed out again before a reset. Scan results follow the map's unspecified order
 * unless they are sorted.
 */
#include "Murmelix/SpeakerManager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "Murmelix/SpeakerUtilities.hpp"
#include "Murmelix/StringUtils.hpp"
#include "Murmelix/VDSPOperations.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dsp/Dsp.hpp"

namespace murmelix {

namespace {

using platform::foundation::UUID;

constexpr std::int64_t largestSpeakerId = std::numeric_limits<std::int64_t>::max();
// Start value of the nearest-speaker scan and the distance reported with an empty match.
constexpr float noSpeakerDistance = std::numeric_limits<float>::infinity();

double managerNow() { return platform::dispatch::Clock::secondsSince2001(); }

// An id that is a decimal signed 64-bit integer: an optional sign, then digits only.
std::optional<std::int64_t> numericSpeakerId(std::string_view id) {
    // from_chars takes a "-" but no "+", and nothing may follow the "+" but digits.
    if (!id.empty() && id.front() == '+') {
        // Dropping the "+" without the digit check would let "+-3" through as -3, because
        // from_chars accepts the remaining minus sign.
        id.remove_prefix(1);
        if (id.empty() || id.front() < '0' || id.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    // Both conditions are needed: "7a" parses as 7 but stops before the end, while
    // 9223372036854775808 is consumed whole and reports out of range. Leading zeros pass, so "007"
    // counts as 7 although it is a different key from "7".
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

// The counter after n, stopping at the top of the range.
std::int64_t followingSpeakerId(std::int64_t n) { return n == largestSpeakerId ? n : n + 1; }

std::string distanceText(float distance) { return StringUtils::shortestFloat(distance); }

// An empty vector gives 0, which sends scannedDistance to its fallback branch.
float sumOfSquares(const std::vector<float>& v) { return v.empty() ? 0.0f : platform::dsp::dot(v, v); }

// SpeakerUtilities::cosineDistance with both sums of squares given, so that a scan takes the
// probe's once: the same arithmetic, so the same distances. Empty or unequal lengths and zero
// vectors go to it for its messages.
float scannedDistance(const std::vector<float>& a, float squaresA, const std::vector<float>& b,
                      float squaresB) {
    // Written as negated comparisons so that a NaN sum also takes the fallback; a plain "<= 0"
    // would let it through to the division below.
    if (a.empty() || a.size() != b.size() || !(squaresA > 0) || !(squaresB > 0))
        return SpeakerUtilities::cosineDistance(a, b);
    const float dot = platform::dsp::dot(a, b);
    // When both vectors are close enough to unit length the dot product already is the cosine,
    // which saves two square roots and a division per record. For sums of 4 and 9 and a dot
    // product of 3 the other path gives 3 / (2 × 3) = 0.5.
    const bool unitLength = std::abs(squaresA - 1) <= SpeakerUtilities::unitLengthTolerance &&
                            std::abs(squaresB - 1) <= SpeakerUtilities::unitLengthTolerance;
    const float similarity = unitLength ? dot : dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
    // Rounding can push the cosine slightly outside -1 to 1. Clamping keeps the distance from 0 to
    // 2, so a value such as 1.0000001 becomes distance 0 and not a tiny negative number. A NaN
    // passes both clamps and then fails the callers' comparisons.
    if (similarity <= -1) return 2.0f;
    return 1 - std::min(similarity, 1.0f);
}

} // namespace

SpeakerManager::SpeakerManager(float speakerThreshold_, float embeddingThreshold_, float minSpeechDuration_,
                               float minEmbeddingUpdateDuration_)
    : speakerThreshold(speakerThreshold_), embeddingThreshold(embeddingThreshold_),
      minSpeechDuration(minSpeechDuration_), minEmbeddingUpdateDuration(minEmbeddingUpdateDuration_) {}

// Linear scan over all records that computes the probe's sum of squares once. The id stays empty
// when the database is empty or no distance is below infinity, so callers must test it before use.
// On equal distances the record met first wins, and the map's order does not fix which one that
// is.
SpeakerManager::SpeakerMatch SpeakerManager::closestSpeaker(const std::vector<float>& embedding) const {
    SpeakerMatch best{std::nullopt, noSpeakerDistance};
    const float squares = sumOfSquares(embedding);
    for (const auto& [key, speaker] : speakerDatabase_) {
        const float distance = scannedDistance(embedding, squares, speaker.currentEmbedding,
                                               sumOfSquares(speaker.currentEmbedding));
        if (distance < best.distance) best = {key, distance};
    }
    return best;
}

// Matching comes before the length-of-speech check, so even a very short segment can be credited
// to a known speaker; the minimum applies only to founding a new one. The returned record is a
// copy, and changing it does not change the database.
std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding,
                                                     float speechDuration, float /*confidence*/,
                                                     std::optional<float> threshold,
                                                     const std::optional<std::string>& /*newName*/) {
    if (embedding.size() != embeddingSize) {
        logger_.error(fmt::format("Invalid embedding size: {}", embedding.size()));
        return std::nullopt;
    }
    // This one normalised copy serves the search, the refinement and a new record, so the caller's
    // vector may have any scale.
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const SpeakerMatch closest = closestSpeaker(normalized);
    if (closest.id && closest.distance < limit) {
        updateExistingSpeaker(*closest.id, normalized, speechDuration, closest.distance);
        return getSpeaker(*closest.id);
    }
    // The negated form also turns away a NaN duration, which would pass a plain "<" test.
    if (!(speechDuration >= minSpeechDuration)) {
        logger_.debug(fmt::format("Audio segment too short ({}s) to create new speaker",
                                  StringUtils::shortestFloat(speechDuration)));
        return std::nullopt;
    }
    // Tests the highest id and not the next one, because the next id already sits at the largest
    // value while that number is still free. With the highest at the largest value minus 1, one
    // more speaker can be founded; after that both counters are equal and this stops a second use
    // of the same id.
    if (highestSpeakerId_ == largestSpeakerId) {
        logger_.error("Speaker ids exhausted");
        return std::nullopt;
    }
    // With the next id at 4 this founds "4", then leaves the next id at 5 and the highest at 4.
    const std::int64_t number = nextSpeakerId_;
    const std::string id = std::to_string(number);
    nextSpeakerId_ = followingSpeakerId(number);
    highestSpeakerId_ = std::max(highestSpeakerId_, number);
    // Read once, so that the creation date, the update date and the first history entry carry the
    // same time.
    const double now = managerNow();
    Speaker created(id, "Speaker " + id, normalized, speechDuration, now, now, false);
    // The history starts with the founding embedding, so that later recalculations of the main
    // embedding still take it into account. No segment id comes in from the caller, so one is made
    // here; a later reassignSegment call needs it read from the record's history.
    created.addRawEmbedding(RawEmbedding(UUID(), normalized, now));
    const Speaker& stored = speakerDatabase_.insert_or_assign(id, std::move(created)).first->second;
    logger_.info(
        fmt::format("Created new speaker {} (distance to closest: {})", id, distanceText(closest.distance)));
    return stored;
}

// Credits matched speech in one of two ways, depending on the distance. With an embedding
// threshold of 0.4 and an assignment limit of 0.6, a match at 0.3 refines the voice, while one at
// 0.5 adds only its duration and a new date, so that doubtful matches do not pull the main
// embedding away. The embedding is expected to be normalised already.
void SpeakerManager::updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding,
                                           float duration, float distance) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.error(fmt::format("Speaker {} not found in database", logValue(id)));
        return;
    }
    Speaker& speaker = found->second;
    if (distance < embeddingThreshold) {
        // A weak or NaN embedding ends here with nothing changed, not even the duration. For
        // example, 256 values of 0.005 sum to 0.0064 when squared, which is not above the floor of
        // 0.01.
        float squares = 0;
        for (float v : embedding) squares += v * v;
        if (!(squares > Speaker::acceptanceFloor)) return;
        // The main embedding keeps nine tenths of its weight, so one segment shifts it only a
        // little. The record call also takes the duration, which is why it is not added here.
        speaker.updateMainEmbedding(duration, embedding, UUID(), refinementAlpha);
        return;
    }
    speaker.duration += duration;
    speaker.updatedAt = managerNow();
}

// Unlike assignment, this neither normalises the embedding nor checks its length against 256. A
// nearest speaker beyond the limit is reported as no id and infinite distance, so its real
// distance is not available to the caller.
SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                         std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    const SpeakerMatch closest = closestSpeaker(embedding);
    // The id test matters for an infinite threshold: with an empty database the distance is
    // infinity too, and infinity <= infinity holds.
    if (closest.id && closest.distance <= limit) return closest;
    return {std::nullopt, noSpeakerDistance};
}

std::vector<SpeakerManager::MatchingSpeaker>
SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                     std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<MatchingSpeaker> matches;
    const float squares = sumOfSquares(embedding);
    for (const auto& [key, speaker] : speakerDatabase_) {
        const float distance = scannedDistance(embedding, squares, speaker.currentEmbedding,
                                               sumOfSquares(speaker.currentEmbedding));
        // A NaN distance fails this test and so cannot reach the sort, whose comparison needs a
        // consistent order.
        if (distance <= limit) matches.push_back({key, distance});
    }
    std::stable_sort(matches.begin(), matches.end(), [](const MatchingSpeaker& a, const MatchingSpeaker& b) {
        return a.distance < b.distance;
    });
    return matches;
}

// Ids come back in map order, unsorted. The predicate runs while the map is being walked, so it
// must not add or remove speakers in this manager.
std::vector<std::string>
SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> ids;
    for (const auto& [key, speaker] : speakerDatabase_)
        if (predicate(speaker)) ids.push_back(key);
    return ids;
}

// Passes the name as present, so an existing record is renamed as well. The creation date given
// here counts only when the id is new.
void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration,
                  speaker.rawEmbeddings, speaker.updateCount, speaker.createdAt, speaker.updatedAt,
                  speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                                   std::optional<double> createdAt, std::optional<double> updatedAt,
                                   bool isPermanent) {
    const double now = managerNow();
    // Update in place: fields are overwritten directly and not through the record's own
    // operations, so nothing is recalculated from the new history. The counters need no change, as
    // the id is already stored.
    if (const auto found = speakerDatabase_.find(id); found != speakerDatabase_.end()) {
        Speaker& stored = found->second;
        stored.currentEmbedding = currentEmbedding;
        stored.duration = duration;
        stored.rawEmbeddings = std::move(rawEmbeddings);
        stored.updateCount = updateCount;
        stored.updatedAt = updatedAt.value_or(now);
        // A missing name keeps the old one. A false permanence argument does not clear the flag;
        // that takes revokePermanence or resetPermanentFlags.
        if (name) stored.name = *name;
        if (isPermanent) stored.isPermanent = true;
        logger_.info(fmt::format("Updated existing speaker: {}", logValue(id)));
        return;
    }
    Speaker inserted(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now),
                     updatedAt.value_or(now), isPermanent);
    // The constructor starts the count at 1, so the given count has to be set afterwards.
    // Assigning the history directly, instead of adding entry by entry, keeps the given main
    // embedding from being replaced by the mean of the history.
    inserted.updateCount = updateCount;
    inserted.rawEmbeddings = std::move(rawEmbeddings);
    speakerDatabase_.insert_or_assign(id, std::move(inserted));
    // The counters only rise here. With the highest at 3 and the next at 4, inserting "10" makes
    // them 10 and 11, whereas "2", "-3" or "alice" changes nothing.
    if (const std::optional<std::int64_t> number = numericSpeakerId(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *number);
        nextSpeakerId_ = std::max(nextSpeakerId_, followingSpeakerId(*number));
    }
    logger_.info(fmt::format("Inserted new speaker: {}", logValue(id)));
}

// Walks the list in order, so a later entry meets the earlier ones already stored: an id given
// twice is handled by the mode just like one from before the call. A refused record is logged and
// the rest still load.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                                             SpeakerInitializationMode mode, bool preserveIfPermanent) {
    // Has to come before the highest id is read, because the reset recomputes it from the records
    // that survive.
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    std::int64_t highest = highestSpeakerId_;
    for (const Speaker& given : speakers) {
        const std::string id = logValue(given.id());
        // Checked before the look-up, so a record of the wrong length cannot replace or merge into
        // a good one.
        if (given.currentEmbedding.size() != embeddingSize) {
            logger_.warning(fmt::format("Skipping speaker {} - invalid embedding size: {}", id,
                                        given.currentEmbedding.size()));
            continue;
        }
        const auto found = speakerDatabase_.find(given.id());
        if (found == speakerDatabase_.end()) {
            speakerDatabase_.insert_or_assign(given.id(), given);
        } else {
            Speaker& existing = found->second;
            const bool protectedRecord = existing.isPermanent && preserveIfPermanent;
            // Inside this switch, "continue" moves on to the next given speaker and skips the
            // counting and success message below, while "break" leaves only the switch and reaches
            // them.
            switch (mode) {
            case SpeakerInitializationMode::skip:
                logger_.warning(fmt::format("Speaker {} is already initialized. Skipping new speaker.", id));
                continue;
            // Reset mode can still find an id taken, either by a permanent record that was kept or
            // by an earlier entry of the same list.
            case SpeakerInitializationMode::reset:
            case SpeakerInitializationMode::overwrite:
                if (protectedRecord) {
                    logger_.warning(
                        fmt::format("Failed to overwrite Speaker {} because it is permanent. Skipping", id));
                    continue;
                }
                logger_.warning(
                    fmt::format("Speaker {} is already initialized. Overwriting old speaker.", id));
                // Replaces the whole record, including creation date and permanence, both of which
                // upsertSpeaker would have kept.
                existing = given;
                break;
            case SpeakerInitializationMode::merge:
                if (protectedRecord) {
                    logger_.warning(
                        fmt::format("Failed to merge Speaker {} into Speaker {} because the existing "
                                    "speaker is permanent. Skipping",
                                    id, logValue(existing.id())));
                    continue;
                }
                logger_.warning(
                    fmt::format("Speaker {} is already initialized. Merging with old speaker.", id));
                // The loaded record's name is handed over with the merge.
                existing.mergeWith(given, given.name);
                break;
            }
        }
        if (const std::optional<std::int64_t> number = numericSpeakerId(given.id()))
            highest = std::max(highest, *number);
        logger_.info(fmt::format("Initialized known speaker: {} with {} raw embeddings", id,
                                 given.rawEmbeddings.size()));
    }
    // Both counters are set together after the loop. Loading "3", "alice" and "12" into an empty
    // database gives 12 as the highest id and 13 as the next.
    highestSpeakerId_ = highest;
    nextSpeakerId_ = followingSpeakerId(highest);
    logger_.info(fmt::format("Initialized with {} known speakers, next ID will be: {}",
                             speakerDatabase_.size(), nextSpeakerId_));
}

// A full reset starts the numbering again at 1. When permanent records stay, the counters are
// rebuilt from them alone: if "5" is kept and "8" dropped, the next id is 6, and 8 can later be
// given to a different speaker.
void SpeakerManager::reset(bool keepIfPermanent) {
    if (!keepIfPermanent) {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    } else {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        std::int64_t highest = 0;
        for (const auto& [key, speaker] : speakerDatabase_)
            if (const std::optional<std::int64_t> number = numericSpeakerId(key))
                highest = std::max(highest, *number);
        highestSpeakerId_ = highest;
        nextSpeakerId_ = followingSpeakerId(highest);
    }
    logger_.info("Speaker database reset");
}

bool SpeakerManager::hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }

// Hands out a copy, so edits to it must be stored again with upsertSpeaker to take effect.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) return std::nullopt;
    return found->second;
}

// Copies the records, histories included, in map order.
std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> list;
    list.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) list.push_back(entry.second);
    return list;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ids.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::getCurrentSpeakerNames() const { return speakerIds(); }

// The flag protects a record only in operations whose keep or preserve argument asks for it;
// reset(false), for one, still removes it.
void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning(
            fmt::format("Failed to mark speaker {} as permanent (speaker not found).", logValue(id)));
        return;
    }
    logger_.info(fmt::format("Marking speaker {} as permanent.", logValue(id)));
    found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning(
            fmt::format("Failed to revoke permanence from speaker {} (speaker not found).", logValue(id)));
        return;
    }
    logger_.info(fmt::format("Revoking permanence from speaker {}.", logValue(id)));
    found->second.isPermanent = false;
}

// After this, reset(true) finds nothing to keep and empties the database.
void SpeakerManager::resetPermanentFlags() {
    for (auto& entry : speakerDatabase_) entry.second.isPermanent = false;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids;
    for (const auto& [key, speaker] : speakerDatabase_)
        if (speaker.isPermanent) ids.push_back(key);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Without this check the record would absorb itself and then be erased, losing the speaker.
    if (source == destination) return;
    const auto from = speakerDatabase_.find(source);
    const auto into = speakerDatabase_.find(destination);
    if (from == speakerDatabase_.end() || into == speakerDatabase_.end()) return;
    // Only the source's flag is tested, since it is the source that disappears; a permanent
    // destination may absorb others.
    if (stopIfPermanent && from->second.isPermanent) return;
    into->second.mergeWith(from->second, mergedName);
    // Erased last, because the merge still reads the source record.
    speakerDatabase_.erase(from);
}

// Compares each record with those after it in the scan, so 4 records take 6 comparisons. Pairs may
// share ids: A, B and C close together give three pairs, and after the first merge a later pair
// can name a removed speaker, for which mergeSpeaker does nothing. Nothing is merged here.
std::vector<SpeakerManager::MergeablePair>
SpeakerManager::findMergeablePairs(std::optional<float> threshold, bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<MergeablePair> pairs;
    std::vector<std::string> keys;
    std::vector<float> squares; // of each key's main embedding
    keys.reserve(speakerDatabase_.size());
    squares.reserve(speakerDatabase_.size());
    // Both vectors are filled in the same pass, so one index finds a key and its sum of squares.
    for (const auto& entry : speakerDatabase_) {
        keys.push_back(entry.first);
        squares.push_back(sumOfSquares(entry.second.currentEmbedding));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto first = speakerDatabase_.find(keys[i]);
        if (first == speakerDatabase_.end()) {
            logger_.error(fmt::format("ID {} not found in speakerDatabase", logValue(keys[i])));
            continue;
        }
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            const auto second = speakerDatabase_.find(keys[j]);
            if (second == speakerDatabase_.end()) {
                logger_.error(fmt::format("ID {} not found in speakerDatabase", logValue(keys[j])));
                continue;
            }
            const Speaker& a = first->second;
            const Speaker& b = second->second;
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info(fmt::format("findMergeablePairs: Skipping {} and {} as both are permanent",
                                         logValue(a.id()), logValue(b.id())));
                continue;
            }
            const float distance =
                scannedDistance(a.currentEmbedding, squares[i], b.currentEmbedding, squares[j]);
            // The negated test leaves out NaN distances as well.
            if (!(distance < limit)) continue;
            // When neither speaker is permanent, the later one in the scan is merged into the
            // earlier one. With two permanent speakers, reached only if the exclusion is off, the
            // later one is the destination.
            if (b.isPermanent)
                pairs.push_back({a.id(), b.id()});
            else
                pairs.push_back({b.id(), a.id()});
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto found = speakerDatabase_.find(id);
    if (keepIfPermanent && found != speakerDatabase_.end() && found->second.isPermanent) {
        logger_.warning(fmt::format("Failed to remove speaker: {} (Speaker is permanent)", logValue(id)));
        return;
    }
    if (found == speakerDatabase_.end()) {
        logger_.warning(fmt::format("Failed to remove speaker: {} (Speaker not found)", logValue(id)));
        return;
    }
    speakerDatabase_.erase(found);
    logger_.info(fmt::format("Removing speaker: {}", logValue(id)));
}

// The loop walks a copy, so erasing from the real map cannot invalidate its iterator. The price is
// a temporary copy of the records with their histories.
void SpeakerManager::removeSpeakersInactiveSince(double cutoff, bool keepIfPermanent) {
    const std::unordered_map<std::string, Speaker> snapshot = speakerDatabase_;
    for (const auto& [key, speaker] : snapshot) {
        if (!(speaker.updatedAt < cutoff) || (keepIfPermanent && speaker.isPermanent)) continue;
        speakerDatabase_.erase(key);
        logger_.info(fmt::format("Removing speaker {} due to inactivity", logValue(key)));
    }
}

// With the clock at 1000 and 300 seconds given, the cutoff is 700: a record updated at 699 goes,
// one updated at exactly 700 stays.
void SpeakerManager::removeSpeakersInactiveFor(double seconds, bool keepIfPermanent) {
    removeSpeakersInactiveSince(managerNow() - seconds, keepIfPermanent);
}

// The predicate sees the records of a copy taken at the start, so removals made during the loop do
// not affect what it is shown.
void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate,
                                    bool keepIfPermanent) {
    const std::unordered_map<std::string, Speaker> snapshot = speakerDatabase_;
    for (const auto& [key, speaker] : snapshot) {
        if (!predicate(speaker) || (keepIfPermanent && speaker.isPermanent)) continue;
        speakerDatabase_.erase(key);
        logger_.info(fmt::format("Removing speaker {} based on predicate", logValue(key)));
    }
}

// Without a flag, permanent speakers are kept.
void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate) {
    removeSpeakers(predicate, true);
}

bool SpeakerManager::reassignSegment(const UUID& segmentId, const std::string& from, const std::string& to) {
    const auto source = speakerDatabase_.find(from);
    const auto target = speakerDatabase_.find(to);
    if (source == speakerDatabase_.end() || target == speakerDatabase_.end()) {
        logger_.warning(
            fmt::format("One or both speakers not found: from={}, to={}", logValue(from), logValue(to)));
        return false;
    }
    // Done as a move between two copies of one record, the entry would end up held twice.
    if (from == to) {
        logger_.warning(fmt::format("Segment {} not moved: source and target are both speaker {}",
                                    segmentId.uuidString(), logValue(from)));
        return false;
    }
    std::vector<RawEmbedding>& history = source->second.rawEmbeddings;
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& e) { return e.segmentId() == segmentId; });
    if (entry == history.end()) {
        logger_.warning(
            fmt::format("Segment {} not found in speaker {}", segmentId.uuidString(), logValue(from)));
        return false;
    }
    // Copied out before the erase, which shifts later entries into its place and invalidates the
    // iterator.
    RawEmbedding moved = *entry;
    history.erase(entry);
    target->second.rawEmbeddings.push_back(std::move(moved));
    logger_.info(fmt::format("Reassigned segment {} from {} to {}", segmentId.uuidString(), logValue(from),
                             logValue(to)));
    return true;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    // Returning zeros here also avoids dividing by a speaker count of zero below.
    if (speakerDatabase_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = static_cast<std::int64_t>(speakerDatabase_.size());
    double updates = 0; // no overflow whatever the counts
    for (const auto& [key, speaker] : speakerDatabase_) {
        stats.totalDuration += speaker.duration;
        updates += static_cast<double>(speaker.updateCount);
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    // Update counts of 2 and 6 have a mean of 4 and give 0.4; counts of 5 and 35 have a mean of
    // 20, and the resulting 2.0 is cut to 1.
    const float meanUpdates = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers);
    const float confidence = meanUpdates / 10.0f;
    stats.averageConfidence = std::min(confidence, 1.0f);
    logger_.info(fmt::format(
        "Global stats - Speakers: {}, Duration: {:.1f}s, Avg confidence: {:.2f}, With history: {}",
        stats.totalSpeakers, stats.totalDuration, confidence, stats.speakersWithHistory));
    return stats;
}

} // namespace murmelix
