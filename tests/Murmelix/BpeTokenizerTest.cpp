// The byte-pair tokenizer of the CTC model: reading tokenizer.json, encoding, and the CTC owner's
// loading and boundary variants.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/BpeTokenizer.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::bpe_tokenizer_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::foundation::DomainError;
using quorvel::test::thrown;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

using Pieces = std::vector<std::string>;
using Rules = std::vector<std::pair<std::string, std::string>>;
using Ids = std::vector<std::int64_t>;
using IdMap = std::unordered_map<std::string, std::int64_t>;

// The word marker: in these tests every space in the text becomes one, and encoding with the
// boundary puts one more in front. It is defined before the rules because they are built from it,
// and objects in one source file are initialised from top to bottom.
const std::string mark = "\u2581";

// Rules for "hello world" (with its markers), a rule across a marker, and a few small ones.
const Rules rules = {
    {"l", "l"}, {"h", "e"},   {"he", "ll"},  {"hell", "o"},     {mark, "hello"}, {"w", "o"},
    {"r", "l"}, {"wo", "rl"}, {"worl", "d"}, {mark, "world"},   {"a", "a"},      {"f", "i"},
    {"b", "c"}, {"a", "b"},   {mark, "y"},   {"x", mark + "y"},
};

// Every single character and every merge result is a piece, numbered from 1; "<unk>" is 0 so that
// an unknown piece reads back as "<unk>".
std::pair<IdMap, std::map<std::int64_t, std::string>> piecesOf(const Rules& merges) {
    // An id is the size of the map just before the piece goes in, so ids have no gaps. The 15
    // single characters take 1 to 15, and the first merge result, "ll", takes 16. A piece that
    // came twice would keep its first id and use up no number.
    IdMap vocab{{"<unk>", 0}};
    for (const char* c : {"\u2581", "h", "e", "l", "o", "w", "r", "d", "a", "b", "c", "f", "i", "x", "y"})
        vocab.emplace(c, static_cast<std::int64_t>(vocab.size()));
    for (const auto& [left, right] : merges)
        vocab.emplace(left + right, static_cast<std::int64_t>(vocab.size()));
    // The ids are distinct, so turning the map round loses no piece.
    std::map<std::int64_t, std::string> names;
    for (const auto& [piece, id] : vocab) names[id] = piece;
    return {vocab, names};
}

// Lets the rows below be written as pieces instead of ids: the text is encoded with the rules
// above and the ids are read back through the same numbering.
class BpeTokenizerEncodeTest : public ::testing::Test {
  protected:
    // The numbering is built twice, once for the tokenizer and once for the names. The two agree
    // because ids depend on the order of insertion, not on the order in which the hash map is
    // walked.
    BpeTokenizerEncodeTest() : tokenizer_(piecesOf(rules).first, rules, {}), names_(piecesOf(rules).second) {}

    Pieces pieces(const std::string& text, bool boundary) const {
        Pieces out;
        // An id that is not in the numbering makes at() throw, so a stray id fails the test
        // instead of being read as some piece.
        for (std::int64_t id : tokenizer_.encode(text, false, boundary)) out.push_back(names_.at(id));
        return out;
    }

    BpeTokenizer tokenizer_;
    std::map<std::int64_t, std::string> names_;
};

