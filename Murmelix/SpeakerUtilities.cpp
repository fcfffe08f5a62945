/*
 * Scores, checks and blends speaker embeddings, and works out new speaker records and histories as
 * values for the caller to store. Creating a speaker and appending to a history both go through
 * validateEmbedding before the vector is normalised. updateSpeakerWithSegment chains that check,
 * addRawEmbedding and updateEmbedding; createSpeaker unwraps what validateSpeakerCreation built;
 * mergeSpeakers passes the entries it keeps to averageEmbeddings. findClosestSpeaker yields a
 * distance of the kind shouldAssignSpeaker takes, and the caller carries it from one to the other.
 */
#include "Murmelix/SpeakerUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "Murmelix/StringUtils.hpp"
#include "Murmelix/VDSPOperations.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dsp/Dsp.hpp"

namespace murmelix {

// The values are positional, in the order the fields are declared, so reordering the fields would
// change their meaning without an error. The two sets differ only in the assignment limit: a
// two-second segment at distance 0.6 is assigned under macOS (below 0.65) and refused under iOS
// (not below 0.55).
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};

SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string speakerId,
                                                               std::optional<std::string> speakerName,
                                                               float speechDuration,
                                                               std::vector<float> values, double created,
                                                               double updated)
    : id(std::move(speakerId)), duration(speechDuration), embedding(std::move(values)), createdAt(created),
      updatedAt(updated) {
    // Reads the member id, which is already initialised, because the parameter speakerId has been
    // moved from by now. A name that is present but empty is kept as it is.
    name = speakerName ? std::move(*speakerName) : "Speaker " + id;
}

const AppLogger& SpeakerUtilities::logger() {
    // A struct local to this function gives the context a type that no other code can ask for by
    // name. The returned reference points into that object, so it is good only as long as the
    // object lives.
    struct Logger {
        AppLogger logger{"SpeakerUtilities"};
    };
    return platform::ProcessContext::current().get<Logger>().logger;
}

namespace {

constexpr float infiniteDistance = std::numeric_limits<float>::infinity();

} // namespace

float SpeakerUtilities::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) {
        logger().error(fmt::format("Invalid embeddings: a.count={}, b.count={}", a.size(), b.size()));
        return infiniteDistance;
    }
    const float dot = platform::dsp::dot(a, b);
    const float squaresA = platform::dsp::dot(a, a);
    const float squaresB = platform::dsp::dot(b, b);
    // The negated comparisons also catch a NaN sum, which a plain test for zero would let through
    // to the division.
    if (!(squaresA > 0) || !(squaresB > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return infiniteDistance;
    }
    // Both vectors must be near unit length. Sums of 1.0005 and 0.9995 use the dot product as it
    // stands, while 1.0005 and 4 take the division by both lengths.
    const bool unitLength =
        std::abs(squaresA - 1) <= unitLengthTolerance && std::abs(squaresB - 1) <= unitLengthTolerance;
    const float similarity = unitLength ? dot : dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
    // Rounding can push the similarity slightly outside -1 to 1, so both ends are clamped and the
    // distance stays within 0 to 2. A NaN similarity, as from infinite values, fails this test,
    // comes through std::min as NaN and is returned.
    if (similarity <= -1) return 2.0f;
    return 1 - std::min(similarity, 1.0f);
}

