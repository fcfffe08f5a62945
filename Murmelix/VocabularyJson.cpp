/*
 * Reads a JSON vocabulary under a size limit and converts its parts: keys into ids, word-start
 * marks into spaces. JSON errors take one of two paths. Reading a vocabulary turns a parser error
 * into the corrupt-file error, while rethrowNamingJsonFile serves code that handles its own JSON
 * and needs the error's kind kept.
 */
#include "Murmelix/VocabularyJson.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "Murmelix/StoreFileReader.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view vocabularyWordStart = "\u2581";

// Vocabularies are a few hundred KiB; anything far larger is not one, and is not read into memory.
constexpr std::size_t maxVocabularyJsonBytes = std::size_t{64} << 20;

nlohmann::json parseVocabularyFile(const fs::path& path, const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw JsonCoding::corruptJsonFile(path, jsonErrorReason(error));
    }
}

// A nlohmann error of one kind with a message of our own: callers that catch the kind still do.
template <class Kind> class StoreJsonError final : public Kind {
  public:
    // Copying the caught error keeps its id and position; only the message is replaced.
    StoreJsonError(const Kind& error, std::string message) : Kind(error), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    // Owned here because what() hands out a pointer into it.
    std::string message_;
};

} // namespace

void rethrowNamingJsonFile(const fs::path& path) {
    using Json = nlohmann::json;
    const std::string data =
        "The data of the file " + quotedStoreFile(path) + " couldn\u2019t be read because it ";
    // Throws the error being handled again just to sort it by type. With no error being handled,
    // this statement would end the program through std::terminate.
    try {
        throw;
    } catch (const Json::parse_error& error) {
        throw StoreJsonError<Json::parse_error>(error,
                                                data + "isn\u2019t valid JSON: " + jsonErrorReason(error));
    } catch (const Json::type_error& error) {
        throw StoreJsonError<Json::type_error>(
            error, data + "isn\u2019t in the correct format: " + jsonErrorReason(error));
    } catch (const Json::out_of_range& error) {
        throw StoreJsonError<Json::out_of_range>(
            error, data + "isn\u2019t in the correct format: " + jsonErrorReason(error));
    }
}

nlohmann::json readVocabularyJson(const fs::path& path) {
    return parseVocabularyFile(path,
                               readStoreFile(path, maxVocabularyJsonBytes, platform::system::Links::follow));
}

std::optional<std::int64_t> vocabularyKeyId(std::string_view key) {
    std::string_view digits = key;
    // Takes off one sign at most, so "+-5" fails the digit test below, as do a lone "-" and an
    // empty key. Past that test the key has at least one character, which key.front() relies on.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars reads a minus sign but not a plus sign.
    const std::string_view text = key.front() == '+' ? digits : key;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // A number outside the 64-bit range is refused here, not clamped. "+12" gives 12, "-5" gives
    // -5 and "007" gives 7.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

std::string withWordStartsAsSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Comparing bytes is enough: in UTF-8 a whole character's bytes cannot match from the
        // middle of another one. Near the end, compare() sees a shorter piece and reports no
        // match.
        if (text.compare(i, vocabularyWordStart.size(), vocabularyWordStart) == 0) {
            out += ' ';
            i += vocabularyWordStart.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace murmelix
