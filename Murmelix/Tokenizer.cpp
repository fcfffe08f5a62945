/*
 * Loads a vocabulary file into two maps, one by the key's text and one by its numeric id, and
 * turns ids back into text. The constructor checks the whole file before it fills either map.
 * Decoding and piece lookups then only read the numeric map.
 */
#include "Murmelix/Tokenizer.hpp"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "Murmelix/TokenizerError.hpp"
#include "Murmelix/VocabularyJson.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;

// Gives the type with its article for the error texts, such as "an array" or "a number"; null
// stands without one.
std::string describeJsonValue(const nlohmann::json& value) {
    if (value.is_null()) return "null";
    const std::string type = value.type_name();
    return (type == "array" || type == "object" ? "an " : "a ") + type;
}

} // namespace

Tokenizer::Tokenizer(const fs::path& vocabPath) {
    nlohmann::json json = readVocabularyJson(vocabPath);
    if (!json.is_object())
        throw TokenizerError::invalidFormat(vocabPath, "its top level is " + describeJsonValue(json));
    // This pass must come before the filling loop, whose get_ref throws the JSON library's own
    // type error on a value that is not a string.
    for (auto entry = json.cbegin(); entry != json.cend(); ++entry)
        if (!entry->is_string())
            throw TokenizerError::invalidFormat(vocabPath, "the value of the key " +
                                                               nlohmann::json(entry.key()).dump() + " is " +
                                                               describeJsonValue(*entry));
    vocab_.reserve(json.size());
    idToToken_.reserve(json.size());
    for (auto entry = json.begin(); entry != json.end(); ++entry) {
        std::string& text = entry->get_ref<std::string&>();
        // Copies the text, so it has to run before the move into vocab_ empties it. Keys such as
        // "07" and "7" give the same id; the JSON object iterates in key order, so "7" comes later
        // and its piece stays.
        if (const std::optional<std::int64_t> id = vocabularyKeyId(entry.key()))
            idToToken_.insert_or_assign(*id, text);
        vocab_.emplace(entry.key(), std::move(text));
    }
    // A recogniser would decode every id to nothing.
    if (idToToken_.empty()) throw TokenizerError::noPieces(vocabPath);
}

// Joins first and trims once at the end, so spaces between words survive: "▁he", "llo", "▁you"
// become " hello you", then "hello you".
template <class Id> std::string Tokenizer::decodeIds(std::span<const Id> ids) const {
    std::string text;
    for (const Id id : ids) {
        const auto found = idToToken_.find(static_cast<std::int64_t>(id));
        if (found == idToToken_.end()) continue;
        text += found->second;
    }
    // Pieces are whole UTF-8, so no "▁" forms across two of them.
    return std::string(platform::text::trimmedTabsAndSpaces(withWordStartsAsSpaces(text)));
}

std::string Tokenizer::decode(std::span<const int> ids) const { return decodeIds(ids); }

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const { return decodeIds(ids); }

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    const auto found = idToToken_.find(id);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Tokenizer::rawToken(std::int64_t id) const { return piece(id); }

} // namespace murmelix
