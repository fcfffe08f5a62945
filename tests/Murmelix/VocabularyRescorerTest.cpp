// The vocabulary rescorer's set-up and the helpers its passes share.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Murmelix/ContextBiasingConstants.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "Murmelix/CustomVocabularyTerm.hpp"
#include "Murmelix/TokenTiming.hpp"
#include "Murmelix/VocabularyRescorer.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::vocabulary_rescorer_test {
namespace {

using Rescorer = VocabularyRescorer;
using Aliases = std::vector<std::string>;

// Builds a spotter from empty models, which is enough because the tests here check only that a
// rescorer has one and gives it back. Calls make separate objects, so a test that compares
// pointers has to keep the one it passed in.
std::shared_ptr<const CtcKeywordSpotter> spotter() {
    return std::make_shared<const CtcKeywordSpotter>(CtcModels{}, 0);
}

// The null third argument is accepted by the constructor, unlike a null spotter, which throws.
// Without terms the vocabulary is empty, which suits the methods whose results here come from
// their arguments alone.
Rescorer rescorerOver(std::vector<CustomVocabularyTerm> terms = {}) {
    return Rescorer(spotter(), CustomVocabularyContext(std::move(terms)), nullptr);
}

// Leaving out the aliases passes nullopt, not an empty list; the second constructor argument stays
// unset throughout.
CustomVocabularyTerm term(std::string text, std::optional<Aliases> aliases = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::move(aliases));
}

// --- Normalisation ---

struct NormalizeCase {
    std::string name;
    std::string input;
    std::string expected;
};

class NormalizeForSimilarityTest : public ::testing::TestWithParam<NormalizeCase> {};

// The strings are compared byte for byte, so a case also fixes the Unicode form of the result: a
// decomposed accent has to come back decomposed, not merged into one code point.
TEST_P(NormalizeForSimilarityTest, KeepsLettersMarksNumbersApostrophesAndHyphens) {
    EXPECT_EQ(Rescorer::normalizeForSimilarity(GetParam().input), GetParam().expected);
}

// Dropped characters leave no gap, so "A+B" becomes "ab", whereas space, tab and line feed
// separate words and runs of them shrink to one space. In "one , two" the comma goes first and the
// two spaces left around it then count as one run. Carriage return, no-break space and em dash are
// dropped like punctuation, which glues their neighbours together. Text with nothing left gives an
// empty string, and other methods have to cope with that.
INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, NormalizeForSimilarityTest,
    ::testing::Values(NormalizeCase{"extra spaces and punctuation", "  Hello,  World! ", "hello world"},
                      NormalizeCase{"apostrophes stay", "Rock'n'Roll", "rock'n'roll"},
                      NormalizeCase{"hyphen stays", "e-mail", "e-mail"},
                      NormalizeCase{"plus joins", "A+B", "ab"}, NormalizeCase{"slash joins", "AC/DC", "acdc"},
                      NormalizeCase{"punctuation only", " ?!... ,; ", ""},
                      NormalizeCase{"line feed separates", "one\ntwo", "one two"},
                      NormalizeCase{"tabs separate once", "one\t\t two", "one two"},
                      NormalizeCase{"carriage return joins", "one\rtwo", "onetwo"},
                      NormalizeCase{"typographic apostrophe dropped", "Don\u2019t", "dont"},
                      NormalizeCase{"no-break space joins", "one\u00A0two", "onetwo"},
                      NormalizeCase{"em dash joins", "one\u2014two", "onetwo"},
                      NormalizeCase{"a dropped character between spaces leaves one", "one , two", "one two"},
                      NormalizeCase{"accents and digits kept, symbols dropped", "Café № 42", "café 42"},
                      NormalizeCase{"combining marks kept", "Cafe\u0301", "cafe\u0301"},
                      NormalizeCase{"other scripts lower-cased", "Привет, МИР", "привет мир"},
                      NormalizeCase{"full case mapping", "İSTANBUL", "i\u0307stanbul"},
                      NormalizeCase{"empty", "", ""}),
    quorvel::test::NamedCase());

