/*
 * Turns text into vocabulary ids by byte-pair merging, with rules and ids taken from a model's
 * tokenizer.json. load checks the file and hands its tables to the constructor, which derives
 * NFC-keyed lookups, rule ranks and small tables for single ASCII characters and the marker.
 * encode and encodesWithoutUnknown both go through encodeText, which lends a per-thread workspace
 * to markedAndMerged; that splits the marked text into symbols, and merged joins them by rank and
 * looks up their ids. The symbols are views into the workspace's marked text, so that string must
 * stay unchanged until the ids are found.
 */
#include "Murmelix/BpeTokenizer.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Murmelix/StoreFileReader.hpp"
#include "Murmelix/VocabularyJson.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {

using nlohmann::json;

// Named, since in a unity batch every file's anonymous namespace is one.
namespace bpe_file {

namespace fs = std::filesystem;

// Three bytes in UTF-8, so code that steps through marked text must take it as one symbol of
// length 3.
constexpr std::string_view wordBoundary = "\u2581";
constexpr std::string_view unknownPiece = "<unk>";

// A model's tokenizer.json is a few MiB at most; the file comes with a download, so it is never read
// unbounded.
constexpr std::size_t maxTokenizerBytes = std::size_t{64} << 20;

// A JSON integer that fits an id; floats, booleans and unsigned values past the range are none.
std::optional<std::int64_t> integerValue(const json& value) {
    // Must come before the signed test: is_number_integer() is also true for unsigned values, and
    // one above the signed range would then be converted without a range check.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Split at the first space after any leading spaces; the right part keeps every further space.
std::optional<std::pair<std::string, std::string>> mergeRule(std::string_view entry) {
    // "a b c" gives ("a", "b c"); "ab", "a " and a string of spaces give nothing, as one side
    // would be missing.
    const std::size_t start = entry.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t space = entry.find(' ', start);
    if (space == std::string_view::npos || space + 1 == entry.size()) return std::nullopt;
    return std::pair{std::string(entry.substr(start, space - start)), std::string(entry.substr(space + 1))};
}

// The folder or file as a URL's path shows it: without a trailing separator.
std::string urlPath(const fs::path& path) {
    // The size test keeps the root "/" from becoming empty.
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII. Empty text counts as ASCII.
bool isAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The error_code overload does not throw when the path can't be queried; it returns false, so load
// reports such a file as not found.
bool fileExists(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error);
}

} // namespace bpe_file

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const std::filesystem::path& file) {
    return Error(ErrorKind::fileNotFound, "tokenizer.json not found at " + bpe_file::urlPath(file));
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& message) {
    return Error(ErrorKind::invalidJSON, "Invalid JSON: " + message);
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& keyPath) {
    return Error(ErrorKind::missingField, "Missing required field: " + keyPath);
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return Error(ErrorKind::unsupportedTokenizerType,
                 "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.");
}

