/*
 * Turns term objects of a vocabulary file into immutable values and writes them back as JSON.
 * Reading takes the required text first, then each optional key, and hands everything to the
 * constructor, which derives the lower-cased text. Token ids can be replaced later only by making
 * a changed copy.
 */
#include "Murmelix/CustomVocabularyTerm.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

using Json = nlohmann::json;

// An optional key: absent and null both mean "not given".
const Json* optionalTermField(const Json& object, const char* key) {
    // The pointer refers into the caller's object, so it is good only while that object lives
    // unchanged.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::vector<std::string> readTermAliases(const Json& value, const char* key) {
    // Checked first because nlohmann iterates a bare scalar as one element: "aliases": "Bob" would
    // otherwise pass as the list ["Bob"].
    if (!value.is_array()) JsonCoding::wrongType(value, key, "an array of strings");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& element : value) out.push_back(JsonCoding::readString(element, key));
    return out;
}

std::vector<std::int64_t> readTermIds(const Json& value, const char* key) {
    if (!value.is_array()) JsonCoding::wrongType(value, key, "an array of integers");
    std::vector<std::int64_t> out;
    out.reserve(value.size());
    for (const Json& element : value) out.push_back(JsonCoding::readInt64(element, key));
    return out;
}

} // namespace

// The lower-casing reads the member text_, since the parameter has been moved from by then. This
// relies on text_ being declared before textLowercased_ in the class.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds)
    : text_(std::move(text)), weight_(weight), aliases_(std::move(aliases)), tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)), textLowercased_(platform::text::lowercased(text_)) {}

CustomVocabularyTerm
CustomVocabularyTerm::withIds(std::optional<std::vector<std::int64_t>> tokenIds,
                              std::optional<std::vector<std::int64_t>> ctcTokenIds) const {
    // Copying carries the lower-cased text along, which stays right because the text does not
    // change. Both id lists are overwritten, so passing none clears one: withCtcTokens drops a
    // file's tokenIds this way.
    CustomVocabularyTerm out = *this;
    out.tokenIds_ = std::move(tokenIds);
    out.ctcTokenIds_ = std::move(ctcTokenIds);
    return out;
}

CustomVocabularyTerm CustomVocabularyTerm::fromJson(const nlohmann::json& object) {
    std::string text = JsonCoding::requiredString(object, "text");
    std::optional<float> weight;
    if (const Json* value = optionalTermField(object, "weight"))
        weight = JsonCoding::readFloat(*value, "weight");
    std::optional<std::vector<std::string>> aliases;
    if (const Json* value = optionalTermField(object, "aliases"))
        aliases = readTermAliases(*value, "aliases");
    std::optional<std::vector<std::int64_t>> tokenIds;
    if (const Json* value = optionalTermField(object, "tokenIds")) tokenIds = readTermIds(*value, "tokenIds");
    std::optional<std::vector<std::int64_t>> ctcTokenIds;
    if (const Json* value = optionalTermField(object, "ctcTokenIds"))
        ctcTokenIds = readTermIds(*value, "ctcTokenIds");
    return CustomVocabularyTerm(std::move(text), weight, std::move(aliases), std::move(tokenIds),
                                std::move(ctcTokenIds));
}

void to_json(nlohmann::json& out, const CustomVocabularyTerm& term) {
    out = nlohmann::json::object();
    out["text"] = term.text();
    if (term.weight()) JsonCoding::writeFloat(out, "weight", *term.weight());
    // Tests presence, not emptiness: an empty alias list is written as [] and reads back as an
    // empty list, while an absent one leaves no key.
    if (term.aliases()) out["aliases"] = *term.aliases();
    if (term.tokenIds()) out["tokenIds"] = *term.tokenIds();
    if (term.ctcTokenIds()) out["ctcTokenIds"] = *term.ctcTokenIds();
}

} // namespace murmelix