// --- Similarity ---

struct SimilarityCase {
    std::string name;
    std::string a;
    std::string b;
    // Runs from 0 for nothing in common to 1 for equal text.
    float expected;
};

class StringSimilarityTest : public ::testing::TestWithParam<SimilarityCase> {};

// Both argument orders are checked because the score must be symmetric. EXPECT_FLOAT_EQ tolerates
// a few units in the last place, so a fraction such as 5/6 needs no exact representation.
TEST_P(StringSimilarityTest, IsOneMinusTheEditDistanceOverTheLongerLength) {
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ(Rescorer::stringSimilarity(c.a, c.b), c.expected);
    EXPECT_FLOAT_EQ(Rescorer::stringSimilarity(c.b, c.a), c.expected);
}

// "flaw" becomes "lawn" by deleting the f and appending an n: two edits over four characters, 1 -
// 2/4 = 0.5. "héllo" against "hallo" is one edit over five characters, 0.8; counted in UTF-8 bytes
// it would be two edits over six. Two empty strings have no longer length to divide by and are
// defined as equal. CR LF counts once, so "a\r\n" has two characters and loses one, giving 0.5.
INSTANTIATE_TEST_SUITE_P(VocabularyRescorer, StringSimilarityTest,
                         ::testing::Values(SimilarityCase{"both empty", "", "", 1.0f},
                                           SimilarityCase{"case ignored", "abc", "ABC", 1.0f},
                                           SimilarityCase{"two edits over four", "flaw", "lawn", 0.5f},
                                           SimilarityCase{"one empty", "abc", "", 0.0f},
                                           SimilarityCase{"characters not bytes", "héllo", "hallo", 0.8f},
                                           SimilarityCase{"canonical equivalence", "café", "cafe\u0301",
                                                          1.0f},
                                           SimilarityCase{"CR LF is one character", "a\r\n", "a", 0.5f},
                                           SimilarityCase{"other scripts", "Москва", "москве", 5.0f / 6.0f}),
                         quorvel::test::NamedCase());

// --- Capital transfer ---

struct CapitalCase {
    std::string name;
    // The text being replaced; the cases use only its first character, to decide whether a capital
    // is wanted.
    std::string original;
    std::string replacement;
    std::string expected;
};

class PreserveCapitalizationTest : public ::testing::TestWithParam<CapitalCase> {};

// Called on an instance, unlike the static normalisation and similarity functions, but with an
// empty vocabulary, so the result depends on the two strings alone.
TEST_P(PreserveCapitalizationTest, OnlyAnInitialCapitalIsCarriedOver) {
    const auto& c = GetParam();
    EXPECT_EQ(rescorerOver().preserveCapitalization(c.original, c.replacement), c.expected);
}

// The transfer works one way: a capital in the original raises the replacement's first character,
// but a lower-case original leaves "WORLD" as it is. The rest of the replacement is untouched, so
// "iPhone" becomes "IPhone". Raising the first character can lengthen the text, since "ß" maps to
// "SS". An empty string on either side returns the replacement unchanged.
INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, PreserveCapitalizationTest,
    ::testing::Values(CapitalCase{"capital carried", "Hello", "world", "World"},
                      CapitalCase{"lower-case original", "hello", "world", "world"},
                      CapitalCase{"replacement already capital", "Hello", "World", "World"},
                      CapitalCase{"nothing lower-cased", "hello", "WORLD", "WORLD"},
                      CapitalCase{"empty original", "", "world", "world"},
                      CapitalCase{"empty replacement", "Hello", "", ""},
                      CapitalCase{"digit first", "Hello", "4chan", "4chan"},
                      CapitalCase{"only the first character", "Hello", "iPhone", "IPhone"},
                      CapitalCase{"full case mapping", "Hello", "ßtraße", "SStraße"},
                      CapitalCase{"accented", "Élan", "éclair", "Éclair"},
                      CapitalCase{"other scripts", "Москва", "питер", "Питер"}),
    quorvel::test::NamedCase());