// Mixes the two hashes unevenly so that (a, b) and (b, a) usually differ. Stored string pairs
// convert to views before hashing, so a lookup by views gets the same hash as the stored key.
std::size_t BpeTokenizer::PairHash::operator()(PairView p) const {
    const std::size_t left = std::hash<std::string_view>{}(p.first);
    const std::size_t right = std::hash<std::string_view>{}(p.second);
    return left ^ (right + 0x9e3779b97f4a7c15ULL + (left << 6) + (left >> 2));
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "tokenizer.json";
    if (!bpe_file::fileExists(file)) throw Error::fileNotFound(file);
    const std::string text =
        readStoreFile(file, bpe_file::maxTokenizerBytes, platform::system::Links::follow);
    json root;
    try {
        root = platform::foundation::parseJsonWithinDepth(text);
    } catch (...) {
        rethrowNamingJsonFile(file);
    }
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");

    // A value of the wrong type is reported just like an absent one, here and for the fields
    // below.
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");

    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get_ref<const std::string&>() != "BPE")
        throw Error::unsupportedTokenizerType(type->get_ref<const std::string&>());

    const auto vocabValue = model->find("vocab");
    if (vocabValue == model->end() || !vocabValue->is_object()) throw Error::missingField("model.vocab");
    std::unordered_map<std::string, std::int64_t> vocab;
    vocab.reserve(vocabValue->size());
    // One id that is not a fitting integer rejects the whole file, unlike a bad added token, which
    // is merely skipped.
    for (const auto& [piece, value] : vocabValue->items()) {
        const std::optional<std::int64_t> id = bpe_file::integerValue(value);
        if (!id) throw Error::missingField("model.vocab");
        vocab.emplace(piece, *id);
    }

    const auto mergesValue = model->find("merges");
    if (mergesValue == model->end() || !mergesValue->is_array()) throw Error::missingField("model.merges");
    std::vector<std::pair<std::string, std::string>> merges;
    merges.reserve(mergesValue->size());
    // An entry that is not a string rejects the file, but a string that does not split into two
    // parts is dropped and the later rules move up. From "a b", "ab", "c d" the rule for c and d
    // gets rank 1.
    for (const json& entry : *mergesValue) {
        if (!entry.is_string()) throw Error::missingField("model.merges");
        if (auto rule = bpe_file::mergeRule(entry.get_ref<const std::string&>()))
            merges.push_back(std::move(*rule));
    }

    // Added tokens are optional: if the field is absent, not an array, or holds even one entry
    // that is not an object, the tokenizer is built with none.
    std::unordered_map<std::string, std::int64_t> addedTokens;
    const auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array() &&
        std::all_of(added->begin(), added->end(), [](const json& entry) { return entry.is_object(); })) {
        // A later entry replaces an earlier one whose content is canonically the same text.
        std::unordered_map<std::string, std::string> keyOfCanonical;
        for (const json& entry : *added) {
            const auto content = entry.find("content");
            const auto idValue = entry.find("id");
            if (content == entry.end() || !content->is_string() || idValue == entry.end()) continue;
            const std::optional<std::int64_t> id = bpe_file::integerValue(*idValue);
            if (!id) continue;
            const std::string& key = content->get_ref<const std::string&>();
            // Maps each NFC form to the spelling now held in addedTokens. If a precomposed "é" is
            // followed by "e" plus a combining accent, the first spelling is erased and the second
            // stored, so addedTokens never holds two spellings of one text.
            auto [known, inserted] = keyOfCanonical.try_emplace(platform::text::nfc(key), key);
            if (!inserted) {
                addedTokens.erase(known->second);
                known->second = key;
            }
            addedTokens[key] = *id;
        }
    }

    return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges), std::move(addedTokens));
}

// The lookups are built from the members, not from the parameters, which have been moved from by
// then. This relies on vocab_ and addedTokens_ being declared before the lookups.
BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, std::int64_t> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)),
      vocabLookup_(canonicalLookup(vocab_)), addedLookup_(canonicalLookup(addedTokens_)) {
    mergeRanks_.reserve(merges_.size());
    // The rank is the rule's index in merges_, and a lower rank is applied first. A repeated rule
    // leaves a gap in the ranks, which does no harm as they are only compared.
    for (std::size_t rank = 0; rank < merges_.size(); ++rank) {
        // A repeated rule keeps the rank of its first occurrence.
        mergeRanks_.try_emplace(
            {platform::text::nfc(merges_[rank].first), platform::text::nfc(merges_[rank].second)}, rank);
    }
    // Added tokens take precedence over the vocabulary, as they do for every other piece; with
    // neither, the id stays 0.
    if (const std::int64_t* id = find(addedLookup_, bpe_file::unknownPiece))
        unknownId_ = *id;
    else if (const std::int64_t* vocabId = find(vocabLookup_, bpe_file::unknownPiece))
        unknownId_ = *vocabId;

    // Gives the one-byte views made by plain a storage that outlives the call.
    static const std::array<char, 0x80> asciiBytes = [] {
        std::array<char, 0x80> bytes{};
        for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b);
        return bytes;
    }();
    // The inverse of plainIndex: 0 to 127 are the ASCII bytes and 128 is the marker. Both must
    // keep the same numbering, or the tables answer for the wrong symbols.
    const auto plain = [](std::size_t index) {
        return index + 1 == plainSymbols ? bpe_file::wordBoundary : std::string_view(&asciiBytes[index], 1);
    };
    // Filled even when there are no rules, since rankOf indexes it unchecked. The row is the left
    // symbol: "a" before "b" is at 97 * 129 + 98 = 12611.
    plainPairRanks_.assign(plainSymbols * plainSymbols, noRank);
    if (!mergeRanks_.empty())
        for (std::size_t left = 0; left < plainSymbols; ++left)
            for (std::size_t right = 0; right < plainSymbols; ++right)
                if (const auto rule = mergeRanks_.find(PairView{plain(left), plain(right)});
                    rule != mergeRanks_.end())
                    plainPairRanks_[left * plainSymbols + right] = rule->second;
    plainIds_.resize(plainSymbols);
    for (std::size_t index = 0; index < plainSymbols; ++index) {
        // ASCII and the marker are already in NFC, so one lookup in each map is enough.
        const std::int64_t* id = find(addedLookup_, plain(index), true);
        if (!id) id = find(vocabLookup_, plain(index), true);
        if (id) plainIds_[index] = PlainId{*id, true};
    }
}

