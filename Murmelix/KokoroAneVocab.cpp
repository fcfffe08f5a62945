#include "Murmelix/KokoroAneVocab.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "Murmelix/JsonCoding.hpp"
#include "Murmelix/KokoroAneConstants.hpp"
#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/StoreFileReader.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

// Named, since in a unity batch every file's anonymous namespace is one.
namespace kokoro_vocab_file {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Walks the text's events once: only the members of a top-level object are looked at, and
// everything nested below them is counted through, never stored.
class VocabSax {
  public:
    enum class Top { none, object, array, scalar };

    bool null() { return scalar("null"); }
    bool boolean(bool) { return scalar("a boolean"); }
    bool number_integer(Json::number_integer_t value) {
        if (!atMember()) return scalar("a number");
        return entry(static_cast<long double>(value), [&] { return std::to_string(value); });
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (!atMember()) return scalar("a number");
        return entry(static_cast<long double>(value), [&] { return std::to_string(value); });
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        if (!atMember()) return scalar("a number");
        // The reader refuses a number beyond a double, so the value is finite.
        if (std::trunc(value) != value) return true;
        return entry(static_cast<long double>(value), [&] { return text; });
    }
    bool string(Json::string_t&) { return scalar("a string"); }
    bool binary(Json::binary_t&) { return scalar("binary data"); }
    bool start_object(std::size_t) { return open(Top::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Top::array); }
    bool end_array() { return close(); }
    bool key(Json::string_t& name) {
        if (depth_ == 1) key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        parseError = JsonCoding::jsonErrorReason(error);
        return false;
    }

    Top top = Top::none;
    std::string topKind;
    std::optional<std::string> parseError;
    std::optional<std::string> rangeError;
    KokoroAneVocab::Map map;

  private:
    bool atMember() const { return depth_ == 1 && top == Top::object; }
    bool scalar(const char* kind) {
        if (depth_ == 0) {
            top = Top::scalar;
            topKind = kind;
        }
        return true;
    }
    bool open(Top kind) {
        if (depth_++ == 0) top = kind;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    template <class Text> bool entry(long double value, const Text& text) {
        if (platform::text::characterCountUpTo(key_, 2) != 1) return true;
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
            // The first such entry is reported once the whole text has parsed.
            if (!rangeError)
                rangeError = "token id of " + Json(key_).dump() + " does not fit in 32 bits: " + text();
            return true;
        }
        map.insert_or_assign(platform::text::isNfc(key_) ? key_ : platform::text::nfc(key_),
                             static_cast<std::int32_t>(value));
        return true;
    }

    std::size_t depth_ = 0;
    std::string key_;
};

} // namespace kokoro_vocab_file

KokoroAneVocab::KokoroAneVocab(Map map) {
    // Keys already in NFC stay where they are; the others are re-keyed, and give way on a clash.
    std::vector<Map::node_type> decomposed;
    for (auto it = map.begin(); it != map.end();) {
        if (platform::text::isNfc(it->first)) {
            ++it;
            continue;
        }
        auto next = std::next(it);
        decomposed.push_back(map.extract(it));
        it = next;
    }
    for (Map::node_type& node : decomposed) {
        node.key() = platform::text::nfc(node.key());
        map.insert(std::move(node));
    }
    map_ = std::move(map);
}

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& url) {
    std::error_code error;
    // A path that cannot be looked at (a folder without access) is left to the reader to report.
    if (!std::filesystem::exists(url, error) && !error) throw KokoroAneError::vocabMissing(url);
    return parse(readStoreFile(url, maxFileBytes, platform::system::Links::follow), url);
}

KokoroAneVocab KokoroAneVocab::parse(std::string_view json, const std::filesystem::path& url) {
    using kokoro_vocab_file::VocabSax;
    VocabSax sax;
    const bool parsed = nlohmann::json::sax_parse(json, &sax, nlohmann::json::input_format_t::json, true);
    if (!parsed || sax.parseError)
        throw JsonCoding::corruptJsonFile(url, sax.parseError.value_or("the text ended early"));
    if (sax.top == VocabSax::Top::scalar)
        throw JsonCoding::corruptJsonFile(url,
                                          "its top level is " + sax.topKind + ", not an array or object");
    if (sax.top != VocabSax::Top::object)
        throw KokoroAneError::vocabParseFailed(url, "expected top-level JSON object");
    if (sax.rangeError) throw KokoroAneError::vocabParseFailed(url, *sax.rangeError);
    KokoroAneVocab vocab;
    vocab.map_ = std::move(sax.map);
    return vocab;
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const platform::text::CharacterViews characters(phonemes);
    const auto count = static_cast<std::int64_t>(characters.size());
    if (count > KokoroAneConstants::maxPhonemeLength) throw KokoroAneError::phonemeSequenceTooLong(count);
    std::vector<std::int32_t> ids;
    ids.reserve(characters.size() + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    for (const std::string_view character : characters) {
        // Every key is in NFC, so a character found as it is was in NFC already; only a miss that
        // is not in NFC is looked up again.
        auto found = map_.find(character);
        if (found == map_.end() && !platform::text::isNfc(character))
            found = map_.find(platform::text::nfc(character));
        if (found != map_.end()) ids.push_back(found->second);
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

} // namespace murmelix