// --- Adaptive weight ---

struct CbwCase {
    std::string name;
    // Written in the table as {adaptive, reference token count}.
    Rescorer::Config config;
    float base;
    std::int64_t tokens;
    float expected;
};

class AdaptiveCbwTest : public ::testing::TestWithParam<CbwCase> {};

// The expected values follow base × (1 + 0.3 × log2(tokens / reference)), applied only when the
// config is adaptive and the count exceeds the reference.
TEST_P(AdaptiveCbwTest, GrowsByThreeTenthsPerDoublingPastTheReference) {
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ(c.config.adaptiveCbw(c.base, c.tokens), c.expected);
}

// With reference 3, six tokens are one doubling, 4.5 × 1.3 = 5.85, and twelve are two, 4.5 × 1.6 =
// 7.2. One token is below the reference, where the logarithm would be negative; the weight stays
// at 4.5 instead of shrinking. Reference 2 with four tokens is again one doubling, 4.0 × 1.3 =
// 5.2.
INSTANTIATE_TEST_SUITE_P(VocabularyRescorer, AdaptiveCbwTest,
                         ::testing::Values(CbwCase{"double the reference", {true, 3}, 4.5f, 6, 5.85f},
                                           CbwCase{"four times the reference", {true, 3}, 4.5f, 12, 7.2f},
                                           CbwCase{"base three", {true, 3}, 3.0f, 6, 3.9f},
                                           CbwCase{"at the reference", {true, 3}, 3.0f, 3, 3.0f},
                                           CbwCase{"below the reference", {true, 3}, 4.5f, 1, 4.5f},
                                           CbwCase{"not adaptive", {false, 3}, 3.0f, 12, 3.0f},
                                           CbwCase{"other reference", {true, 2}, 4.0f, 4, 5.2f}),
                         quorvel::test::NamedCase());

// Pins both members together, because changing either default would alter the weight given to long
// terms.
TEST(VocabularyRescorerConfigTest, TheDefaultIsAdaptiveWithReferenceThree) {
    EXPECT_EQ(Rescorer::Config::defaultConfig(), (Rescorer::Config{true, 3}));
}

// --- Word timings ---

struct Piece {
    // The part of a TokenTiming that matters for grouping; the test body fills in the id and the
    // last member itself.
    std::string token;
    double start;
    double end;
};

struct WordTimingsCase {
    std::string name;
    std::vector<Piece> pieces;
    std::vector<Rescorer::WordTiming> expected;
};

class BuildWordTimingsTest : public ::testing::TestWithParam<WordTimingsCase> {};

// Words are compared with exact equality on their times. That works because a word's start and end
// are taken over from its pieces and not computed.
TEST_P(BuildWordTimingsTest, GroupsPiecesIntoWordsAtTheirMarkers) {
    std::vector<TokenTiming> timings;
    // Incremented before use, so the ids run from 1 and differ between pieces.
    std::int64_t id = 0;
    for (const auto& piece : GetParam().pieces)
        timings.push_back({piece.token, ++id, piece.start, piece.end, 0.9f});
    EXPECT_EQ(rescorerOver().buildWordTimings(timings), GetParam().expected);
}