std::size_t BpeTokenizer::plainIndex(std::string_view symbol) {
    if (symbol.size() == 1 && static_cast<unsigned char>(symbol[0]) < 0x80)
        return static_cast<unsigned char>(symbol[0]);
    return symbol == bpe_file::wordBoundary ? plainSymbols - 1 : noRank;
}

// When both symbols are plain the table's answer is final, noRank included; the hash map is asked
// only if at least one is longer or not ASCII.
std::size_t BpeTokenizer::rankOf(std::string_view left, std::string_view right) const {
    const std::size_t leftIndex = plainIndex(left);
    const std::size_t rightIndex = leftIndex == noRank ? noRank : plainIndex(right);
    if (rightIndex != noRank) return plainPairRanks_[leftIndex * plainSymbols + rightIndex];
    const auto rule = mergeRanks_.find(PairView{left, right});
    return rule == mergeRanks_.end() ? noRank : rule->second;
}

BpeTokenizer::IdLookup
BpeTokenizer::canonicalLookup(const std::unordered_map<std::string, std::int64_t>& map) {
    IdLookup lookup;
    lookup.reserve(map.size());
    // When two keys are the same text in different forms, the one already in NFC wins, else the
    // smallest, so the choice does not hang on the map's order.
    std::vector<std::pair<std::string, std::int64_t>> others;
    for (const auto& [key, id] : map) {
        if (platform::text::isNfc(key))
            lookup.emplace(key, id);
        else
            others.emplace_back(key, id);
    }
    // Keys are unique, so sorting orders them by their bytes; try_emplace then keeps the smallest
    // of those sharing an NFC form and never replaces a key entered in the first pass.
    std::sort(others.begin(), others.end());
    for (const auto& [key, id] : others) lookup.try_emplace(platform::text::nfc(key), id);
    return lookup;
}

// Tries the symbol as it stands and normalises only after a miss. The result points into the
// lookup, or is null when there is no such piece.
const std::int64_t* BpeTokenizer::find(const IdLookup& lookup, std::string_view symbol, bool nfcSymbol) {
    auto it = lookup.find(symbol);
    if (it == lookup.end() && !nfcSymbol && !platform::text::isNfc(symbol))
        it = lookup.find(platform::text::nfc(symbol));
    return it == lookup.end() ? nullptr : &it->second;
}

BpeTokenizer::Encoding BpeTokenizer::encodeText(std::string_view text, bool prependWordBoundary) const {
    // Kept between calls, as a vocabulary's terms are encoded one after another; not after a long
    // text.
    thread_local Scratch scratch;
    constexpr std::size_t keptScratch = std::size_t{1} << 16;
    // Clearing keeps the capacity for reuse. The symbols left from the previous call view its
    // marked text, so they must go before that is rewritten.
    scratch.marked.clear();
    scratch.symbols.clear();
    Encoding encoding = markedAndMerged(text, prependWordBoundary, scratch);
    // Capacity above 65536 bytes is given back. The encoding owns its ids, so dropping the
    // workspace does not affect it.
    if (scratch.marked.capacity() > keptScratch) scratch = Scratch{};
    return encoding;
}