// The rank of a rule is its place in the list, counted from 0. Moving a rule can therefore change
// the expected pieces, even when the set of rules stays the same.
TEST_F(BpeTokenizerEncodeTest, MergesLowestRankFirstOverTheWholeText) {
    struct Row {
        const char* name;
        std::string text;
        bool boundary;
        Pieces expected;
    };
    // In "abc", (b, c) has rank 12 and (a, b) rank 13, so "bc" is joined first and "a" is left
    // over. In "x y", the marker and "y" join at rank 14, and that result then joins "x" at rank
    // 15. "aaaa" stops at two "aa", as no rule joins those.
    const Row rows[] = {
        {"empty, with the boundary", "", true, {mark}},
        {"empty, without it", "", false, {}},
        {"two words", "Hello World", true, {mark + "hello", mark + "world"}},
        {"two words without the boundary", "Hello World", false, {"hello", mark + "world"}},
        {"upper case", "HELLO WORLD", true, {mark + "hello", mark + "world"}},
        {"full-width letters", "\uFF28\uFF45\uFF4C\uFF4C\uFF4F", true, {mark + "hello"}},
        {"the ligature fi", "\uFB01", false, {"fi"}},
        {"three equal symbols", "aaa", false, {"aa", "a"}},
        {"four equal symbols", "aaaa", false, {"aa", "aa"}},
        {"the lower rank wins over the left pair", "abc", false, {"a", "bc"}},
        {"a rule across a marker", "x y", false, {"x" + mark + "y"}},
        {"every space is a marker", "a  b", false, {"a", mark, mark, "b"}},
        {"a tab stays a symbol", "a\tb", false, {"a", "<unk>", "b"}},
        {"a line break stays a symbol", "a\nb", false, {"a", "<unk>", "b"}},
        {"CR LF is one symbol", "a\r\nb", false, {"a", "<unk>", "b"}},
        {"no rule applies", "dr", false, {"d", "r"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pieces(row.text, row.boundary), row.expected);
    }
}

TEST_F(BpeTokenizerEncodeTest, SpecialTokensChangeNothing) {
    // Both calls leave the boundary at its default, so the flag for special tokens is the one
    // thing that differs between them.
    EXPECT_EQ(tokenizer_.encode("hello world", true), tokenizer_.encode("hello world", false));
}

// The lookup order for a piece is the added tokens, then the vocabulary. A piece found in neither
// takes the id of "<unk>", sought in the same order, and 0 when there is none. In the second row
// "b" is in neither map and so becomes 9, not 3.
TEST(BpeTokenizerIdTest, AddedTokensFirstThenTheVocabularyThenUnknown) {
    struct Row {
        const char* name;
        IdMap vocab;
        IdMap added;
        Ids expected; // of "ab"
        // False as soon as one piece had to fall back, whichever id the fallback gave.
        bool known;
    };
    const Row rows[] = {
        {"an added token wins", {{"a", 1}, {"b", 2}}, {{"a", 7}}, {7, 2}, true},
        {"the added unknown first", {{"a", 1}, {"<unk>", 3}}, {{"<unk>", 9}}, {1, 9}, false},
        {"then the vocabulary's unknown", {{"a", 1}, {"<unk>", 3}}, {}, {1, 3}, false},
        {"no unknown anywhere", {{"a", 1}}, {}, {1, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With no merge rules "ab" stays two symbols, so "a" and "b" are looked up separately.
        const BpeTokenizer tokenizer(row.vocab, {}, row.added);
        EXPECT_EQ(tokenizer.encode("ab", false, false), row.expected);
        EXPECT_EQ(tokenizer.encodesWithoutUnknown("ab", false), row.known);
    }
}

TEST(BpeTokenizerIdTest, UnknownSymbolsAreTold) {
    // "<unk>" shares id 2 with "a" on purpose: the ids of a result then cannot show that a piece
    // was unknown, and the separate question has to answer it.
    const BpeTokenizer tokenizer({{mark, 1}, {"a", 2}, {"<unk>", 2}}, {}, {});
    EXPECT_TRUE(tokenizer.encodesWithoutUnknown("a a"));
    EXPECT_TRUE(tokenizer.encodesWithoutUnknown(""));
    // Without the boundary the empty text has no pieces at all, so none is unknown.
    EXPECT_TRUE(tokenizer.encodesWithoutUnknown("", false));
    // Same ids as "a a": only the lookup says that one piece was unknown.
    EXPECT_EQ(tokenizer.encode("a b"), tokenizer.encode("a a"));
    EXPECT_FALSE(tokenizer.encodesWithoutUnknown("a b"));
    // A tab is not turned into a marker. It stays a symbol of its own, and this vocabulary has no
    // piece for it.
    EXPECT_FALSE(tokenizer.encodesWithoutUnknown("a\ta", false));
}

TEST(BpeTokenizerIdTest, PiecesCompareUnderCanonicalEquivalence) {
    // The same letter in two spellings: "e" followed by a combining accent, and one single code
    // point. Their bytes differ, so a plain string comparison would treat them as two pieces.
    const std::string decomposed = "e\u0301", composed = "\u00E9";
    // Rules and pieces written decomposed, text composed, and the other way round.
    const BpeTokenizer tokenizer({{"caf" + decomposed, 5}, {decomposed, 6}, {"c", 1}, {"a", 2}, {"f", 3}},
                                 {{"c", "a"}, {"ca", "f"}, {"caf", decomposed}}, {});
    // The symbols c, a, f and the accented letter join step by step into the whole word, id 5.
    // "ca" and "caf" have no ids of their own, which does no harm, because the lookup comes after
    // the merging has ended.
    EXPECT_EQ(tokenizer.encode("Caf" + composed, false, false), Ids({5}));
    EXPECT_EQ(tokenizer.encode("CAF" + decomposed, false, false), Ids({5}));
    EXPECT_EQ(tokenizer.encode(composed, false, false), Ids({6}));
    EXPECT_TRUE(tokenizer.encodesWithoutUnknown("caf" + composed, false));

    // A key in both forms: the composed one is the piece.
    const BpeTokenizer both({{decomposed, 1}, {composed, 2}}, {}, {});
    EXPECT_EQ(both.encode(decomposed, false, false), Ids({2}));
    const BpeTokenizer added({{composed, 2}}, {}, {{decomposed, 4}});
    // The added token, written decomposed, still comes before the vocabulary's composed piece: 4,
    // not 2.
    EXPECT_EQ(added.encode(composed, false, false), Ids({4}));
}

TEST(BpeTokenizerIdTest, ARepeatedRuleKeepsItsFirstRank) {
    // (b, c) at rank 0 beats (a, b) at rank 1, though it comes again at rank 2.
    const BpeTokenizer tokenizer({{"a", 1}, {"b", 2}, {"c", 3}, {"ab", 4}, {"bc", 5}},
                                 {{"b", "c"}, {"a", "b"}, {"b", "c"}}, {});
    // If the later repeat set the rank, (b, c) would fall to 2 and (a, b) at 1 would win, giving
    // "ab" and "c", which is {4, 3}.
    EXPECT_EQ(tokenizer.encode("abc", false, false), Ids({1, 5}));
}

// Byte-pair encoding by its definition: while some adjacent pair has a rule, every occurrence of the
// pair with the lowest rank is joined, left to right. Over characters that are each one code point
// and that lower-case to one code point.
Pieces mergedByDefinition(const std::string& text, bool boundary, const Rules& merges) {
    // Holds just the capitals that the seeded texts below can contain. A capital added to their
    // alphabet needs an entry here, or the definition would leave it unfolded.
    static const std::map<std::string, std::string> lower = {{"A", "a"}, {"\u0414", "\u0434"}};
    Pieces symbols;
    if (boundary) symbols.push_back(mark);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along with the
        // byte that leads it. The letter é is C3 A9: A9 & C0 is 80, which makes the length 2.
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
            ++length;
        const std::string character = text.substr(i, length);
        const auto lowered = lower.find(character);
        symbols.push_back(character == " " ? mark : lowered != lower.end() ? lowered->second : character);
        i += length;
    }
    std::map<std::pair<std::string, std::string>, std::size_t> firstRank;
    // emplace leaves an existing entry alone, so a rule that is repeated keeps its lowest rank.
    for (std::size_t rank = 0; rank < merges.size(); ++rank) firstRank.emplace(merges[rank], rank);
    while (true) {
        // One past the last rank stands for "no rule found". If it survives the scan, no adjacent
        // pair can be joined and the symbols are final. Otherwise the pass below joins at least
        // one pair, so the list shrinks and the loop must end.
        std::size_t best = merges.size();
        for (std::size_t k = 0; k + 1 < symbols.size(); ++k)
            if (const auto rule = firstRank.find({symbols[k], symbols[k + 1]}); rule != firstRank.end())
                best = std::min(best, rule->second);
        if (best == merges.size()) return symbols;
        Pieces joined;
        for (std::size_t k = 0; k < symbols.size(); ++k) {
            // Joins the best pair throughout the list in one pass. Symbols already joined in this
            // pass are not looked at again until the next one.
            if (k + 1 < symbols.size() && merges[best] == std::pair{symbols[k], symbols[k + 1]}) {
                joined.push_back(symbols[k] + symbols[k + 1]);
                // Steps over the right half, which is now used up, so matches cannot overlap:
                // "aaa" under (a, a) gives "aa" and "a".
                ++k;
            } else {
                joined.push_back(symbols[k]);
            }
        }
        symbols = std::move(joined);
    }
}

// Seeded rules over a small alphabet, so that merges chain, repeat and overlap, and seeded texts in
// plain ASCII and with other letters: the encoder's pieces are the definition's, whichever way it
// splits the text into characters.
TEST(BpeTokenizerMergeTest, PiecesAreThoseOfTheDefinition) {
    // The first six entries are the plain ASCII ones, and the texts below rely on that order.
    // Putting another letter among them would end the ASCII-only half of the test.
    const std::vector<std::string> alphabet = {"a", "b", "c", "d", " ", "A", "\u00E9", "\u0434", "\u0414"};
    // The fixed seed brings the same rules and texts back on each run with the same standard
    // library. Another library may map the generator's numbers to other picks, which is fine,
    // since the expected pieces are computed and not written down.
    std::mt19937 random(20261228);
    const auto pick = [&random](std::size_t size) {
        // Both ends of the range are included, hence size - 1. The size must be at least 1,
        // because 0 would wrap round to a huge bound.
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    // Every symbol a text can start with, after capitals are folded and spaces become markers.
    // This is what lets vocab.at below find each piece.
    Pieces pieces = {mark, "a", "b", "c", "d", "\u00E9", "\u0434"};
    Rules merges;
    for (int k = 0; k < 300; ++k) {
        // These references point into the vector that grows at the end of the loop body. They stay
        // valid long enough because the rule is copied and the joined string built before
        // push_back can move the elements.
        const std::string& left = pieces[pick(pieces.size())];
        const std::string& right = pieces[pick(pieces.size())];
        merges.emplace_back(left, right);
        pieces.push_back(left + right);
    }
    IdMap vocab;
    // Different pairs can join to the same string, as "ab" + "c" and "a" + "bc" do. The repeat is
    // not inserted and the first id stands.
    for (const std::string& piece : pieces) vocab.emplace(piece, static_cast<std::int64_t>(vocab.size()));
    const BpeTokenizer tokenizer(vocab, merges, {});
    for (int k = 0; k < 2000; ++k) {
        std::string text;
        const bool ascii = k % 2 == 0;
        // Draws 0 to 23 characters, so empty texts occur too. pick(6) stays within the ASCII
        // entries.
        for (std::size_t n = pick(24); n > 0; --n) text += alphabet[pick(ascii ? 6 : alphabet.size())];
        // Steps of 2 and of 3 together reach all four combinations: k = 0 is ASCII without the
        // boundary, 1 mixed with it, 2 ASCII with it and 3 mixed without it.
        const bool boundary = k % 3 != 0;
        SCOPED_TRACE(text);
        Ids expected;
        for (const std::string& piece : mergedByDefinition(text, boundary, merges))
            expected.push_back(vocab.at(piece));
        ASSERT_EQ(tokenizer.encode(text, false, boundary), expected);
    }
}

// A scratch model folder for tokenizer.json files.
class BpeTokenizerLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bpe-tokenizer-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs a string it may
        // change. A fatal failure here keeps the test body from running, which would otherwise
        // write to a path relative to the working directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    void write(const std::string& text) const {
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement and can be loaded right after. Writing again replaces the old contents.
        std::ofstream(folder_ / "tokenizer.json", std::ios::binary) << text;
    }
    // A well-formed file with these parts, and everything else a real one has.
    static std::string file(const json& merges, const json& added = json::array(),
                            const json& vocab = json{{"a", 1}, {"b", 2}, {"ab", 3}}) {
        // A braced list whose entries are all pairs led by a string becomes a JSON object. That is
        // why lists of objects or pairs in the tests below are spelled with json::array.
        json model = {{"type", "BPE"},      {"vocab", vocab},       {"merges", merges},
                      {"dropout", nullptr}, {"unk_token", "<unk>"}, {"byte_fallback", false}};
        return json{{"version", "1.0"}, {"normalizer", nullptr}, {"added_tokens", added}, {"model", model}}
            .dump();
    }

    fs::path folder_;
};

TEST_F(BpeTokenizerLoadTest, ReadsTheVocabularyRulesAndAddedTokens) {
    write(file({"a b"}, json::array({{{"id", 0}, {"content", "<unk>"}, {"special", true}},
                                     {{"id", 9}, {"content", "ab"}}})));
    const auto tokenizer = BpeTokenizer::load(folder_);
    EXPECT_THAT(tokenizer->vocab(), UnorderedElementsAre(Pair("a", 1), Pair("b", 2), Pair("ab", 3)));
    EXPECT_THAT(tokenizer->merges(), ElementsAre(Pair("a", "b")));
    EXPECT_THAT(tokenizer->addedTokens(), UnorderedElementsAre(Pair("<unk>", 0), Pair("ab", 9)));
    // "a" and "b" join to "ab", whose added id 9 comes before the vocabulary's 3. The marker and
    // "c" have no piece, so both take the added "<unk>", 0.
    EXPECT_EQ(tokenizer->encode("ab c", false, false), Ids({9, 0, 0}));
}

TEST_F(BpeTokenizerLoadTest, SplitsMergeEntriesAtTheFirstSpace) {
    write(file({"  a b", "a  b", "ab", "a ", " ", "", "c d e", "x y"}));
    // Leading spaces are skipped, the first space after the left part splits, and the rest is kept
    // as it is, so "a  b" gives " b" on the right. The four entries with nothing for one side are
    // dropped without an error.
    EXPECT_THAT(BpeTokenizer::load(folder_)->merges(),
                ElementsAre(Pair("a", "b"), Pair("a", " b"), Pair("c", "d e"), Pair("x", "y")));
}

TEST_F(BpeTokenizerLoadTest, AddedTokensAreReadLeniently) {
    struct Row {
        const char* name;
        json added;
        IdMap expected;
    };
    // An object without a string content and a whole-number id is passed over by itself, but a
    // single entry that is no object discards the whole list, the good "d" included. Of two
    // spellings of one letter the later id wins, under the composed key.
    const Row rows[] = {
        {"entries of other forms skipped",
         json::array({{{"content", "a"}},
                      {{"id", 1}},
                      {{"content", 5}, {"id", 2}},
                      {{"content", "b"}, {"id", "3"}},
                      {{"content", "c"}, {"id", 1.5}},
                      {{"content", "d"}, {"id", 4}}}),
         {{"d", 4}}},
        {"a later entry replaces",
         json::array({{{"content", "d"}, {"id", 4}}, {{"content", "d"}, {"id", 5}}}),
         {{"d", 5}}},
        {"also when written in another form",
         json::array({{{"content", "e\u0301"}, {"id", 4}}, {{"content", "\u00E9"}, {"id", 5}}}),
         {{"\u00E9", 5}}},
        {"not an array", json{{"content", "d"}, {"id", 4}}, {}},
        {"an array of not only objects", json::array({{{"content", "d"}, {"id", 4}}, "e"}), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(file({"a b"}, row.added));
        EXPECT_EQ(BpeTokenizer::load(folder_)->addedTokens(), row.expected);
    }
    // Here the key for added tokens is absent altogether, which is allowed, as are an empty
    // vocabulary and an empty list of merges.
    write(R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})");
    EXPECT_THAT(BpeTokenizer::load(folder_)->addedTokens(), IsEmpty());
}

TEST_F(BpeTokenizerLoadTest, RefusesFilesItCannotUse) {
    using Kind = BpeTokenizer::ErrorKind;
    struct Row {
        const char* name;
        std::string text;
        Kind kind;
        std::string message;
    };
    const auto model = [](json fields) { return json{{"model", fields}}.dump(); };
    const json vocab = {{"a", 1}};
    // The fields are checked in the order type, vocabulary, merges, and the first one at fault is
    // reported. That is why many rows leave out the later fields: lower-case "bpe" is refused for
    // its type though it has no vocabulary. The id past the range is 2^63, one more than a signed
    // 64-bit integer holds.
    const Row rows[] = {
        {"a root array", "[1, 2]", Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {"a root string", "\"BPE\"", Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {"an empty root", "{}", Kind::missingField, "Missing required field: model"},
        {"a model array", R"({"model": []})", Kind::missingField, "Missing required field: model"},
        {"no type", model({{"vocab", vocab}, {"merges", json::array()}}), Kind::missingField,
         "Missing required field: model.type"},
        {"a type number", model({{"type", 1}}), Kind::missingField, "Missing required field: model.type"},
        {"lower-case bpe", model({{"type", "bpe"}}), Kind::unsupportedTokenizerType,
         "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {"a word-piece model", model({{"type", "WordPiece"}, {"vocab", vocab}}),
         Kind::unsupportedTokenizerType, "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
        {"no vocabulary", model({{"type", "BPE"}, {"merges", json::array()}}), Kind::missingField,
         "Missing required field: model.vocab"},
        {"a vocabulary array", model({{"type", "BPE"}, {"vocab", json::array({"a"})}}), Kind::missingField,
         "Missing required field: model.vocab"},
        {"a string id", model({{"type", "BPE"}, {"vocab", {{"a", "1"}}}}), Kind::missingField,
         "Missing required field: model.vocab"},
        {"a fractional id", model({{"type", "BPE"}, {"vocab", {{"a", 1.5}}}}), Kind::missingField,
         "Missing required field: model.vocab"},
        {"a boolean id", model({{"type", "BPE"}, {"vocab", {{"a", true}}}}), Kind::missingField,
         "Missing required field: model.vocab"},
        {"an id past the range", R"({"model": {"type": "BPE", "vocab": {"a": 9223372036854775808}}})",
         Kind::missingField, "Missing required field: model.vocab"},
        {"no merges", model({{"type", "BPE"}, {"vocab", vocab}}), Kind::missingField,
         "Missing required field: model.merges"},
        {"merges as pairs", model({{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array({{"a", "b"}})}}),
         Kind::missingField, "Missing required field: model.merges"},
        {"a merge number", model({{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array({"a b", 1})}}),
         Kind::missingField, "Missing required field: model.merges"},
        {"merges as a string", model({{"type", "BPE"}, {"vocab", vocab}, {"merges", "a b"}}),
         Kind::missingField, "Missing required field: model.merges"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(row.text);
        const auto error = thrown<BpeTokenizer::Error>([&] { BpeTokenizer::load(folder_); });
        // Stops the test before the error is used when none was caught.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
        EXPECT_EQ(error->errorDescription(), row.message);
    }
}

TEST_F(BpeTokenizerLoadTest, TheFileAndTheParserFailAsThemselves) {
    // SetUp leaves the folder empty, so there is no file yet.
    const auto missing = thrown<BpeTokenizer::Error>([&] { BpeTokenizer::load(folder_); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), BpeTokenizer::ErrorKind::fileNotFound);
    EXPECT_EQ(missing->errorDescription(),
              "tokenizer.json not found at " + (folder_ / "tokenizer.json").string());

    // Text cut off in the middle: the parser's own exception comes through here, not the
    // tokenizer's error type.
    write("{\"model\": ");
    EXPECT_THROW(BpeTokenizer::load(folder_), json::parse_error);
    // Nested past any real file: refused before a value is built.
    write(std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_THROW(BpeTokenizer::load(folder_), json::parse_error);

    // The file has to go first, since a directory cannot be made over it. A directory by that name
    // exists but cannot be read as a file, so the failure is the platform's error and not
    // fileNotFound.
    fs::remove(folder_ / "tokenizer.json");
    fs::create_directory(folder_ / "tokenizer.json");
    EXPECT_THROW(BpeTokenizer::load(folder_), DomainError);
}

class CtcTokenizerTest : public BpeTokenizerLoadTest {};

TEST_F(CtcTokenizerTest, EncodesWithAndWithoutTheBoundary) {
    // The marker with "q" and "q" alone share id 7, which makes the two ways of encoding "q" come
    // out equal for the last check.
    const CtcTokenizer tokenizer(std::make_shared<const BpeTokenizer>(
        IdMap{{mark, 1}, {"a", 2}, {"b", 3}, {mark + "b", 4}, {mark + "q", 7}, {"q", 7}},
        Rules{{mark, "b"}, {mark, "q"}}, IdMap{}));
    EXPECT_EQ(tokenizer.encode(""), Ids({1}));
    EXPECT_THAT(tokenizer.encodeWithoutBoundary(""), IsEmpty());
    // The variant with the boundary comes first. The empty one is kept, because it differs from
    // the other.
    EXPECT_EQ(tokenizer.encodeVariants(""), std::vector<Ids>({{1}, {}}));
    // The second marker joins "b" into one piece, 4, while the boundary marker stays alone before
    // "a", as no rule joins those two.
    EXPECT_EQ(tokenizer.encode("a b"), Ids({1, 2, 4}));
    EXPECT_EQ(tokenizer.encodeWithoutBoundary("a b"), Ids({2, 4}));
    EXPECT_EQ(tokenizer.encodeVariants("A B"), std::vector<Ids>({{1, 2, 4}, {2, 4}}));
    // Same ids either way: one variant.
    EXPECT_EQ(tokenizer.encodeVariants("q"), std::vector<Ids>({{7}}));
}

TEST_F(CtcTokenizerTest, LoadsTheFolderAndWrapsEveryFailure) {
    const auto missing = thrown<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder_); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), CtcTokenizer::ErrorKind::tokenizerNotFound);
    // The message names the folder, where the byte-pair tokenizer's own error names the file
    // inside it.
    EXPECT_EQ(missing->errorDescription(), "tokenizer.json not found at " + folder_.string());
    EXPECT_EQ(missing->underlying(), nullptr);
    // A slash at the end of the path must not show in the message.
    const auto trailing = thrown<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder_.string() + "/"); });
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->errorDescription(), missing->errorDescription());

    write("{not json");
    const auto parse = thrown<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder_); });
    ASSERT_TRUE(parse);
    EXPECT_EQ(parse->kind(), CtcTokenizer::ErrorKind::initializationFailed);
    // The cause is kept as an exception pointer, so throwing it again is how its type is checked.
    // The pointer must not be null for that.
    const auto parseError = thrown<json::parse_error>([&] { std::rethrow_exception(parse->underlying()); });
    ASSERT_TRUE(parseError);
    // The parser's error, with the file and the place named.
    EXPECT_THAT(
        parse->errorDescription(),
        StartsWith("Failed to initialize HuggingFace tokenizer: The data of the file \u201c" +
                   (folder_ / "tokenizer.json").string() +
                   "\u201d couldn\u2019t be read because it isn\u2019t valid JSON: parse error at line 1, "
                   "column 3: syntax error"));

    write(R"({"model": {"type": "bpe"}})");
    const auto type = thrown<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder_); });
    ASSERT_TRUE(type);
    EXPECT_EQ(type->kind(), CtcTokenizer::ErrorKind::initializationFailed);
    EXPECT_EQ(
        type->errorDescription(),
        "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: bpe. Only 'BPE' is supported.");
    // The refusal of the type is still there as the cause, with its own error type, beneath the
    // general kind.
    EXPECT_TRUE(thrown<BpeTokenizer::Error>([&] { std::rethrow_exception(type->underlying()); }));

    write(file({"a b"}));
    EXPECT_EQ(CtcTokenizer::load(folder_)->encodeWithoutBoundary("ab"), Ids({3}));
}

