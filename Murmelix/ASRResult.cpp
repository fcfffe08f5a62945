/*
 * Converts recognition results to and from JSON, and derives a speed ratio and a rescored copy
 * from a result. The to_json and from_json overloads for the two nlohmann JSON types forward to
 * shared templates, so both types get the same keys and checks. Writing builds a separate object
 * and reading fills a separate result; each is moved into the caller's argument as the last step,
 * so an exception on the way leaves that argument as it was.
 */
#include "Murmelix/ASRResult.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "Murmelix/JsonCoding.hpp"

namespace murmelix {

namespace {

// Starting from Json::array() makes an empty list come out as [], since a default-constructed Json
// would be null and would read back as an absent list.
template <class Json> Json termsJson(const std::vector<std::string>& terms) {
    Json out = Json::array();
    for (const auto& term : terms) out.push_back(term);
    return out;
}

template <class Json> void writeResult(Json& json, const ASRResult& result) {
    using namespace JsonCoding;
    Json out = Json::object();
    out["text"] = result.text;
    writeFloat(out, "confidence", result.confidence);
    writeDouble(out, "duration", result.duration);
    writeDouble(out, "processingTime", result.processingTime);
    if (result.tokenTimings) {
        Json timings = Json::array();
        for (const auto& timing : *result.tokenTimings) timings.push_back(Json(timing));
        out["tokenTimings"] = std::move(timings);
    }
    if (result.performanceMetrics) out["performanceMetrics"] = Json(*result.performanceMetrics);
    if (result.ctcDetectedTerms) out["ctcDetectedTerms"] = termsJson<Json>(*result.ctcDetectedTerms);
    if (result.ctcAppliedTerms) out["ctcAppliedTerms"] = termsJson<Json>(*result.ctcAppliedTerms);
    json = std::move(out);
}

// The optional field's value, none when the key is missing or null.
template <class Json> const Json* optionalField(const Json& json, const char* key) {
    // The pointer returned below refers into json itself, so it must not outlive that value.
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return nullptr;
    return &*found;
}

// Must run before a value is looped over: nlohmann iterates an object's values and treats a lone
// string as a single element, so without the check "abc" would pass as a list of one term.
template <class Json> const Json& arrayField(const Json& value, const char* key) {
    if (!value.is_array()) JsonCoding::wrongType(value, key, "an array");
    return value;
}

template <class Json> std::vector<std::string> readTerms(const Json& value, const char* key) {
    std::vector<std::string> terms;
    // Elements are read under the list's key, as they have none of their own to name in an error.
    for (const auto& term : arrayField(value, key)) terms.push_back(JsonCoding::readString(term, key));
    return terms;
}

template <class Json> void readResult(const Json& json, ASRResult& result) {
    using namespace JsonCoding;
    ASRResult read;
    read.text = requiredString(json, "text");
    read.confidence = requiredFloat(json, "confidence");
    read.duration = requiredDouble(json, "duration");
    read.processingTime = requiredDouble(json, "processingTime");
    if (const Json* timings = optionalField(json, "tokenTimings")) {
        std::vector<TokenTiming> list;
        for (const auto& timing : arrayField(*timings, "tokenTimings"))
            list.push_back(timing.template get<TokenTiming>());
        read.tokenTimings = std::move(list);
    }
    if (const Json* metrics = optionalField(json, "performanceMetrics")) {
        read.performanceMetrics = metrics->template get<ASRPerformanceMetrics>();
    }
    if (const Json* terms = optionalField(json, "ctcDetectedTerms")) {
        read.ctcDetectedTerms = readTerms(*terms, "ctcDetectedTerms");
    }
    if (const Json* terms = optionalField(json, "ctcAppliedTerms")) {
        read.ctcAppliedTerms = readTerms(*terms, "ctcAppliedTerms");
    }
    result = std::move(read);
}

} // namespace

// For example, 30 s of audio processed in 1.5 s gives 20; values above 1 are faster than real
// time.
float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

void to_json(nlohmann::json& json, const ASRResult& result) { writeResult(json, result); }
void to_json(nlohmann::ordered_json& json, const ASRResult& result) { writeResult(json, result); }
void from_json(const nlohmann::json& json, ASRResult& result) { readResult(json, result); }
void from_json(const nlohmann::ordered_json& json, ASRResult& result) { readResult(json, result); }

} // namespace murmelix
