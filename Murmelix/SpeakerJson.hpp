/*
 * Turns float vectors and booleans into JSON fields and back, throwing on bad data instead of
 * storing or converting it. The templates work for plain and ordered JSON alike.
 */
#pragma once
// Embedding arrays and flags of the speaker records' JSON forms, read and written as strictly as
// the other keyed fields (JsonCoding).

#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix::speaker_json {

template <class Json> void writeFloats(Json& object, const char* key, const std::vector<float>& values) {
    Json array = Json::array();
    for (const float value : values) {
        // nlohmann would write NaN or infinity as null, which the number array could not give
        // back.
        if (!std::isfinite(value)) {
            throw nlohmann::json::out_of_range::create(
                406, fmt::format("'{}' holds a value that is not a finite number: {}", key, value), &object);
        }
        array.push_back(JsonCoding::shortestDouble(value));
    }
    // Assigned last, so a refused value leaves the object without a half-filled array.
    object[key] = std::move(array);
}

template <class Json> std::vector<float> readFloats(const Json& object, const char* key) {
    const Json& array = JsonCoding::requiredField(object, key);
    // Iterating a JSON object would visit its values, so the type is settled before the loop.
    if (!array.is_array()) JsonCoding::wrongType(array, key, "an array of numbers");
    std::vector<float> values;
    values.reserve(array.size());
    for (const auto& element : array) values.push_back(JsonCoding::readFloat(element, key));
    return values;
}

template <class Json> bool requiredBool(const Json& object, const char* key) {
    const Json& value = JsonCoding::requiredField(object, key);
    if (!value.is_boolean()) JsonCoding::wrongType(value, key, "a boolean");
    return value.template get<bool>();
}

} // namespace murmelix::speaker_json
