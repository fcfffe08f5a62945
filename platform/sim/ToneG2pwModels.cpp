/*
 * Chooses a reading for one hanzi of a token sequence by table lookup and gives the answer as a
 * classifier's logits. Installing parses a catalogue of characters with their readings and a
 * vocabulary, joins the two into tables keyed by token id, and writes these as one JSON line of
 * the bundle. Opening the bundle through the registration checks its family, reads the tables back
 * and hands them to a model, which scores at most one label per prediction. A label is a position
 * in the sorted list of distinct readings, so the tables and the logits depend on that one order.
 */
#include "platform/sim/ToneG2pwModels.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.hpp"
#include "platform/sim/ToneFeatures.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"

namespace platform::sim {

namespace {

namespace fs = std::filesystem;
using ml::FeatureValue;
using ml::ModelError;
using ml::ModelErrorKind;
using ml::MultiArray;
using ml::MultiArrayDataType;

// The bundle's own line after the marker lines: "g2pw " + the tables as JSON.
constexpr std::string_view g2pwTablesPrefix = "g2pw ";

// The label lists in `byChar` keep the order of the catalogue's lines, not of the label numbers:
// the first entry is the character's default reading.
struct G2pwCatalog {
    std::vector<std::string> labels;                                   // in class order
    std::unordered_map<std::string, std::vector<std::int64_t>> byChar; // NFC character -> label indices
};

// Collects all lines before numbering, since a label is a position among all the readings. From
// the lines "行 ㄒㄧㄥˊ" and "行 ㄏㄤˊ" come the labels ㄏㄤˊ = 0 and ㄒㄧㄥˊ = 1, while the list of 行 is {1,
// 0}, so its first line stays the default. Blank lines and those starting with # are skipped; a
// malformed line throws std::invalid_argument.
G2pwCatalog g2pwParseCatalog(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> entries; // NFC character, reading
    std::size_t start = 0;
    while (start <= text.size()) {
        // Either character ends a line, so "\r\n" yields an extra empty line, which the check
        // below skips.
        const std::size_t end = text.find_first_of("\r\n", start);
        const std::string_view line = text::trimmedTabsAndSpaces(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && !line.starts_with('#')) {
            const std::size_t sep = line.find_first_of("\t ");
            if (sep == std::string_view::npos || sep == 0)
                throw std::invalid_argument("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) +
                                            "'");
            const std::string_view column1 = line.substr(0, sep);
            if (text::characterCount(column1) != 1)
                throw std::invalid_argument("expected single hanzi in column 1, got '" +
                                            std::string(column1) + "'");
            const std::string_view reading = text::trimmedTabsAndSpaces(line.substr(sep + 1));
            if (reading.empty())
                throw std::invalid_argument("empty bopomofo for '" + std::string(column1) + "'");
            // The character is normalised to serve as a key, but the reading stays as spelt: two
            // encodings of one reading remain two labels.
            entries.emplace_back(text::nfc(column1), std::string(reading));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::set<std::string> readings;
    for (const auto& entry : entries) readings.insert(entry.second);
    G2pwCatalog catalog{std::vector<std::string>(readings.begin(), readings.end()), {}};
    // The set has dropped duplicates and sorted by bytes. This sorts by NFC form, and being stable
    // it leaves readings with equal NFC forms in byte order, so the same readings always get the
    // same numbers.
    std::stable_sort(catalog.labels.begin(), catalog.labels.end(),
                     [](const std::string& a, const std::string& b) { return text::nfc(a) < text::nfc(b); });
    std::unordered_map<std::string, std::int64_t> index;
    for (std::size_t i = 0; i < catalog.labels.size(); ++i)
        index.emplace(catalog.labels[i], static_cast<std::int64_t>(i));
    for (const auto& [character, reading] : entries) {
        std::vector<std::int64_t>& candidates = catalog.byChar[character];
        const std::int64_t label = index.at(reading);
        // A repeated line adds no second entry and does not move the first.
        if (std::find(candidates.begin(), candidates.end(), label) == candidates.end())
            candidates.push_back(label);
    }
    return catalog;
}

// Token text -> id, as the tokenizer numbers "vocab.txt".
std::unordered_map<std::string, std::int64_t> g2pwParseVocab(std::string_view text) {
    // The id is the line's number from 0, so a blank line inside the text uses one up too:
    // "a\n\nb\n" gives a = 0, the empty token = 1 and b = 2.
    std::unordered_map<std::string, std::int64_t> vocab;
    std::size_t start = 0;
    for (std::int64_t id = 0;; ++id) {
        const std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        std::string_view piece = text.substr(start, last ? std::string_view::npos : end - start);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        // The empty piece after a final newline is not a token. A text that occurs twice keeps the
        // later id.
        if (!(last && piece.empty())) vocab.insert_or_assign(std::string(piece), id);
        if (last) break;
        start = end + 1;
    }
    return vocab;
}

// What the bundle carries, read at open.
struct G2pwTables {
    // Width of the logits; the readings' texts are not kept after opening.
    std::int64_t labelCount = 0;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> candidates; // token id -> label indices
    // Overrides the default, which is the first label of the token's candidates, when this token
    // stands directly to the right.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> context;  // (token, right) -> label
    MultiArrayDataType logitsType = MultiArrayDataType::float32;
};

// Takes the first line with the tables' prefix and ignores those before it. A missing file reads
// as one without lines and so ends in the last throw; malformed JSON, a missing key or a wrong
// type is turned into openFailed as well.
G2pwTables g2pwReadTables(const fs::path& bundle) {
    std::ifstream file(bundle / "coremldata.bin", std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with(g2pwTablesPrefix)) continue;
        try {
            const nlohmann::json json = nlohmann::json::parse(line.substr(g2pwTablesPrefix.size()));
            G2pwTables tables;
            tables.labelCount = static_cast<std::int64_t>(json.at("labels").size());
            for (const auto& row : json.at("candidates"))
                tables.candidates[row.at(0).get<std::int64_t>()] = row.at(1).get<std::vector<std::int64_t>>();
            for (const auto& row : json.at("context"))
                tables.context[{row.at(0).get<std::int64_t>(), row.at(1).get<std::int64_t>()}] =
                    row.at(2).get<std::int64_t>();
            // Any other text means float32, the default of the field.
            if (json.at("logits").get<std::string>() == "float16")
                tables.logitsType = MultiArrayDataType::float16;
            return tables;
        } catch (const nlohmann::json::exception& e) {
            throw ModelError(ModelErrorKind::openFailed,
                             bundle.filename().string() + " has unreadable polyphone tables: " + e.what());
        }
    }
    throw ModelError(ModelErrorKind::openFailed, bundle.filename().string() + " carries no polyphone tables");
}

// Shared by the description and the check in predict, so that the declared and the accepted inputs
// cannot drift apart.
const std::set<std::string>& g2pwInputNames() {
    static const std::set<std::string> names{"attention_mask", "input_ids", "target_position",
                                             "token_type_ids"};
    return names;
}

// Holds tables that are set at construction and only read afterwards; a prediction leaves no state
// behind for the next.
class ToneG2pwModel : public ml::ModelImplementation {
  public:
    explicit ToneG2pwModel(G2pwTables tables) : tables_(std::move(tables)) {}

    ml::ModelDescription description() const override {
        ml::ModelDescription d;
        // Shapes are checked by the model itself, so that any other one fails the prediction.
        for (const std::string& name : g2pwInputNames())
            d.inputDescriptionsByName[name] = detail::toneArrayFeature(name, {}, MultiArrayDataType::int32);
        d.outputDescriptionsByName["logits"] =
            detail::toneArrayFeature("logits", {1, tables_.labelCount}, tables_.logitsType);
        return d;
    }

    // Checks names, types and shapes first, then looks up the token at target_position. The mask
    // and the token types must fit in shape and type, but their values play no part in the result.
    std::map<std::string, FeatureValue> predict(const ml::FeatureProvider& inputs,
                                                const ml::PredictionOptions&) const override {
        if (inputs.featureNames() != g2pwInputNames())
            refuse("takes exactly input_ids, attention_mask, token_type_ids and target_position");
        // -1 until the first sequence sets the length the other two must match.
        std::int64_t length = -1;
        for (const char* name : {"input_ids", "attention_mask", "token_type_ids"}) {
            const std::shared_ptr<MultiArray> array = int32Input(inputs, name);
            const auto& shape = array->shape();
            if (shape.size() != 2 || shape[0] != 1 || shape[1] < 2 || (length >= 0 && shape[1] != length))
                refuse(std::string(name) + " has shape " + ml::shapeText(shape) +
                       ", not [1, L] with L ≥ 2 shared by the three sequences");
            length = shape[1];
        }
        const std::shared_ptr<MultiArray> target = int32Input(inputs, "target_position");
        if (target->shape() != std::vector<std::int64_t>{1})
            refuse("target_position has shape " + ml::shapeText(target->shape()) + ", not [1]");
        const auto position = static_cast<std::int64_t>(target->value(std::int64_t{0}));
        // Must come before the lookup, which uses the position as an index into input_ids.
        if (position < 0 || position >= length)
            refuse("target_position " + std::to_string(position) + " lies outside the " +
                   std::to_string(length) + " tokens");

        std::shared_ptr<MultiArray> logits = MultiArray::make({1, tables_.labelCount}, tables_.logitsType);
        const std::shared_ptr<MultiArray> ids = inputs.multiArray("input_ids");
        const auto token = static_cast<std::int64_t>(ids->value({0, position}));
        // A token without candidates gets no score at all, yet the prediction still succeeds.
        if (const auto it = tables_.candidates.find(token);
            it != tables_.candidates.end() && !it->second.empty()) {
            std::int64_t label = it->second.front();
            // The last token has no right neighbour and keeps its default.
            if (position + 1 < length) {
                const auto right = static_cast<std::int64_t>(ids->value({0, position + 1}));
                const auto named = tables_.context.find({token, right});
                // A context label counts only if it is also one of the token's candidates. With
                // candidates {1, 0}, a context row naming 0 changes the label from 1 to 0, while
                // one naming 5 leaves it at 1.
                if (named != tables_.context.end() &&
                    std::find(it->second.begin(), it->second.end(), named->second) != it->second.end())
                    label = named->second;
            }
            // The labels come from the bundle's file, so one outside the logits' width is dropped
            // instead of being used as an index.
            if (label >= 0 && label < tables_.labelCount) logits->setValue({0, label}, toneG2pwScore);
        }
        return {{"logits", FeatureValue::fromMultiArray(std::move(logits))}};
    }

  private:
    [[noreturn]] static void refuse(const std::string& what) {
        throw ModelError(ModelErrorKind::predictionFailed, std::string(toneG2pwBundle) + " " + what);
    }
    // Gives the named input or fails the prediction, so callers need not test for null or for
    // another element type.
    static std::shared_ptr<MultiArray> int32Input(const ml::FeatureProvider& inputs, const char* name) {
        std::shared_ptr<MultiArray> array = inputs.multiArray(name);
        if (!array) refuse(std::string("takes a multi-array as ") + name);
        if (array->dataType() != MultiArrayDataType::int32)
            refuse(std::string(name) + " is " + std::string(ml::name(array->dataType())) + ", not int32");
        return array;
    }

    G2pwTables tables_;
};

} // namespace

// Rows hold text, not ids: installing resolves them against its own vocabulary and catalogue. Only
// the one token to the right is compared, so a row applies wherever the two stand side by side,
// whatever follows.
std::vector<ToneG2pwContext> defaultToneG2pwContext() {
    // Each names a reading other than the character's first in the reference catalogue. Most pairs
    // are words of the dictionary, which the pipeline reads whole; 还我, 得走 and 种瓜 are not, so
    // there the model is asked and its reading shows.
    return {
        {"行", "业", "ㄏㄤˊ"},   {"长", "度", "ㄔㄤˊ"}, {"还", "我", "ㄏㄨㄢˊ"}, {"了", "解", "ㄌㄧㄠˇ"},
        {"重", "新", "ㄔㄨㄥˊ"}, {"乐", "队", "ㄩㄝˋ"}, {"好", "学", "ㄏㄠˋ"},   {"得", "走", "ㄉㄟˇ"},
        {"都", "市", "ㄉㄨ"},    {"为", "什", "ㄨㄟˊ"}, {"着", "急", "ㄓㄠˊ"},   {"种", "瓜", "ㄓㄨㄥˋ"},
    };
}

fs::path installToneG2pwModel(const fs::path& folder, std::string_view catalogText,
                              std::string_view vocabText, const ToneG2pwInstallOptions& options) {
    // Both texts are parsed before anything is written, so a malformed catalogue throws without
    // touching the folder.
    const G2pwCatalog catalog = g2pwParseCatalog(catalogText);
    const std::unordered_map<std::string, std::int64_t> vocab = g2pwParseVocab(vocabText);

    nlohmann::json candidates = nlohmann::json::array();
    // The pointers refer into `catalog.byChar`, which must stay alive and unchanged until the rows
    // are built.
    std::map<std::int64_t, const std::vector<std::int64_t>*> byId; // sorted, so the bundle is stable
    for (const auto& [token, id] : vocab)
        if (const auto it = catalog.byChar.find(text::nfc(token)); it != catalog.byChar.end())
            byId[id] = &it->second;
    for (const auto& [id, labels] : byId) candidates.push_back(nlohmann::json::array({id, *labels}));

    nlohmann::json context = nlohmann::json::array();
    for (const ToneG2pwContext& row : options.context) {
        const auto character = vocab.find(row.character);
        const auto right = vocab.find(row.right);
        const auto label =
            std::find_if(catalog.labels.begin(), catalog.labels.end(),
                         [&](const std::string& l) { return text::nfc(l) == text::nfc(row.reading); });
        // A row whose character, neighbour or reading is unknown here is left out silently, which
        // lets the default rows be used with a smaller vocabulary or catalogue.
        if (character == vocab.end() || right == vocab.end() || label == catalog.labels.end()) continue;
        context.push_back(
            nlohmann::json::array({character->second, right->second, label - catalog.labels.begin()}));
    }

    const nlohmann::json tables{{"labels", catalog.labels},
                                {"candidates", std::move(candidates)},
                                {"context", std::move(context)},
                                {"logits", options.float16Logits ? "float16" : "float32"}};
    const fs::path bundle = folder / toneG2pwBundle;
    if (!system::createPrivateDirectories(bundle))
        throw std::runtime_error("could not create " + bundle.string());
    // The JSON must stay on one line, as the reader goes line by line; dump() without an indent
    // ensures this, since it escapes newlines within strings.
    const std::string data = detail::toneMarkerLines(std::string(toneG2pwBundle), toneG2pwFamily) +
                             std::string(g2pwTablesPrefix) + tables.dump() + "\n";
    // Each file is replaced atomically, but the three are not replaced as one: a failure midway
    // leaves the earlier ones written.
    auto write = [](const fs::path& path, std::string_view bytes) {
        if (!system::writeFileAtomically(path, bytes, 0600))
            throw std::runtime_error("could not write " + path.string());
    };
    write(bundle / "coremldata.bin", data);
    // The texts are stored unchanged next to the bundle. Its label numbers and token ids were
    // derived from them, so editing either copy alone puts it out of step with the tables.
    write(folder / toneG2pwCatalogFile, catalogText);
    write(folder / toneG2pwVocabFile, vocabText);
    return folder;
}

// The family is checked before the tables are read, and a bundle naming no family is refused. The
// factory is written out here because the model needs the tables at construction, while
// markedToneRegistration makes its models without arguments.
ToneG2pwRegistration::ToneG2pwRegistration()
    : model_(std::string(toneG2pwBundle),
             [](const fs::path& bundle, const std::shared_ptr<ml::ModelConfiguration>&) {
                 detail::checkToneFamily(bundle, toneG2pwFamily, false);
                 return std::make_shared<const ToneG2pwModel>(g2pwReadTables(bundle));
             }) {}

} // namespace platform::sim
