#include "Murmelix/Tokenizer.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Murmelix/StoreFileReader.hpp"
#include "Murmelix/TokenizerError.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
using platform::foundation::DomainError;

// The Cocoa codes the system's file and JSON readers report.
constexpr int cocoaJsonReadCorrupt = 3840;

// Vocabularies are a few hundred KiB; anything far larger is not one, and is not read into memory.
constexpr std::size_t maxVocabularyBytes = std::size_t{64} << 20;

constexpr std::string_view wordStartMark = "\u2581";

std::string quotedFileName(const fs::path& path) { return "\u201c" + path.filename().string() + "\u201d"; }

nlohmann::json parseVocabularyFile(const fs::path& path, const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // The library's "[json.exception.parse_error.101] " prefix says nothing to a reader.
        std::string_view reason = error.what();
        if (reason.starts_with("[json.exception.")) {
            const std::size_t end = reason.find("] ");
            if (end != std::string_view::npos) reason.remove_prefix(end + 2);
        }
        throw DomainError(
            std::string(DomainError::cocoaErrorDomain), cocoaJsonReadCorrupt,
            {{std::string(DomainError::filePathErrorKey), path.string()},
             {std::string(DomainError::localizedDescriptionKey),
              "The data of the file " + quotedFileName(path) +
                  " couldn\u2019t be read because it isn\u2019t valid JSON: " + std::string(reason)}});
    }
}

std::string describeJsonValue(const nlohmann::json& value) {
    if (value.is_null()) return "null";
    const std::string type = value.type_name();
    return (type == "array" || type == "object" ? "an " : "a ") + type;
}

// An optional sign, then ASCII digits only, within the id's range.
std::optional<std::int64_t> vocabularyKeyId(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars reads a minus sign but not a plus sign.
    const std::string_view text = key.front() == '+' ? digits : key;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// Space separators (Zs) and tab: White_Space without the line breaks.
bool isTrimmedAtEnds(char32_t c) { return platform::text::isWhitespace(c) && !platform::text::isNewline(c); }

std::string trimmedAtEnds(std::string text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (!isTrimmedAtEnds(platform::text::decodeScalar(text, i))) {
            begin = std::min(begin, start);
            end = i;
        }
    }
    if (begin >= end) return {};
    text.erase(end);
    text.erase(0, begin);
    return text;
}

} // namespace

Tokenizer::Tokenizer(const fs::path& vocabPath) {
    nlohmann::json json = parseVocabularyFile(
        vocabPath, readStoreFile(vocabPath, maxVocabularyBytes, platform::system::Links::follow));
    if (!json.is_object())
        throw TokenizerError::invalidFormat(vocabPath, "its top level is " + describeJsonValue(json));
    for (auto entry = json.cbegin(); entry != json.cend(); ++entry)
        if (!entry->is_string())
            throw TokenizerError::invalidFormat(vocabPath, "the value of the key " +
                                                               nlohmann::json(entry.key()).dump() + " is " +
                                                               describeJsonValue(*entry));
    vocab_.reserve(json.size());
    idToToken_.reserve(json.size());
    for (auto entry = json.begin(); entry != json.end(); ++entry) {
        std::string& text = entry->get_ref<std::string&>();
        if (const std::optional<std::int64_t> id = vocabularyKeyId(entry.key()))
            idToToken_.insert_or_assign(*id, text);
        vocab_.emplace(entry.key(), std::move(text));
    }
}

template <class Id> std::string Tokenizer::decodeIds(std::span<const Id> ids) const {
    std::string text;
    for (const Id id : ids) {
        const auto found = idToToken_.find(static_cast<std::int64_t>(id));
        if (found == idToToken_.end()) continue;
        // Pieces are whole UTF-8, so no "▁" can form across two of them.
        const std::string_view pieceText = found->second;
        for (std::size_t i = 0; i < pieceText.size();) {
            if (pieceText.compare(i, wordStartMark.size(), wordStartMark) == 0) {
                text += ' ';
                i += wordStartMark.size();
            } else {
                text += pieceText[i++];
            }
        }
    }
    return trimmedAtEnds(std::move(text));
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
