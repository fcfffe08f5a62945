#pragma once
// The in-memory speaker database of streaming diarization: speaker records keyed by id, the
// assignment of a segment's 256-value embedding to the closest known speaker (or a new numbered
// one), look-ups, whole-record upserts, bulk loading of known speakers, and maintenance
// (permanence, merging, pruning, moving a segment, statistics). A plain value without a lock:
// copies evolve independently and the caller serialises access. Nothing throws: refused requests
// log through the "SpeakerManager" logger and change nothing.
//
// Numbered ids: an id that is a decimal signed 64-bit integer ("+12", "-3"; not " 7", "7a", "+",
// "") counts towards the counters; `nextSpeakerId` stays `highestSpeakerId` + 1, so the next
// created speaker names no stored record. At the top of the range both counters stop at the
// largest value and assignment founds no further speaker ("Speaker ids exhausted").
//
// `assignSpeaker` ignores its `confidence` and `newName` arguments: a created speaker is always
// "Speaker <n>"; other names come from `upsertSpeaker` or the record's own `name`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/RawEmbedding.hpp"
#include "Murmelix/Speaker.hpp"
#include "platform/foundation/UUID.hpp"

namespace murmelix {

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

class SpeakerManager {
  public:
    // The only embedding length that assignment and bulk loading take.
    static constexpr std::size_t embeddingSize = 256;
    // The weight of the old main embedding when a close match refines it.
    static constexpr float refinementAlpha = 0.9f;

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    // Largest cosine distance (exclusive) at which assignment attributes speech to a speaker.
    float speakerThreshold;
    // Distance below which an attributed embedding also refines the speaker's main embedding.
    float embeddingThreshold;
    // Shortest speech, in seconds, that founds a new speaker.
    float minSpeechDuration;
    // Kept for the caller; no operation consults it.
    float minEmbeddingUpdateDuration;

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance;
    };
    struct MatchingSpeaker {
        std::string id;
        float distance;
    };
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        friend bool operator==(const MergeablePair&, const MergeablePair&) = default;
    };
    struct GlobalSpeakerStats {
        std::int64_t totalSpeakers = 0;
        float totalDuration = 0;
        float averageConfidence = 0; // mean update count / 10, at most 1
        std::int64_t speakersWithHistory = 0;
    };

    // The embedding, made unit length, goes to the closest speaker when strictly nearer than the
    // threshold (the argument, else `speakerThreshold`), refining its main embedding below
    // `embeddingThreshold`; otherwise speech of at least `minSpeechDuration` founds speaker "<n>"
    // named "Speaker <n>". The record as stored afterwards, or none (a length other than 256, too
    // short, ids exhausted).
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = {},
                                         const std::optional<std::string>& newName = {});

    // Look-ups, inclusive of the threshold, on the embedding as given.
    SpeakerMatch findSpeaker(const std::vector<float>& embedding,
                             std::optional<float> speakerThreshold = {}) const;
    // Nearest first; equal distances in scan order.
    std::vector<MatchingSpeaker> findMatchingSpeakers(const std::vector<float>& embedding,
                                                      std::optional<float> speakerThreshold = {}) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;

    // An existing record takes the given fields (the embedding as given) but keeps its id,
    // `createdAt` and, once set, its permanence; a new one is built with its embedding normalised,
    // no name meaning the id, and no date meaning now.
    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                       std::optional<double> createdAt, std::optional<double> updatedAt, bool isPermanent);
    // Loads records as given (skipping those whose embedding is not 256 long); an id already stored
    // is skipped, overwritten or merged by the mode, a permanent one left alone when
    // `preserveIfPermanent`. The reset mode first resets with that flag.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void reset(bool keepIfPermanent);

    bool hasSpeaker(const std::string& id) const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;
    const std::unordered_map<std::string, Speaker>& getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::size_t speakerCount() const { return speakerDatabase_.size(); }
    // Sorted as text ("10" before "2").
    std::vector<std::string> speakerIds() const;
    // The ids, not the names.
    std::vector<std::string> getCurrentSpeakerNames() const;
    std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
    std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

    // Maintenance.
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();
    std::vector<std::string> permanentSpeakerIds() const;
    // The destination absorbs the source, which is removed; silently nothing for one id twice, an
    // unknown id, or a permanent source while `stopIfPermanent`.
    void mergeSpeaker(const std::string& source, const std::string& destination,
                      const std::optional<std::string>& mergedName = {}, bool stopIfPermanent = true);
    // Pairs strictly closer than the threshold, each unordered pair once in scan order; a
    // permanent partner is the destination.
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = {},
                                                  bool excludeIfBothPermanent = true) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    // Removes the records last updated strictly before the cutoff (seconds since 2001).
    void removeSpeakersInactiveSince(double cutoff, bool keepIfPermanent = true);
    // The same with the cutoff that many seconds before now.
    void removeSpeakersInactiveFor(double seconds, bool keepIfPermanent = true);
    // The predicate is asked about every record, permanent ones too.
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate);
    // Moves the source's first history entry of the segment to the end of the target's history,
    // recalculating nothing; false (with a warning) when either speaker or the segment is missing,
    // or when source and target are one speaker.
    bool reassignSegment(const platform::foundation::UUID& segmentId, const std::string& from,
                         const std::string& to);
    GlobalSpeakerStats getGlobalSpeakerStats() const;

  private:
    SpeakerMatch closestSpeaker(const std::vector<float>& embedding) const;
    void updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                               float distance);

    AppLogger logger_{"SpeakerManager"};
    std::unordered_map<std::string, Speaker> speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

} // namespace murmelix