bool SpeakerUtilities::validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(platform::dsp::dot(embedding, embedding));
    // A NaN element makes the magnitude NaN, which fails this negated test and is reported as low
    // magnitude. An infinite element gives an infinite magnitude and passes here, so the check of
    // each value below is still needed to reject it.
    if (!(magnitude > minMagnitude)) {
        logger().warning(fmt::format("Low magnitude embedding: {}", StringUtils::shortestFloat(magnitude)));
        return false;
    }
    if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& newEmbedding,
                                                                    float alpha) {
    // The current embedding is checked only for being non-empty and of equal length; the quality
    // check applies to the new one.
    if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const std::vector<float> old = VDSPOperations::l2Normalize(current);
    const std::vector<float> added = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(old.size());
    // Alpha is the weight of the old direction. With alpha 0.9, old [1, 0] and added [0, 1] blend
    // to [0.9, 0.1], whose length is about 0.906, so the last normalisation gives about [0.994,
    // 0.110].
    for (std::size_t i = 0; i < old.size(); ++i) blended[i] = alpha * old[i] + (1 - alpha) * added[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<std::vector<float>>
SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t length = embeddings.front().size();
    std::vector<float> sum(length, 0.0f);
    std::size_t counted = 0;
    for (const auto& embedding : embeddings) {
        // Embeddings of another length are left out of both the sum and the count: lengths 3, 3
        // and 2 are divided by 2. The first always matches its own length, so the count is at
        // least 1 and the division below never meets zero. Inputs are summed as given, so a longer
        // vector pulls the mean harder.
        if (embedding.size() != length) continue;
        platform::dsp::add(sum, embedding, sum);
        ++counted;
    }
    platform::dsp::scale(sum, 1.0f / static_cast<float>(counted), sum);
    return VDSPOperations::l2Normalize(sum);
}

SpeakerUtilities::ClosestSpeaker
SpeakerUtilities::findClosestSpeaker(const std::vector<float>& embedding,
                                     const std::vector<Speaker>& candidates) {
    const Speaker* best = nullptr;
    float bestDistance = infiniteDistance;
    for (const Speaker& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        // The strict comparison keeps the earlier candidate on a tie. With no usable candidate the
        // result has no speaker and a distance of +inf, which shouldAssignSpeaker refuses.
        if (distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    return {best ? std::optional<Speaker>(*best) : std::nullopt, bestDistance};
}

SpeakerUtilities::AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                                           const AssignmentConfig& config) {
    // Not clamped: a distance of 1.4 gives -0.4, and +inf gives -inf.
    const float confidence = 1 - distance;
    // Tested first, so a very close match skips both the configured distance limit and the minimum
    // segment length. At distance 0.1, half a second of speech is assigned but does not update the
    // speaker, as it is under 4 seconds.
    if (distance < veryHighConfidenceDistance) {
        return {true, !(duration < config.minSpeakerDuration), confidence, "Very high confidence match"};
    }
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        // Joining a speaker is easier than changing it. Under iOS, distance 0.5 with 5 seconds is
        // assigned without an update because 0.5 exceeds 0.45; distance 0.3 with 2 seconds is too,
        // because 2 is under 4.
        const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
        return {true, update, confidence, "Sufficient confidence and duration"};
    }
    // A distance within the limit can only get here by failing the duration test, so the distance
    // alone picks the reason. A NaN distance fails every comparison and ends as too far.
    return {false, false, confidence,
            distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

SpeakerUtilities::SpeakerCreationResult
SpeakerUtilities::validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                          float duration, const std::vector<float>& embedding,
                                          const AssignmentConfig& config) {
    // A duration equal to the minimum passes; the negated form makes a NaN duration fail.
    if (!(config.minSpeakerDuration <= duration)) {
        return SpeakerCreationFailure{fmt::format("Duration {} < minimum {}",
                                                  StringUtils::shortestFloat(duration),
                                                  StringUtils::shortestFloat(config.minSpeakerDuration))};
    }
    if (!validateEmbedding(embedding))
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    // One reading of the clock serves both dates, so a new record starts with equal creation and
    // update times.
    const double now = platform::dispatch::Clock::secondsSince2001();
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id,
                                                       const std::optional<std::string>& name, float duration,
                                                       const std::vector<float>& embedding,
                                                       const AssignmentConfig& config) {
    SpeakerCreationResult result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error(fmt::format("Failed to create speaker: {}", failure->reason));
        return std::nullopt;
    }
    // The failure case has returned above, so the variant holds the parameters here and std::get
    // does not throw.
    auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(std::move(params.id), std::move(params.name), params.embedding, params.duration,
                   params.createdAt, params.updatedAt, false);
}

std::optional<SpeakerUtilities::HistoryAppend> SpeakerUtilities::addRawEmbedding(
    const std::vector<RawEmbedding>& history, const platform::foundation::UUID& segmentId,
    const std::vector<float>& embedding, double timestamp, std::int64_t maxCapacity) {
    if (!validateEmbedding(embedding)) {
        logger().warning(fmt::format("Invalid embedding for segment {}", segmentId.uuidString()));
        return std::nullopt;
    }
    RawEmbedding entry(segmentId, VDSPOperations::l2Normalize(embedding), timestamp);
    HistoryAppend result{history, false};
    // An empty copy has nothing to evict, whatever the capacity.
    if (!result.updated.empty() && static_cast<std::int64_t>(result.updated.size()) >= maxCapacity) {
        result.updated.erase(result.updated.begin());
    }
    // Counted after the eviction and before the append, so two remaining entries plus the new one
    // set the flag. Moving this below the push would set it one entry sooner.
    result.shouldRecalculate = result.updated.size() > 1;
    result.updated.push_back(std::move(entry));
    return result;
}

SpeakerUtilities::HistoryRemoval
SpeakerUtilities::removeRawEmbedding(const std::vector<RawEmbedding>& history,
                                     const platform::foundation::UUID& segmentId) {
    HistoryRemoval result{history, std::nullopt, false};
    const auto found =
        std::find_if(result.updated.begin(), result.updated.end(),
                     [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
    if (found == result.updated.end()) return result;
    // The entry must be moved out before the erase, which shifts later entries into its place and
    // invalidates the iterator. Only the first entry with this id is removed.
    result.removed = std::move(*found);
    result.updated.erase(found);
    result.shouldRecalculate = !result.updated.empty();
    return result;
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, const std::vector<float>& segmentEmbedding,
    const platform::foundation::UUID& segmentId, float alpha, float minSegmentDuration) {
    if (segmentDuration < minSegmentDuration) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding)) {
        logger().warning(fmt::format("Invalid embedding for segment {}", segmentId.uuidString()));
        return std::nullopt;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    // Appending runs the quality check again, now on the normalised vector, and stamps the entry
    // with the current time.
    auto appended = addRawEmbedding(currentRawEmbeddings, segmentId, normalized,
                                    platform::dispatch::Clock::secondsSince2001(), segmentHistoryCapacity);
    if (!appended) return std::nullopt;
    SpeakerUpdateResult result;
    // An empty main embedding, or one of another length, leaves this field absent while the
    // history and the duration below still advance. The caller has to test it before replacing the
    // stored embedding.
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalized, alpha);
    result.updatedRawEmbeddings = std::move(appended->updated);
    result.updatedDuration = currentDuration + segmentDuration;
    result.shouldRecalculate = appended->shouldRecalculate;
    return result;
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration,
                                                                 std::int64_t maxCapacity) {
    MergedSpeakers result;
    result.mergedRaw = speaker1Raw;
    result.mergedRaw.insert(result.mergedRaw.end(), speaker2Raw.begin(), speaker2Raw.end());
    // Clamped before the cast, since -1 as an unsigned size would be huge and keep everything.
    const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(maxCapacity, 0));
    if (result.mergedRaw.size() > capacity) {
        // Newest first; a NaN timestamp counts as the oldest so the order stays a strict one.
        const auto key = [](const RawEmbedding& entry) {
            return std::isnan(entry.timestamp()) ? -std::numeric_limits<double>::infinity()
                                                 : entry.timestamp();
        };
        // Sorting happens only when something must be cut; otherwise the joined order stays. With
        // times 10, 30 and 20, 30 at capacity 2, the order becomes 30, 30, 20, 10 and both entries
        // at 30 stay, the first speaker's ahead.
        std::stable_sort(result.mergedRaw.begin(), result.mergedRaw.end(),
                         [&](const RawEmbedding& a, const RawEmbedding& b) { return key(a) > key(b); });
        result.mergedRaw.erase(result.mergedRaw.begin() + static_cast<std::ptrdiff_t>(capacity),
                               result.mergedRaw.end());
    }
    if (!result.mergedRaw.empty()) {
        std::vector<std::vector<float>> embeddings;
        embeddings.reserve(result.mergedRaw.size());
        for (const RawEmbedding& entry : result.mergedRaw) embeddings.push_back(entry.embedding());
        // Averages only the entries kept, without weighting by duration. The first kept entry sets
        // the length that counts, so after a cut that is the newest one.
        result.newMainEmbedding = averageEmbeddings(embeddings);
    }
    // The full speech of both speakers counts, even when entries were cut.
    result.mergedDuration = speaker1Duration + speaker2Duration;
    return result;
}

} // namespace murmelix