// A word takes the start of its first piece and the end of its last: "▁hel" at 0.0–0.2 and "lo" at
// 0.2–0.3 give "hello" at 0.0–0.3. A lone marker closes the word before it but lends no time, so
// "theres" starts at 0.6, not at the marker's 0.1. Skipped pieces do not stretch a word either:
// "ab" ends at 0.3 although the blank, pad and empty pieces reach 1.1. A word that is blank after
// trimming is left out of the result.
INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, BuildWordTimingsTest,
    ::testing::Values(
        WordTimingsCase{"two words",
                        {{"▁hel", 0.0, 0.2}, {"lo", 0.2, 0.3}, {"▁world", 0.4, 0.7}},
                        {{"hello", 0.0, 0.3}, {"world", 0.4, 0.7}}},
        WordTimingsCase{"a lone marker ends a word and its times are unused",
                        {{"▁hi", 0.0, 0.1}, {"▁", 0.1, 0.5}, {"there", 0.6, 0.8}, {"s", 0.8, 0.9}},
                        {{"hi", 0.0, 0.1}, {"theres", 0.6, 0.9}}},
        WordTimingsCase{"no markers make one word",
                        {{"a", 0.0, 0.1}, {"b", 0.1, 0.2}, {"c", 0.2, 0.3}},
                        {{"abc", 0.0, 0.3}}},
        WordTimingsCase{"punctuation stays on the word before",
                        {{"▁hi", 0.0, 0.1}, {",", 0.1, 0.15}, {"▁you", 0.2, 0.3}, {".", 0.3, 0.35}},
                        {{"hi,", 0.0, 0.15}, {"you.", 0.2, 0.35}}},
        WordTimingsCase{"a first piece without a marker starts a word",
                        {{"lo", 0.0, 0.1}, {"▁x", 0.2, 0.3}},
                        {{"lo", 0.0, 0.1}, {"x", 0.2, 0.3}}},
        WordTimingsCase{
            "blank pad and empty pieces skipped",
            {{"▁a", 0.0, 0.1}, {"<blank>", 0.1, 0.9}, {"<pad>", 0.9, 1.0}, {"", 1.0, 1.1}, {"b", 0.2, 0.3}},
            {{"ab", 0.0, 0.3}}},
        WordTimingsCase{"empty", {}, {}},
        WordTimingsCase{"a space as marker",
                        {{" hel", 0.0, 0.1}, {"lo", 0.1, 0.2}, {" world", 0.3, 0.4}},
                        {{"hello", 0.0, 0.2}, {"world", 0.3, 0.4}}},
        WordTimingsCase{"spaces trimmed and blank words dropped",
                        {{"▁a\u00A0\t", 0.0, 0.1}, {"▁ ", 0.1, 0.2}, {"▁b", 0.3, 0.4}},
                        {{"a", 0.0, 0.1}, {"b", 0.3, 0.4}}}),
    quorvel::test::NamedCase());

struct BoundaryCase {
    std::string name;
    std::string piece;
    bool boundary;
    // The piece without its leading marker or space; equal to the piece when it begins no word.
    std::string stripped;
};

class WordBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

// The two functions have to agree: a piece reported as a boundary loses its first character, and
// one that is not comes back unchanged.
TEST_P(WordBoundaryTest, AMarkerOrASpaceBeginsAWord) {
    const auto& c = GetParam();
    EXPECT_EQ(isWordBoundary(c.piece), c.boundary);
    EXPECT_EQ(stripWordBoundaryPrefix(c.piece), c.stripped);
}

INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, WordBoundaryTest,
    ::testing::Values(BoundaryCase{"marker", "▁ab", true, "ab"}, BoundaryCase{"space", " ab", true, "ab"},
                      BoundaryCase{"lone marker", "▁", true, ""},
                      BoundaryCase{"no marker", "ab", false, "ab"},
                      BoundaryCase{"marker later", "a▁", false, "a▁"}, BoundaryCase{"empty", "", false, ""},
                      BoundaryCase{"non-ASCII after the marker", "▁über", true, "über"},
                      BoundaryCase{"a mark joins the marker's character", "▁\u0301a", true, "a"}),
    quorvel::test::NamedCase());

// --- Normalised forms of the vocabulary ---

struct FormsCase {
    std::string name;
    std::vector<CustomVocabularyTerm> vocabulary;
    // The term whose forms are asked for; it need not be part of the vocabulary.
    CustomVocabularyTerm term;
    // Normalised text and its number of words, in the order expected.
    std::vector<std::pair<std::string, std::int64_t>> expected;
};

