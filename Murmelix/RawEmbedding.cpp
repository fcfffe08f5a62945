/*
 * Builds embedding history entries and converts them to and from JSON. New entries are normalised
 * on construction, while entries read back go through stored(), which leaves their numbers alone.
 * One writer and one reader template serve both the plain and the ordered JSON type.
 */
#include "Murmelix/RawEmbedding.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"
#include "Murmelix/SpeakerJson.hpp"
#include "Murmelix/VDSPOperations.hpp"

namespace murmelix {

RawEmbedding::RawEmbedding(platform::foundation::UUID segmentId, const std::vector<float>& embedding,
                           double timestamp)
    : segmentId_(segmentId), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

// The AsStored tag selects this constructor over the normalising one; scaling a stored vector
// again could shift its last bits through rounding.
RawEmbedding::RawEmbedding(AsStored, platform::foundation::UUID segmentId, std::vector<float> embedding,
                           double timestamp)
    : segmentId_(segmentId), embedding_(std::move(embedding)), timestamp_(timestamp) {}

RawEmbedding RawEmbedding::stored(platform::foundation::UUID segmentId, std::vector<float> embedding,
                                  double timestamp) {
    return RawEmbedding(AsStored{}, segmentId, std::move(embedding), timestamp);
}

namespace {

template <class Json> void writeRawEmbedding(Json& json, const RawEmbedding& entry) {
    // Filled apart and moved into place last, so a write that throws on a value that is not finite
    // leaves the caller's JSON as it was.
    Json out = Json::object();
    out["segmentId"] = entry.segmentId().uuidString();
    speaker_json::writeFloats(out, "embedding", entry.embedding());
    JsonCoding::writeDouble(out, "timestamp", entry.timestamp());
    json = std::move(out);
}

template <class Json> RawEmbedding readRawEmbedding(const Json& json) {
    const std::string text = JsonCoding::requiredString(json, "segmentId");
    const auto segmentId = platform::foundation::UUID::fromString(text);
    // A string that is no UUID is reported with the library's type error, id 302, so callers catch
    // it like a value of the wrong type.
    if (!segmentId) {
        throw nlohmann::json::type_error::create(
            302, fmt::format("'segmentId' must be a UUID string, but is \"{}\"", text), &json);
    }
    std::vector<float> embedding = speaker_json::readFloats(json, "embedding");
    const double timestamp = JsonCoding::requiredDouble(json, "timestamp");
    return RawEmbedding::stored(*segmentId, std::move(embedding), timestamp);
}

} // namespace

RawEmbedding RawEmbedding::fromJson(const nlohmann::json& json) { return readRawEmbedding(json); }
RawEmbedding RawEmbedding::fromJson(const nlohmann::ordered_json& json) { return readRawEmbedding(json); }

void to_json(nlohmann::json& json, const RawEmbedding& entry) { writeRawEmbedding(json, entry); }
void to_json(nlohmann::ordered_json& json, const RawEmbedding& entry) { writeRawEmbedding(json, entry); }

} // namespace murmelix