BpeTokenizer::Encoding BpeTokenizer::markedAndMerged(std::string_view text, bool prependWordBoundary,
                                                     Scratch& scratch) const {
    std::string& marked = scratch.marked;
    std::vector<std::string_view>& symbols = scratch.symbols;
    // A shortcut past the Unicode steps. "Hi A" with a leading marker becomes the symbols marker,
    // h, i, marker, a. Empty text yields just the marker, or no symbols if none is prepended.
    if (bpe_file::isAsciiText(text)) {
        // Lower-casing ASCII gives ASCII, which every normal form leaves alone; each byte is a
        // character of its own but CR LF, and a marker is a character of its own before ASCII.
        marked.reserve(text.size() * bpe_file::wordBoundary.size() + bpe_file::wordBoundary.size());
        if (prependWordBoundary) marked += bpe_file::wordBoundary;
        for (char c : text) {
            if (c == ' ')
                marked += bpe_file::wordBoundary;
            else
                marked += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // Views are taken only once marked is complete, since appending could move its buffer.
        const std::string_view all(marked);
        for (std::size_t i = 0; i < all.size();) {
            std::size_t length = 1;
            if (all.substr(i).starts_with(bpe_file::wordBoundary))
                length = bpe_file::wordBoundary.size();
            else if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n')
                length = 2;
            symbols.push_back(all.substr(i, length));
            i += length;
        }
        return merged(scratch, true);
    }

    // Spaces are replaced after NFKC because it turns characters such as the no-break space into a
    // plain space, which must become a marker too.
    const std::string folded = platform::text::nfkc(platform::text::lowercased(text));
    marked.reserve(folded.size() + bpe_file::wordBoundary.size() * 4);
    if (prependWordBoundary) marked += bpe_file::wordBoundary;
    // Going byte by byte is sound in UTF-8, where the byte of a space never occurs inside a longer
    // character.
    for (char c : folded) {
        if (c == ' ')
            marked += bpe_file::wordBoundary;
        else
            marked += c;
    }
    // Every symbol is a run of whole characters of one text, so a merge only widens a view.
    const platform::text::CharacterViews characters(marked);
    symbols.assign(characters.begin(), characters.end());
    return merged(scratch, false);
}

// Joins the lowest-ranked pair until no rule applies. With rules (l, o) at rank 0 and (lo, w) at
// rank 1, the symbols l, o, w become lo, w and then low.
BpeTokenizer::Encoding BpeTokenizer::merged(Scratch& scratch, bool nfcSymbols) const {
    std::vector<std::string_view>& symbols = scratch.symbols;
    // The rank of each adjacent pair's rule, kept across merges: a merge changes only the pairs
    // beside the symbols it joins. A rank names one pair, so equal ranks are equal pairs.
    std::vector<std::size_t>& ranks = scratch.ranks;
    std::vector<bool>& joined = scratch.joined;
    ranks.clear();
    // ranks[i] belongs to the pair of symbols i and i + 1, so there is one rank fewer than there
    // are symbols.
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) ranks.push_back(rankOf(symbols[i], symbols[i + 1]));
    // At least two symbols mean that ranks is not empty, so the minimum can be dereferenced. Each
    // pass joins at least one pair, so the loop ends.
    while (symbols.size() >= 2) {
        const std::size_t bestRank = *std::min_element(ranks.begin(), ranks.end());
        // noRank is the largest size_t, so it is the minimum only when no adjacent pair has a
        // rule.
        if (bestRank == noRank) break;

        // Every occurrence of the pair, left to right, as the rule's one application; the pairs
        // of symbols neither side of a join keep their rank.
        joined.assign(symbols.size(), false);
        // The write position never passes the read position i, so symbols and ranks can be
        // compacted in place.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < symbols.size();) {
            // Joins do not overlap: with a rule for (a, a), the symbols a, a, a become aa, a.
            if (i + 1 < symbols.size() && ranks[i] == bestRank) {
                // The two views lie next to each other in the marked text, so lengthening the left
                // one covers both without copying.
                symbols[kept] =
                    std::string_view(symbols[i].data(), symbols[i].size() + symbols[i + 1].size());
                joined[kept++] = true;
                i += 2;
            } else {
                symbols[kept] = symbols[i];
                if (i + 1 < symbols.size()) ranks[kept] = ranks[i];
                joined[kept++] = false;
                ++i;
            }
        }
        symbols.resize(kept);
        // kept is at least 1 here, since the pass began with two or more symbols, so the
        // subtraction can't wrap.
        ranks.resize(kept - 1);
        // Slots beside a joined symbol hold stale ranks from the compaction and must be looked up
        // again before the next minimum is taken.
        for (std::size_t k = 0; k + 1 < kept; ++k)
            if (joined[k] || joined[k + 1]) ranks[k] = rankOf(symbols[k], symbols[k + 1]);
    }

    Encoding encoding;
    encoding.ids.reserve(symbols.size());
    for (std::string_view symbol : symbols) {
        const std::int64_t* id = nullptr;
        // For a plain symbol the table already reflects both lookups, so an unknown one goes
        // straight to the unknown id.
        if (const std::size_t index = plainIndex(symbol); index != noRank) {
            if (plainIds_[index].known) id = &plainIds_[index].id;
        } else {
            id = addedLookup_.empty() ? nullptr : find(addedLookup_, symbol, nfcSymbols);
            if (!id) id = find(vocabLookup_, symbol, nfcSymbols);
        }
        if (id) {
            encoding.ids.push_back(*id);
        } else {
            // Each unknown symbol gets its own id, even in a run. The flag is needed because
            // unknownId_ may equal a known piece's id, so the ids alone can't tell.
            encoding.ids.push_back(unknownId_);
            encoding.metUnknown = true;
        }
    }
    return encoding;
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool, bool prependWordBoundary) const {
    return encodeText(text, prependWordBoundary).ids;
}

// True also for text that gives no symbols, such as empty text without a leading marker.
bool BpeTokenizer::encodesWithoutUnknown(std::string_view text, bool prependWordBoundary) const {
    return !encodeText(text, prependWordBoundary).metUnknown;
}

} // namespace murmelix