class BuildNormalizedFormsTest : public ::testing::TestWithParam<FormsCase> {};

// The forms are flattened into pairs in a vector, so a wrong order fails as well as a wrong text
// or count.
TEST_P(BuildNormalizedFormsTest, GivesTheDistinctFormsInOrderOfFirstAppearance) {
    const auto& c = GetParam();
    std::vector<std::pair<std::string, std::int64_t>> forms;
    for (const auto& form : rescorerOver(c.vocabulary).buildNormalizedForms(c.term))
        forms.emplace_back(form.normalized, form.wordCount);
    EXPECT_EQ(forms, c.expected);
}

// Two entries differ only in case, so a lookup by lower-cased text has to collect the aliases of
// both. "Docker" is there to show that another term's aliases stay out.
const std::vector<CustomVocabularyTerm> kubernetesVocabulary = {term("Kubernetes", Aliases{"k8s"}),
                                                                term("Docker", Aliases{"moby"}),
                                                                term("kubernetes", Aliases{"Kube!"})};

// For "KUBERNETES" the order is its own text, then "k8s" and "kube" from the two vocabulary
// entries of that text, then its own alias "kates". When "Kube!" comes from both the vocabulary
// and the term, it is listed once. Words are counted after normalisation, so "big  apple" has two,
// and "..." normalises to nothing and gives no form. Composed and decomposed spellings of "Café"
// match although their bytes differ, which brings in "kaffee".
INSTANTIATE_TEST_SUITE_P(
    VocabularyRescorer, BuildNormalizedFormsTest,
    ::testing::Values(FormsCase{"nothing left and no aliases", {}, term("?!"), {}},
                      FormsCase{"aliases equal to the text",
                                {},
                                term("Tensor", Aliases{"tensor", "TENSOR!"}),
                                {{"tensor", 1}}},
                      FormsCase{"word counts",
                                {},
                                term("New York City", Aliases{"NYC", "big  apple", "..."}),
                                {{"new york city", 3}, {"nyc", 1}, {"big apple", 2}}},
                      FormsCase{"same-text terms' aliases before its own",
                                kubernetesVocabulary,
                                term("KUBERNETES", Aliases{"kates"}),
                                {{"kubernetes", 1}, {"k8s", 1}, {"kube", 1}, {"kates", 1}}},
                      FormsCase{"a term of the vocabulary counts its aliases once",
                                kubernetesVocabulary,
                                term("kubernetes", Aliases{"Kube!"}),
                                {{"kubernetes", 1}, {"k8s", 1}, {"kube", 1}}},
                      FormsCase{"lower-cased texts compare canonically",
                                {term("Cafe\u0301", Aliases{"kaffee"})},
                                term("Café"),
                                {{"café", 1}, {"kaffee", 1}}}),
    quorvel::test::NamedCase());

TEST(VocabularyRescorerVocabularySetTest, HoldsEveryTermsNormalisedTextAndAliasesButNoEmptyOnes) {
    const auto rescorer =
        rescorerOver({term("Kubernetes", Aliases{"k8s", "K8S"}), term("New York!", Aliases{"NYC", "..."}),
                      term("???"), term("kubernetes")});
    EXPECT_EQ(rescorer.buildVocabularyNormalizedSet(),
              (std::unordered_set<std::string>{"kubernetes", "k8s", "new york", "nyc"}));
    EXPECT_TRUE(rescorerOver().buildVocabularyNormalizedSet().empty());
}

// --- Making one ---

class VocabularyRescorerCreateTest : public quorvel::test::PlatformTest {
  protected:
    CustomVocabularyContext vocabulary{{term("Kubernetes")}};
    quorvel::test::TemporaryFolder store;
};

