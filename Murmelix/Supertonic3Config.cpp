/*
 * Converts the voice's geometry between JSON and the config structs. The reader for the whole
 * config looks up each nested object and hands it to the overload for that part, and the writers
 * nest the same way.
 */
#include "Murmelix/Supertonic3Config.hpp"

#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

void from_json(const nlohmann::json& json, Supertonic3Config::AEConfig& config) {
    Supertonic3Config::AEConfig read;
    read.sampleRate = JsonCoding::requiredInt64(json, "sample_rate");
    read.baseChunkSize = JsonCoding::requiredInt64(json, "base_chunk_size");
    config = read;
}

void from_json(const nlohmann::json& json, Supertonic3Config::TTLConfig& config) {
    Supertonic3Config::TTLConfig read;
    read.chunkCompressFactor = JsonCoding::requiredInt64(json, "chunk_compress_factor");
    read.latentDim = JsonCoding::requiredInt64(json, "latent_dim");
    config = read;
}

void from_json(const nlohmann::json& json, Supertonic3Config& config) {
    // Filled locally and assigned last, so a throw while reading "ttl" leaves the caller's config
    // untouched although "ae" was already read.
    Supertonic3Config read;
    from_json(JsonCoding::requiredField(json, "ae"), read.ae);
    from_json(JsonCoding::requiredField(json, "ttl"), read.ttl);
    config = read;
}

void to_json(nlohmann::json& json, const Supertonic3Config::AEConfig& config) {
    json = nlohmann::json::object();
    json["sample_rate"] = config.sampleRate;
    json["base_chunk_size"] = config.baseChunkSize;
}

void to_json(nlohmann::json& json, const Supertonic3Config::TTLConfig& config) {
    json = nlohmann::json::object();
    json["chunk_compress_factor"] = config.chunkCompressFactor;
    json["latent_dim"] = config.latentDim;
}

void to_json(nlohmann::json& json, const Supertonic3Config& config) {
    json = nlohmann::json::object();
    // nlohmann::json finds the overload above by argument-dependent lookup, so it must stay in the
    // struct's own namespace.
    json["ae"] = config.ae;
    json["ttl"] = config.ttl;
}

} // namespace murmelix