TEST(CtcTokenizerErrorTest, TheOtherMessages) {
    EXPECT_EQ(CtcTokenizer::Error::missingFile("vocab.json", "/models/ctc").errorDescription(),
              "Missing required file 'vocab.json' in /models/ctc");
    EXPECT_EQ(CtcTokenizer::Error::applicationSupportNotFound().errorDescription(),
              "Application Support directory not found");
    EXPECT_EQ(CtcTokenizer::Error::applicationSupportNotFound().kind(),
              CtcTokenizer::ErrorKind::applicationSupportNotFound);
}

// The folder's path is worked out when the fixture is constructed, which is before SetUp runs.
class CtcTokenizerDirectoryTest : public quorvel::test::PlatformTest {
  protected:
    void TearDown() override {
        // Removed before the base class tears down, so that no model folder is left for a later
        // test that expects none.
        fs::remove_all(folder);
        PlatformTest::TearDown();
    }
    const fs::path folder = platform::foundation::FileLocations::applicationSupport() / "Murmelix" /
                            "Models" / "parakeet-ctc-110m-coreml";
};

TEST_F(CtcTokenizerDirectoryTest, TheSmallModelsFolderInTheStore) {
    EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(), folder);
    // Asking for the directory just gives its path and does not create it.
    EXPECT_FALSE(fs::exists(folder));
    const auto missing = thrown<CtcTokenizer::Error>([] { CtcTokenizer::load(); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->errorDescription(), "tokenizer.json not found at " + folder.string());

    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer.json")
        << R"({"model": {"type": "BPE", "vocab": {"a": 4}, "merges": []}})";
    // The load succeeds after the failed one above, so a failure is not remembered: the folder is
    // read again.
    EXPECT_EQ(CtcTokenizer::load()->encodeWithoutBoundary("a"), Ids({4}));
}

} // namespace
} // namespace murmelix::bpe_tokenizer_test