TEST_F(VocabularyRescorerCreateTest, AFolderWithoutTokenizerFailsWithTheTokenizersOwnError) {
    // The call sits in a lambda so that the helper can catch the exception and hand it back for
    // its kind and message to be examined.
    const auto failed = quorvel::test::thrown<CtcTokenizer::Error>(
        [&] { Rescorer::create(spotter(), vocabulary, Rescorer::Config::defaultConfig(), store.path()); });
    // Fatal, because the lines below dereference the caught error.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), CtcTokenizer::ErrorKind::tokenizerNotFound);
    EXPECT_EQ(failed->errorDescription(), "tokenizer.json not found at " + store.path().string());
}

TEST_F(VocabularyRescorerCreateTest, TheToneSetsFolderGivesARescorerWithItsTokenizerAndNoTree) {
    const auto folder = platform::sim::installToneCtcModels(store.path()).front();
    const auto searcher = spotter();
    // Both members differ from the default, so a create() that ignored the config would be
    // noticed.
    const Rescorer::Config config{false, 5};
    const auto rescorer = Rescorer::create(searcher, vocabulary, config, folder);
    ASSERT_NE(rescorer.ctcTokenizer(), nullptr);
    // The tokenizer made inside create() cannot be compared by pointer, so it is compared by
    // behaviour with one loaded afresh from the same folder.
    const auto piece = platform::sim::toneCtcVocabulary().front();
    EXPECT_EQ(rescorer.ctcTokenizer()->encodeWithoutBoundary(piece),
              CtcTokenizer::load(folder)->encodeWithoutBoundary(piece));
    // Pointer equality: the rescorer keeps the very spotter it was given.
    EXPECT_EQ(rescorer.spotter(), searcher);
    EXPECT_EQ(rescorer.vocabulary(), vocabulary);
    EXPECT_EQ(rescorer.config(), config);
    EXPECT_FALSE(rescorer.useBKTree());
    // With the tree switched off the optional stays empty, though the maximum distance still has
    // its value.
    EXPECT_FALSE(rescorer.bkTree().has_value());
    EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
    EXPECT_FALSE(rescorer.debugMode());
    EXPECT_EQ(rescorer.logger().category(), "VocabularyRescorer");
}

TEST_F(VocabularyRescorerCreateTest, WithoutAFolderTheModelStoresCtcFolderIsRead) {
    // Asked for before anything is installed, since the first create() has to find the folder
    // without a tokenizer in order to fail.
    const auto expected = CtcTokenizer::getCtcModelDirectory();
    const auto failed =
        quorvel::test::thrown<CtcTokenizer::Error>([&] { Rescorer::create(spotter(), vocabulary); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorDescription(), "tokenizer.json not found at " + expected.string());

    // The store outlives the test: leave it as it was found.
    struct Removal {
        // The parent of the default folder, under which both tone sets are installed.
        std::filesystem::path store;
        // A destructor does the clean-up because a failed ASSERT below returns from the test
        // early. The object is declared before the installation for the same reason. The
        // error_code overload keeps remove_all from throwing out of the destructor.
        ~Removal() {
            std::error_code ignored;
            std::filesystem::remove_all(store / platform::sim::toneCtc110mFolder, ignored);
            std::filesystem::remove_all(store / platform::sim::toneCtc06bFolder, ignored);
        }
    } removal{expected.parent_path()};
    const auto folders = platform::sim::installToneCtcModels(expected.parent_path());
    // Confirms that the first installed set lies exactly where create() looks when given no
    // folder; otherwise the last check would prove nothing.
    ASSERT_EQ(folders.front(), expected);
    EXPECT_NE(Rescorer::create(spotter(), vocabulary).ctcTokenizer(), nullptr);
}

// Null is refused at construction, before a rescorer exists that could run without a spotter.
TEST(VocabularyRescorerConstructionTest, ASpotterIsRequired) {
    EXPECT_THROW(Rescorer(nullptr, CustomVocabularyContext(), nullptr), std::invalid_argument);
}

} // namespace
} // namespace murmelix::vocabulary_rescorer_test
