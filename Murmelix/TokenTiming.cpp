/*
 * Converts token timings to and from JSON, with one template per direction serving both the plain
 * and the ordered JSON type.
 */
#include "Murmelix/TokenTiming.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

namespace {

template <class Json> void writeTokenTiming(Json& json, const TokenTiming& timing) {
    using namespace JsonCoding;
    // Filled in a local and moved out last, so a write that throws on a non-finite number leaves
    // the caller's JSON as it was. The assignments set the key order of ordered_json; plain json
    // sorts its keys by name.
    Json out = Json::object();
    out["token"] = timing.token;
    out["tokenId"] = timing.tokenId;
    writeDouble(out, "startTime", timing.startTime);
    writeDouble(out, "endTime", timing.endTime);
    writeFloat(out, "confidence", timing.confidence);
    json = std::move(out);
}

template <class Json> void readTokenTiming(const Json& json, TokenTiming& timing) {
    using namespace JsonCoding;
    // Read into a local first, so a missing key or a wrong type leaves the caller's timing
    // unchanged.
    TokenTiming read;
    read.token = requiredString(json, "token");
    read.tokenId = requiredInt64(json, "tokenId");
    read.startTime = requiredDouble(json, "startTime");
    read.endTime = requiredDouble(json, "endTime");
    read.confidence = requiredFloat(json, "confidence");
    timing = std::move(read);
}

} // namespace

void to_json(nlohmann::json& json, const TokenTiming& timing) { writeTokenTiming(json, timing); }
void to_json(nlohmann::ordered_json& json, const TokenTiming& timing) { writeTokenTiming(json, timing); }
void from_json(const nlohmann::json& json, TokenTiming& timing) { readTokenTiming(json, timing); }
void from_json(const nlohmann::ordered_json& json, TokenTiming& timing) { readTokenTiming(json, timing); }

} // namespace murmelix
