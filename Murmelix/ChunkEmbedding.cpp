/*
 * Converts a ChunkEmbedding to and from JSON for both nlohmann::json and nlohmann::ordered_json.
 * The public overloads forward to one writer template and one reader template, so both JSON types
 * get the same keys and checks. Each direction fills a local value first and moves it into the
 * caller's object at the end, so an exception leaves the destination as it was.
 */
#include "Murmelix/ChunkEmbedding.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

namespace {

template <class Json, class Value>
void writeChunkNumbers(Json& object, const char* key, const std::vector<Value>& values) {
    Json array = Json::array();
    for (const Value value : values) {
        // Checked here because the library prints NaN and infinities as null, which would not read
        // back as a number. The array is attached only after the loop, so a refused value leaves
        // the object without this key.
        if (!std::isfinite(value)) {
            throw nlohmann::json::out_of_range::create(
                406, fmt::format("'{}' holds a value that is not a finite number: {}", key, value), &object);
        }
        // Pushing a float directly would widen it to double, and 0.1f would be stored as
        // 0.10000000149011612.
        if constexpr (std::is_same_v<Value, float>) {
            array.push_back(JsonCoding::shortestDouble(value));
        } else {
            array.push_back(value);
        }
    }
    object[key] = std::move(array);
}

// Value comes first so that callers name it alone and Json is deduced. An empty array gives an
// empty vector.
template <class Value, class Json> std::vector<Value> readChunkNumbers(const Json& object, const char* key) {
    const Json& array = JsonCoding::requiredField(object, key);
    if (!array.is_array()) JsonCoding::wrongType(array, key, "an array of numbers");
    std::vector<Value> values;
    values.reserve(array.size());
    for (const auto& element : array) {
        if constexpr (std::is_same_v<Value, float>) {
            values.push_back(JsonCoding::readFloat(element, key));
        } else {
            values.push_back(JsonCoding::readDouble(element, key));
        }
    }
    return values;
}

template <class Json> void writeChunkEmbedding(Json& json, const ChunkEmbedding& embedding) {
    using namespace JsonCoding;
    // The order of the assignments below is the key order of ordered_json output, so moving one
    // changes the text written.
    Json out = Json::object();
    out["speakerId"] = embedding.speakerId;
    out["chunkIndex"] = embedding.chunkIndex;
    out["speakerIndex"] = embedding.speakerIndex;
    writeDouble(out, "startTimeSeconds", embedding.startTimeSeconds);
    writeDouble(out, "endTimeSeconds", embedding.endTimeSeconds);
    writeChunkNumbers(out, "embedding256", embedding.embedding256);
    writeChunkNumbers(out, "rho128", embedding.rho128);
    json = std::move(out);
}

template <class Json> void readChunkEmbedding(const Json& json, ChunkEmbedding& embedding) {
    using namespace JsonCoding;
    ChunkEmbedding read;
    read.speakerId = requiredString(json, "speakerId");
    read.chunkIndex = requiredInt64(json, "chunkIndex");
    read.speakerIndex = requiredInt64(json, "speakerIndex");
    read.startTimeSeconds = requiredDouble(json, "startTimeSeconds");
    read.endTimeSeconds = requiredDouble(json, "endTimeSeconds");
    read.embedding256 = readChunkNumbers<float>(json, "embedding256");
    read.rho128 = readChunkNumbers<double>(json, "rho128");
    embedding = std::move(read);
}

} // namespace

void to_json(nlohmann::json& json, const ChunkEmbedding& embedding) { writeChunkEmbedding(json, embedding); }
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding) {
    writeChunkEmbedding(json, embedding);
}
void from_json(const nlohmann::json& json, ChunkEmbedding& embedding) { readChunkEmbedding(json, embedding); }
void from_json(const nlohmann::ordered_json& json, ChunkEmbedding& embedding) {
    readChunkEmbedding(json, embedding);
}

} // namespace murmelix
