// The ARPA bigram model: reading a hand-made model as the format lays it out, scoring with back-off,
// and damaged files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <algorithm>
#include <iterator>

#include "Murmelix/ARPALanguageModel.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/CaseNames.hpp"
#include "support/LogRecorder.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::arpa_language_model_test {
namespace {

using Model = ARPALanguageModel;
using namespace std::string_literals;
using platform::system::LogType;

// QUORVEL_FIXTURES must be defined at compile time as the fixtures folder. The counts and
// probabilities expected below are tied to this one file, so editing it means updating them too.
const std::filesystem::path fixture = std::filesystem::path(QUORVEL_FIXTURES) / "arpa" / "bigram.arpa";

// Opened in binary so that line ends arrive as they are stored; the CR LF test rewrites them byte
// by byte.
std::string fixtureText() {
    std::ifstream in(fixture, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ARPATest : public quorvel::test::PlatformTest {
  protected:
    quorvel::test::TemporaryFolder folder;

    // Puts the bytes on disk unchanged, NUL and broken UTF-8 included. The temporary stream is
    // destroyed at the end of its statement, which flushes and closes the file before the path is
    // handed to Model::load. A second call with the same name overwrites the first file.
    std::filesystem::path write(const std::string& bytes, const std::string& name = "model.arpa") {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(ARPATest, ReadsTheFixturesUnigramsAndBigramsAsNaturalLogs) {
    // Has to exist before the load, since the messages checked at the end are logged while the
    // file is being read.
    quorvel::test::LogRecorder log("ARPALanguageModel");
    const Model model = Model::load(fixture);
    EXPECT_EQ(model.unigrams().size(), 20u);
    // The bigrams are nested by first word, so the outer size would count only distinct first
    // words; the pairs have to be summed.
    std::size_t bigrams = 0;
    for (const auto& [first, seconds] : model.bigrams()) bigrams += seconds.size();
    EXPECT_EQ(bigrams, 30u);
    // -1 and -0.5 in base 10.
    EXPECT_FLOAT_EQ(model.unigrams().at("hello").logProb, -2.3025851f);
    EXPECT_FLOAT_EQ(model.unigrams().at("hello").backoff, -1.1512926f);
    EXPECT_FLOAT_EQ(model.unigrams().at("</s>").backoff, 0); // no back-off field
    // A bigram carries its own back-off, read from the field after its second word and converted
    // to natural logs like the others.
    EXPECT_FLOAT_EQ(model.bigrams().at("hello").at("world").backoff, -0.2f * Model::log10ToNat);
    // Nothing after "\end\" is read, and the comment before "\data\" is one warning.
    EXPECT_FALSE(model.unigrams().contains("lateword"));
    // The whole list is compared, so a warning about any other line of the fixture would fail here
    // as well.
    EXPECT_EQ(
        log.logged(LogType::error),
        std::vector<std::string>{"Skipping malformed ARPA line: This model was made by hand for the tests: a "
                                 "comment before the data section."});
}

// One lookup and its natural-log result. An empty prev means no history at all, which differs from
// a previous word the model doesn't know.
struct ScoreCase {
    std::string name;
    std::string word;
    std::optional<std::string> prev;
    float expected;
};

class ARPAScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ARPAScoreTest, ABigramHitOrTheBackOffOfThePreviousWordPlusTheUnigram) {
    // Loaded once per process and shared by the cases; being const, no case can change what the
    // next one sees.
    static const Model model = Model::load(fixture);
    EXPECT_FLOAT_EQ(model.score(GetParam().word, GetParam().prev), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ARPALanguageModel, ARPAScoreTest,
    ::testing::Values(ScoreCase{"NoHistoryIsTheUnigram", "world", std::nullopt, -1.3f * Model::log10ToNat},
                      ScoreCase{"ABigramHitHasNoBackOff", "world", "hello", -0.5f * Model::log10ToNat},
                      ScoreCase{"AMissBacksOffFromThePreviousWord", "dog", "hello",
                                (-0.5f * Model::log10ToNat) + (-2.1f * Model::log10ToNat)},
                      // The file's own "<unk>" (-3) is what an unknown word scores.
                      ScoreCase{"AnUnknownWordAfterAKnownOne", "warld", "hello",
                                -0.5f * Model::log10ToNat + -3.0f * Model::log10ToNat},
                      ScoreCase{"AnUnknownWordAfterAnUnknownOne", "warld", "zzz", -3.0f * Model::log10ToNat},
                      ScoreCase{"TheFilesUnknownEntryIsUsed", "warld", std::nullopt,
                                -3.0f * Model::log10ToNat}),
    quorvel::test::NamedCase());

// With no "<unk>" entry to fall back on, the score is the built-in unkLogProb. An empty file loads
// without an error and behaves like a default-constructed model, and the unknown previous word
// adds nothing.
TEST_F(ARPATest, AnEmptyModelScoresEveryWordUnknown) {
    EXPECT_FLOAT_EQ(Model().score("hello", std::nullopt), Model::unkLogProb);
    EXPECT_FLOAT_EQ(Model::load(write("")).score("hello", "world"), Model::unkLogProb);
}

TEST_F(ARPATest, CrLfLinesAndATabBetweenTheWordsReadAlike) {
    std::string text = fixtureText();
    std::string crlf;
    // Each line feed gains a carriage return. If one were left on the last field, words or
    // back-offs would differ and the map comparisons below would fail.
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Model model = Model::load(fixture);
    const Model fromCrLf = Model::load(write(crlf));
    EXPECT_EQ(fromCrLf.unigrams(), model.unigrams());
    EXPECT_EQ(fromCrLf.bigrams(), model.bigrams());

    // The section is read without a "\data\" header. The first line has tabs throughout, the
    // second has spaces, two of them between the words, which must not produce an empty word.
    const Model tabbed = Model::load(write("\\2-grams:\n-0.5\thello\tworld\t-0.2\n-0.5 hello  there\n"));
    EXPECT_EQ(tabbed.bigrams().at("hello").at("world"),
              (Model::Entry{-0.5f * Model::log10ToNat, -0.2f * Model::log10ToNat}));
    EXPECT_TRUE(tabbed.bigrams().at("hello").contains("there"));
}

// Guards the reading of a line whose bytes arrive in two pieces: losing or splitting it at the
// block end would change the word or its back-off.
TEST_F(ARPATest, ALineAcrossABlockEndReadsWhole) {
    // The unigram line starts 10 bytes before the first block's end.
    const std::size_t block = 65536;
    std::string text = "\\1-grams:\n";
    const std::string line = "-1.5\tstraddling\t-0.25\n";
    // The section heading takes 10 bytes, so 65515 spaces and a line feed bring the text to 65526.
    // The next 10 bytes are "-1.5", a tab and "strad", which puts the block end inside the word.
    text += std::string(block - 10 - text.size() - 1, ' ') + "\n";
    // Stops the test if the padding is off, because the line would then no longer cross the block
    // end and the checks below would prove nothing.
    ASSERT_EQ(text.size(), block - 10);
    text += line + "-2\tafter\n";
    const Model model = Model::load(write(text));
    EXPECT_EQ(model.unigrams().at("straddling"),
              (Model::Entry{-1.5f * Model::log10ToNat, -0.25f * Model::log10ToNat}));
    EXPECT_TRUE(model.unigrams().contains("after"));
}

TEST_F(ARPATest, AFileThatCannotBeOpenedIsAClearError) {
    // The second value is what follows the path in the message: nothing for a missing file, an
    // explanation for a path that exists but is a folder.
    const std::pair<std::filesystem::path, std::string> rows[] = {
        {folder.path() / "missing.arpa", ""},
        {folder.path(), " (a folder, FIFO, socket or device, not a file)"},
    };
    for (const auto& [path, reason] : rows) {
        const auto failed = quorvel::test::thrown<ARPAError>([&] { Model::load(path); });
        // Must be an assertion that ends the test, as the lines below dereference the result.
        ASSERT_TRUE(failed) << path;
        EXPECT_EQ(failed->kind(), ARPAErrorKind::cannotOpen);
        EXPECT_EQ(std::string(failed->what()), "Cannot open ARPA file: " + path.string() + reason);
    }
}

// Expected words are listed in sorted order, warnings in the order they are logged.
struct DamagedCase {
    std::string name;
    std::string bytes;
    std::vector<std::string> unigrams; // the words read
    std::vector<std::string> warnings;
};

// Takes the parameter through WithParamInterface because ARPATest already brings in the test base
// class; TestWithParam would bring in a second one.
class ARPADamagedTest : public ARPATest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(ARPADamagedTest, ReadsWhatItCanAndSaysWhatItSkipped) {
    const auto& c = GetParam();
    quorvel::test::LogRecorder log("ARPALanguageModel");
    const Model model = Model::load(write(c.bytes));
    std::vector<std::string> words;
    for (const auto& [word, entry] : model.unigrams()) words.push_back(word);
    // Sorted so that the comparison doesn't depend on the iteration order of the map.
    std::sort(words.begin(), words.end());
    EXPECT_EQ(words, c.unigrams);
    EXPECT_EQ(log.logged(LogType::error), c.warnings);
}

// Announces two unigrams, yet several cases below supply another number: the counts are not
// enforced.
const std::string header = "\\data\\\nngram 1=2\n\n\\1-grams:\n";

// A back-off that isn't a number ("zz") still leaves its word read without a warning, while a
// back-off of nan drops the line. As a word, "nan" is ordinary. The NUL case needs the s suffix,
// or the literal would end at the NUL. Warnings show unprintable bytes as \x escapes but keep
// tabs, and quote 80 characters of an overlong line: "-1", a tab and 77 of the x's.
INSTANTIATE_TEST_SUITE_P(
    ARPALanguageModel, ARPADamagedTest,
    ::testing::Values(
        DamagedCase{"Empty", "", {}, {}}, DamagedCase{"NoDataSection", "\\1-grams:\n-1\ta\n", {"a"}, {}},
        DamagedCase{"CountsThatDisagree", "\\data\\\nngram 1=7\n\\1-grams:\n-1\ta\n", {"a"}, {}},
        DamagedCase{"NonNumericProbability",
                    header + "x1\ta\n-1\tb\tzz\n",
                    {"b"},
                    {"Skipping malformed ARPA line: x1\ta"}},
        DamagedCase{"ANulByte",
                    header + "-1\ta\n-1\0\tb\n-1\tc\n"s,
                    {"a", "c"},
                    {"Skipping malformed ARPA line: -1\\x00\tb"}},
        // Read on past a damaged line instead of ending the model there.
        DamagedCase{"InvalidUtf8",
                    header + "-1\ta\n-1\t\xff\xfe\n-1\tc\n",
                    {"a", "c"},
                    {"Skipping malformed ARPA line: -1\t\\xFF\\xFE"}},
        DamagedCase{"EndsInsideALine", header + "-1\ta\n-1\tb", {"a", "b"}, {}},
        // Not finite is no probability: a bigram of +inf would outweigh everything heard.
        DamagedCase{"NotFiniteNumbers",
                    header + "nan\ta\ninf\tb\n-inf\tc\n-1\td\tnan\n-1\tnan\n\\2-grams:\ninf\tnan d\n",
                    {"nan"},
                    {"Skipping malformed ARPA line: nan\ta", "Skipping malformed ARPA line: inf\tb",
                     "Skipping malformed ARPA line: -inf\tc", "Skipping malformed ARPA line: -1\td\tnan",
                     "Skipping malformed ARPA line: inf\tnan d"}},
        DamagedCase{
            "ATooLongLine",
            header + "-1\ta\n-1\t" + std::string(5 * 1024 * 1024, 'x') + "\n-1\tc\n",
            {"a", "c"},
            {"Skipping malformed ARPA line: -1\t" + std::string(77, 'x') + "… (longer than 1048576 bytes)"}}),
    quorvel::test::NamedCase());

} // namespace
} // namespace murmelix::arpa_language_model_test
