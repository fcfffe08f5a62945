/*
 * Reads the root object of a vocabulary file into a config record and writes such a record back. A
 * threshold that is absent stays absent in both directions, so whoever uses the record can still
 * tell it from one that was set and supply the default.
 */
#include "Murmelix/CustomVocabularyConfig.hpp"

#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

namespace {

using Json = nlohmann::json;

// A missing key and an explicit null give the same result, none. The key is passed on so that an
// error can name the field.
std::optional<float> optionalConfigFloat(const Json& root, const char* key) {
    const auto found = root.find(key);
    if (found == root.end() || found->is_null()) return std::nullopt;
    return JsonCoding::readFloat(*found, key);
}

} // namespace

CustomVocabularyConfig CustomVocabularyConfig::fromJson(const nlohmann::json& root) {
    const Json& terms = JsonCoding::requiredField(root, "terms");
    if (!terms.is_array()) JsonCoding::wrongType(terms, "terms", "an array of term objects");

    CustomVocabularyConfig config;
    config.terms.reserve(terms.size());
    // Keeps the order of the file. A term that fails to parse ends the whole read, as nothing here
    // catches its error.
    for (const Json& term : terms) config.terms.push_back(CustomVocabularyTerm::fromJson(term));
    config.alpha = optionalConfigFloat(root, "alpha");
    config.minCtcScore = optionalConfigFloat(root, "minCtcScore");
    config.minSimilarity = optionalConfigFloat(root, "minSimilarity");
    config.minCombinedConfidence = optionalConfigFloat(root, "minCombinedConfidence");
    if (const auto found = root.find("minTermLength"); found != root.end() && !found->is_null())
        config.minTermLength = JsonCoding::readInt64(*found, "minTermLength");
    return config;
}

void to_json(nlohmann::json& out, const CustomVocabularyConfig& config) {
    out = nlohmann::json::object();
    if (config.alpha) JsonCoding::writeFloat(out, "alpha", *config.alpha);
    // Written even when there are no terms, because fromJson insists on the key. The reference is
    // used only for the loop that follows, before more keys are added to the object.
    nlohmann::json& terms = out["terms"] = nlohmann::json::array();
    for (const CustomVocabularyTerm& term : config.terms) terms.push_back(term);
    if (config.minCtcScore) JsonCoding::writeFloat(out, "minCtcScore", *config.minCtcScore);
    if (config.minSimilarity) JsonCoding::writeFloat(out, "minSimilarity", *config.minSimilarity);
    if (config.minCombinedConfidence)
        JsonCoding::writeFloat(out, "minCombinedConfidence", *config.minCombinedConfidence);
    if (config.minTermLength) out["minTermLength"] = *config.minTermLength;
}

} // namespace murmelix
