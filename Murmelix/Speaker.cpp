/*
 * Keeps one speaker's record: a main embedding backed by a history of raw ones, with speech
 * duration, dates and an update count. Adding, removing and merging entries go through
 * recalculateMainEmbedding, which replaces the main embedding with the normalised mean of the
 * history; updateMainEmbedding then blends the new embedding in on top. The update and add paths
 * turn away embeddings that are too weak before changing anything. The JSON functions save and
 * restore the fields directly, without recomputing them.
 */
#include "Murmelix/Speaker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"
#include "Murmelix/SendableSpeaker.hpp"
#include "Murmelix/SpeakerJson.hpp"
#include "Murmelix/VDSPOperations.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dsp/Dsp.hpp"

namespace murmelix {

namespace {

double speakerNow() { return platform::dispatch::Clock::secondsSince2001(); }

// Not above the floor, or NaN: too weak to use.
bool strongEnough(const std::vector<float>& embedding) {
    // The dot product with itself is the squared length, so the floor is a squared length too:
    // (0.3, 0.4) counts as 0.25, not 0.5.
    return platform::dsp::dot(embedding, embedding) > Speaker::acceptanceFloor;
}

// Counts read from JSON may stand anywhere in the range, so a sum stops at its ends instead of
// overflowing.
std::int64_t addedCount(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

} // namespace

Speaker::Speaker(std::optional<std::string> speakerId, std::optional<std::string> speakerName,
                 const std::vector<float>& embedding, float speechDuration, std::optional<double> created,
                 std::optional<double> updated, bool permanent)
    : currentEmbedding(VDSPOperations::l2Normalize(embedding)), duration(speechDuration),
      isPermanent(permanent),
      id_(speakerId ? std::move(*speakerId) : platform::foundation::UUID().uuidString()) {
    // A given speakerId has been moved from by now, so the fallback name has to come from id_.
    name = speakerName ? std::move(*speakerName) : id_;
    // Both absent dates are the same instant.
    const double now = (!created || !updated) ? speakerNow() : 0;
    createdAt = created.value_or(now);
    updatedAt = updated.value_or(now);
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float>& embedding,
                                  const platform::foundation::UUID& segmentId, float alpha) {
    if (!strongEnough(embedding)) return;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    // This already sets currentEmbedding to the mean of a history that includes the new entry, so
    // the blend below starts from that mean and not from the value before the call.
    addRawEmbedding(RawEmbedding(segmentId, normalized, speakerNow()));
    // An embedding of another length skips the blend, yet the duration and the count below still
    // advance.
    if (!currentEmbedding.empty() && currentEmbedding.size() == normalized.size()) {
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
        }
        // A blend of two different unit vectors is shorter than 1: with alpha 0.5, (1, 0) and (0,
        // 1) give (0.5, 0.5), of length 0.71, which is brought back to (0.71, 0.71).
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    duration += segmentDuration;
    updatedAt = speakerNow();
    updateCount = addedCount(updateCount, 1);
}

void Speaker::addRawEmbedding(RawEmbedding entry) {
    if (!strongEnough(entry.embedding())) return;
    // Makes room before appending, so a history within its capacity does not outgrow it.
    if (rawEmbeddings.size() >= historyCapacity) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(std::move(entry));
    recalculateMainEmbedding();
}

// Removes only the first entry with this segment id; without one nothing changes. Taking out the
// last remaining entry leaves the main embedding as it was, since there is no history to recompute
// it from.
std::optional<RawEmbedding> Speaker::removeRawEmbedding(const platform::foundation::UUID& segmentId) {
    const auto found =
        std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                     [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = std::move(*found);
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty() || rawEmbeddings.front().embedding().empty()) return;
    const std::size_t length = rawEmbeddings.front().embedding().size();
    std::vector<float> sum(length, 0.0f);
    std::size_t added = 0;
    for (const RawEmbedding& entry : rawEmbeddings) {
        // The first entry sets the length, and entries of a different length are left out. The
        // first matches itself, so added is at least 1 and the division below is defined.
        if (entry.embedding().size() != length) continue;
        platform::dsp::add(sum, entry.embedding(), sum);
        ++added;
    }
    platform::dsp::scale(sum, 1.0f / static_cast<float>(added), sum);
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = speakerNow();
}

// Takes in the other's history, duration and count, while id, creation date and permanence stay
// this speaker's own. Update counts of 3 and 2 become 5.
void Speaker::mergeWith(const Speaker& other, std::optional<std::string> keepName) {
    std::vector<RawEmbedding> joined = rawEmbeddings;
    joined.insert(joined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (joined.size() > historyCapacity) {
        // Newest first; a NaN timestamp counts as the oldest so the order stays a strict one.
        const auto key = [](const RawEmbedding& entry) {
            return std::isnan(entry.timestamp()) ? -std::numeric_limits<double>::infinity()
                                                 : entry.timestamp();
        };
        // Stable, so among equal timestamps this speaker's entries stay ahead of the other's and
        // are the last of them to be cut.
        std::stable_sort(joined.begin(), joined.end(),
                         [&](const RawEmbedding& a, const RawEmbedding& b) { return key(a) > key(b); });
        joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(historyCapacity), joined.end());
    }
    rawEmbeddings = std::move(joined);
    duration += other.duration;
    if (keepName) name = std::move(*keepName);
    recalculateMainEmbedding();
    // Set here as well, since the recalculation returns early when the joined history is empty.
    updatedAt = speakerNow();
    updateCount = addedCount(updateCount, other.updateCount);
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

// Defined here so the snapshot's file needs nothing of the record.
SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(integerId(speaker.id()), speaker.name, speaker.duration, speaker.currentEmbedding,
                      speaker.createdAt, speaker.updatedAt) {}

namespace {

template <class Json> void writeSpeaker(Json& json, const Speaker& speaker) {
    using namespace JsonCoding;
    // Built apart and moved into json at the end, so an exception on the way leaves the caller's
    // value as it was.
    Json out = Json::object();
    out["id"] = speaker.id();
    out["name"] = speaker.name;
    speaker_json::writeFloats(out, "currentEmbedding", speaker.currentEmbedding);
    writeFloat(out, "duration", speaker.duration);
    writeDouble(out, "createdAt", speaker.createdAt);
    writeDouble(out, "updatedAt", speaker.updatedAt);
    out["updateCount"] = speaker.updateCount;
    Json history = Json::array();
    for (const RawEmbedding& entry : speaker.rawEmbeddings) history.push_back(entry);
    out["rawEmbeddings"] = std::move(history);
    out["isPermanent"] = speaker.isPermanent;
    json = std::move(out);
}

template <class Json> Speaker readSpeaker(const Json& json) {
    using namespace JsonCoding;
    std::string id = requiredString(json, "id");
    std::string name = requiredString(json, "name");
    std::vector<float> embedding = speaker_json::readFloats(json, "currentEmbedding");
    const float duration = requiredFloat(json, "duration");
    const double createdAt = requiredDouble(json, "createdAt");
    const double updatedAt = requiredDouble(json, "updatedAt");
    const std::int64_t updateCount = requiredInt64(json, "updateCount");
    const Json& history = requiredField(json, "rawEmbeddings");
    if (!history.is_array()) wrongType(history, "rawEmbeddings", "an array of objects");
    std::vector<RawEmbedding> entries;
    entries.reserve(history.size());
    for (const Json& element : history) entries.push_back(RawEmbedding::fromJson(element));
    const bool isPermanent = speaker_json::requiredBool(json, "isPermanent");

    // The embedding is passed empty because the constructor would normalise it; both dates are
    // given, so the clock is not read.
    Speaker speaker(std::move(id), std::move(name), {}, duration, createdAt, updatedAt, isPermanent);
    // As stored: not normalised again.
    speaker.currentEmbedding = std::move(embedding);
    speaker.updateCount = updateCount;
    // Assigned directly and not through addRawEmbedding, which would drop weak entries, hold the
    // history to its capacity and overwrite the stored main embedding and updatedAt.
    speaker.rawEmbeddings = std::move(entries);
    return speaker;
}

} // namespace

Speaker Speaker::fromJson(const nlohmann::json& json) { return readSpeaker(json); }
Speaker Speaker::fromJson(const nlohmann::ordered_json& json) { return readSpeaker(json); }

void to_json(nlohmann::json& json, const Speaker& speaker) { writeSpeaker(json, speaker); }
void to_json(nlohmann::ordered_json& json, const Speaker& speaker) { writeSpeaker(json, speaker); }

} // namespace murmelix
