// The Parakeet vocabulary: the JSON file beside the compiled models, an array of pieces (token id =
// position) or an object from decimal token ids to pieces, and its check against the tokens the
// joint says it emits.

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Murmelix/AsrModels.hpp"
#include "Murmelix/HuggingFaceDownloadError.hpp"
#include "Murmelix/StoreFileReader.hpp"
#include "Murmelix/VocabularyJson.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/system/Files.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;
using platform::foundation::DomainError;

// A vocabulary is some hundred KiB; anything far larger is not one, and is not read into memory. It
// lies in the model store, where anyone may have put anything: a link there is not followed.
constexpr std::size_t maxVocabularyBytes = std::size_t{16} << 20;

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> tokenId(const std::string& key) {
    std::string_view text = key;
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars takes the minus sign but not the plus.
    const std::string_view digits = negative ? std::string_view(key) : text;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

// Takes the pieces out of the parsed document.
AsrModels::Vocabulary vocabularyOf(nlohmann::json& json) {
    AsrModels::Vocabulary vocabulary;
    if (json.is_array()) {
        std::int64_t position = 0;
        for (nlohmann::json& piece : json) {
            if (!piece.is_string())
                throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
            vocabulary.emplace_hint(vocabulary.end(), position++, std::move(piece.get_ref<std::string&>()));
        }
        return vocabulary;
    }
    if (json.is_object()) {
        for (const auto& [key, piece] : json.items())
            if (!piece.is_string())
                throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
        for (auto& [key, piece] : json.items())
            if (auto id = tokenId(key))
                vocabulary.insert_or_assign(*id, std::move(piece.get_ref<std::string&>()));
        return vocabulary;
    }
    throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
}

// The number of tokens a joint says it emits: decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> declaredVocabularySize(const platform::ml::Model& joint) {
    const auto& metadata = joint.modelDescription().creatorDefinedMetadata;
    const auto entry = metadata.find("vocab_size");
    if (entry == metadata.end()) return std::nullopt;
    const std::string& text = entry->second;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return size;
}

fs::path vocabularyFilePath(const fs::path& directory, AsrModelVersion version) {
    return AsrModels::repositoryFolder(directory, version) /
           modelFiles(version, ParakeetEncoderPrecision::int8).vocabulary;
}

} // namespace

AsrModels::Vocabulary AsrModels::loadVocabulary(const fs::path& directory, AsrModelVersion version) {
    const std::string fileName = modelFiles(version, ParakeetEncoderPrecision::int8).vocabulary;
    const fs::path path = vocabularyFilePath(directory, version);
    std::error_code error;
    if (!fs::exists(path, error)) {
        logger().warning("Vocabulary file not found at " + logValue(path.string()) +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(fileName, path);
    }
    Vocabulary vocabulary;
    try {
        const std::string text = readStoreFile(path, maxVocabularyBytes, platform::system::Links::refuse);
        nlohmann::json json;
        try {
            json = nlohmann::json::parse(text);
        } catch (...) {
            rethrowNamingJsonFile(path);
        }
        // A bare number or text at the top level is no vocabulary file: it fails like broken JSON.
        if (!json.is_array() && !json.is_object())
            throw DomainError::cocoaFileError(DomainError::fileReadCorruptFileError, path,
                                              "The data of the file " + quotedStoreFile(path) +
                                                  " couldn\u2019t be read because it isn\u2019t in the "
                                                  "correct format: its top level is no array or object.");
        vocabulary = vocabularyOf(json);
    } catch (const AsrModelsError&) {
        throw;
    } catch (...) {
        // The cause names the file and says what is wrong with it (too large, a FIFO, not JSON).
        const std::string cause = DownloadUtils::describeError(std::current_exception());
        logger().error("Failed to load or parse vocabulary file at " + logValue(path.string()) + ": " +
                       logValue(cause));
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed: " + cause);
    }
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  logValue(path.string()));
    return vocabulary;
}

void AsrModels::checkVocabularyCoverage(const Vocabulary& vocabulary, const platform::ml::Model& joint,
                                        const fs::path& directory, AsrModelVersion version) {
    const std::optional<std::int64_t> size = declaredVocabularySize(joint);
    if (!size) return;
    // The ids are ordered: the entries from 0 on cover 0 to size - 1 when they run without a gap.
    std::int64_t next = 0;
    for (auto it = vocabulary.lower_bound(0); next < *size && it != vocabulary.end() && it->first == next;
         ++it)
        ++next;
    if (next == *size) return;
    const fs::path path = vocabularyFilePath(directory, version);
    throw AsrModelsError::loadingFailed("Vocabulary file at " + path.string() +
                                        " has no entry for token id " + std::to_string(next) +
                                        " (the joint emits ids 0 to " + std::to_string(*size - 1) + ")");
}

} // namespace murmelix
