#pragma once
// Stateless helpers for speaker embeddings: cosine distance, a quality check, the normalised
// moving average, averaging, the nearest known speaker, the rule that assigns a segment to a
// speaker (and whether it updates that speaker), validated creation of a record, and copying
// forms of the record's history operations. Nothing here throws or changes its arguments: bad input
// gives an absent result, false, +inf or a failure, with a line in the "SpeakerUtilities" log.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "Murmelix/RawEmbedding.hpp"
#include "Murmelix/Speaker.hpp"
#include "platform/foundation/UUID.hpp"

namespace murmelix {

struct SpeakerUtilities {
    // Every check of an embedding here asks for a magnitude above this.
    static constexpr float minimumEmbeddingMagnitude = 0.1f;
    // Below this distance a segment is assigned whatever its duration.
    static constexpr float veryHighConfidenceDistance = 0.2f;
    // Sums of squares this close to 1 count as unit length, so the division is skipped.
    static constexpr float unitLengthTolerance = 0.001f;
    // The history capacity `updateSpeakerWithSegment` keeps.
    static constexpr std::int64_t segmentHistoryCapacity = 50;

    struct AssignmentConfig {
        // A segment may join a speaker only at a distance below this.
        float maxDistanceForAssignment;
        // The speaker's embedding may be updated only at a distance at or below this.
        float maxDistanceForUpdate;
        // Seconds of speech needed to create or to update a speaker.
        float minSpeakerDuration;
        // Seconds a segment needs to be assigned by distance.
        float minSegmentDuration;

        static const AssignmentConfig macOS;
        static const AssignmentConfig iOS;
    };

    struct AssignmentDecision {
        bool shouldAssign = false;
        bool shouldUpdate = false;
        float confidence = 0; // 1 − distance
        std::string reason;
    };

    struct SpeakerCreationParams {
        std::string id;
        std::string name;
        float duration = 0;
        std::vector<float> embedding;
        double createdAt = 0;
        double updatedAt = 0;

        // No name: "Speaker <id>".
        SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                              std::vector<float> embedding, double createdAt, double updatedAt);
    };

    struct SpeakerCreationFailure {
        std::string reason;
    };
    // Either the parameters of a valid record or why there is none.
    using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

    struct SpeakerUpdateResult {
        std::optional<std::vector<float>> updatedMainEmbedding;
        std::vector<RawEmbedding> updatedRawEmbeddings;
        float updatedDuration = 0;
        bool shouldRecalculate = false;
    };

    struct ClosestSpeaker {
        std::optional<Speaker> speaker;
        float distance;
    };
    struct HistoryAppend {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate = false;
    };
    struct HistoryRemoval {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate = false;
    };
    struct MergedSpeakers {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration = 0;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    // 1 − cosine similarity, 0 to 2; +inf for empty or mismatched lengths and for a zero vector.
    static float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
    // Not empty, magnitude above the minimum, every value finite.
    static bool validateEmbedding(const std::vector<float>& embedding,
                                  float minMagnitude = minimumEmbeddingMagnitude);
    // The normalised alpha × current + (1 − alpha) × new, both normalised first; none when the
    // lengths differ, `current` is empty or `new` fails the check.
    static std::optional<std::vector<float>>
    updateEmbedding(const std::vector<float>& current, const std::vector<float>& newEmbedding, float alpha);
    // The normalised mean of the embeddings as long as the first; none for no embeddings or an
    // empty first one.
    static std::optional<std::vector<float>>
    averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
    // The first candidate at the smallest distance (a candidate at +inf or NaN is never taken).
    static ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding,
                                             const std::vector<Speaker>& candidates);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                                  const AssignmentConfig& config);
    // Dates are the current time; the embedding is normalised.
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id,
                                                         const std::optional<std::string>& name,
                                                         float duration, const std::vector<float>& embedding,
                                                         const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                float duration, const std::vector<float>& embedding,
                                                const AssignmentConfig& config);
    // A copy of the history with the normalised entry appended, the first evicted when the copy
    // holds `maxCapacity` or more; recalculation is due from three entries on.
    static std::optional<HistoryAppend> addRawEmbedding(const std::vector<RawEmbedding>& history,
                                                        const platform::foundation::UUID& segmentId,
                                                        const std::vector<float>& embedding, double timestamp,
                                                        std::int64_t maxCapacity);
    static HistoryRemoval removeRawEmbedding(const std::vector<RawEmbedding>& history,
                                             const platform::foundation::UUID& segmentId);
    // None for a segment shorter than the minimum (silently) or an embedding that fails the check;
    // a main embedding that cannot be updated comes back absent in the result.
    static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
        const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
        float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding,
        const platform::foundation::UUID& segmentId, float alpha, float minSegmentDuration);
    // The joined histories, cut to the newest `maxCapacity` (newest first, ties in joined order)
    // when longer; a negative capacity keeps nothing.
    static MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                        const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                        std::int64_t maxCapacity);

    static const AppLogger& logger();
};

} // namespace murmelix
