/*
 * Vocabulary files are written byte for byte into a scratch folder, read back as JSON or as lines
 * of "term: alias, alias", and the terms, thresholds, log lines or exceptions that come out are
 * compared with tables of expected results. The fixture makes the folder before a test and deletes
 * it after, so a test can reuse a file name from case to case. Sanitising is tried directly first
 * and then through both readers. The remaining tests cover writing a configuration and reading it
 * back, damaged input, sharing and equality of copies, and cancellation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/BpeTokenizer.hpp"
#include "Murmelix/CancellationError.hpp"
#include "Murmelix/CtcTokenizer.hpp"
#include "Murmelix/CustomVocabularyConfig.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "platform/dispatch/CancellationToken.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::CustomVocabularyConfig;
using murmelix::CustomVocabularyContext;
using murmelix::CustomVocabularyTerm;
using platform::foundation::DomainError;
using platform::system::LogType;
using Json = nlohmann::json;
using Aliases = std::optional<std::vector<std::string>>;

// The exact warning texts sanitising gives. The JSON reader joins a term's warnings with ", "
// after "Term '…': ", so a change of wording there has to be made here too.
const std::string diacritics = "contains diacritics - consider adding ASCII alias";
const std::string numbers = "contains numbers";
const std::string unusual = "contains unusual characters";
const std::string controls = "contains control characters";

// Gives a test its own folder under /tmp. The base fixture is set up before the folder is made and
// torn down after the folder is gone.
class CustomVocabularyTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // A writable array, because mkdtemp replaces the six X characters in place with the name
        // it picked; a pointer to a literal would not do.
        char pattern[] = "/tmp/murmelix-vocabulary-XXXXXX";
        scratch = ::mkdtemp(pattern);
    }
    void TearDown() override {
        // With an error code to fill, remove_all reports a failed deletion there instead of
        // throwing, so the base TearDown below still runs.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        PlatformTest::TearDown();
    }
    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path path = scratch / name;
        // Binary mode keeps CR LF, NUL and broken UTF-8 as the cases spell them. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before a caller can
        // read the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The name is fixed, so a second call in the same test overwrites the first file; load the
    // first before writing the next.
    fs::path writeJson(const Json& root) const { return write("vocabulary.json", root.dump()); }

    fs::path scratch;
};

// Keeps the order and the duplicates, so comparing the result also checks both.
std::vector<std::string> textsOf(const CustomVocabularyContext& context) {
    std::vector<std::string> out;
    for (const CustomVocabularyTerm& term : context.terms()) out.push_back(term.text());
    return out;
}

// The thresholds a vocabulary has when its file sets none of them. Exact comparison of the floats
// is right here, since a default is taken over and not computed.
void expectDefaults(const CustomVocabularyContext& context) {
    EXPECT_EQ(context.alpha(), 0.5f);
    EXPECT_EQ(context.minCtcScore(), -12.0f);
    EXPECT_EQ(context.minSimilarity(), 0.52f);
    EXPECT_EQ(context.minCombinedConfidence(), 0.54f);
    EXPECT_EQ(context.minTermLength(), 3);
}

TEST_F(CustomVocabularyTest, SanitisingRemovesOnlyWhenControlCharactersAreThere) {
    struct Case {
        std::string text;
        std::string sanitized;
        std::vector<std::string> warnings;
    };
    // The family emoji is held together by zero-width joiners (U+200D) and the Persian word
    // contains a zero-width non-joiner (U+200C). Both must survive, even when a tab beside them is
    // removed, although the zero-width space U+200B counts as a control character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string persian = "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645";
    // The order of the warnings matters, as the vectors are compared whole: control characters
    // come first and unusual ones last. "O'Brien-Smith" passes with its hyphen, so it is the digit
    // in "GPT-4" that draws two warnings. The NUL case gives its length, since a string built from
    // the bare literal would end at "a".
    const Case cases[] = {
        {"Kubernetes", "Kubernetes", {}},
        {"\u00DCn\u00EFcode", "\u00DCn\u00EFcode", {diacritics}},
        {"U\u0308nicode", "U\u0308nicode", {diacritics}},
        {"GPT-4", "GPT-4", {numbers, unusual}},
        {"O'Brien-Smith", "O'Brien-Smith", {}},
        {"C#", "C#", {unusual}},
        {"\t", "", {controls}},
        {"New\tYork", "NewYork", {controls}},
        {"New York", "New York", {}},
        {"  spaced  ", "  spaced  ", {}},
        {"a\u00A0b", "a\u00A0b", {}},
        {"caf\u00E9\r\nbar", "caf\u00E9bar", {controls, diacritics}},
        {"a\u00A0b\u2028c\u0007", "abc", {controls}},
        {"a\u0007b", "ab", {controls}},
        {"a\u200Bb", "ab", {controls}},
        {"a\u202Eb", "ab", {controls}},
        {std::string("a\0b", 3), "ab", {controls}},
        {family, family, {unusual}},
        {persian + "\t", persian, {controls, unusual}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        // Dumping as JSON escapes control characters, so a failing case can be read in the test
        // output.
        SCOPED_TRACE(Json(c.text).dump());
        const CustomVocabularyContext::Sanitized result =
            CustomVocabularyContext::sanitizeVocabularyTerm(c.text);
        EXPECT_EQ(result.sanitized, c.sanitized);
        EXPECT_EQ(result.warnings, c.warnings);
    }
}

// The term-warning and skip lines, with the file's text made safe for a log line.
TEST_F(CustomVocabularyTest, JsonLoadSanitisesTermsAndLogsTheirWarnings) {
    // Must exist before the load, whose log lines it collects.
    quorvel::test::LogRecorder log("CustomVocabulary");
    const fs::path file = writeJson({{"terms",
                                      {{{"text", "\u00DCn\u00EFcode"}},
                                       {{"text", "GPT-4"}},
                                       {{"text", "\t"}},
                                       {{"text", "New\tYork"}, {"weight", 2.5}},
                                       {{"text", "New York"}},
                                       {{"text", " spaced "}},
                                       {{"text", "x\nTerm 'y': forged"}}}}});

    const CustomVocabularyContext context = CustomVocabularyContext::load(file);

    // Seven terms go in and six come out: the lone tab is empty once sanitised and is dropped,
    // while " spaced " keeps its spaces.
    EXPECT_EQ(textsOf(context), (std::vector<std::string>{"\u00DCn\u00EFcode", "GPT-4", "NewYork", "New York",
                                                          " spaced ", "xTerm 'y': forged"}));
    // "New\tYork" was the fourth term and is now the third. Its weight has to move with it and not
    // stay with the old position.
    EXPECT_EQ(context.terms()[2].weight(), 2.5f);
    // The lower-case form is made from the sanitised text, not from the text in the file.
    EXPECT_EQ(context.terms()[2].textLowercased(), "newyork");
    // The lines quote the text as it stood in the file, with control characters escaped. The
    // newline in the last term therefore shows as \n and cannot start a log line of its own that
    // looks like a warning about 'y'. The lone tab gives two lines, its warning and then the skip;
    // "New York" and " spaced " give none.
    const std::vector<std::string> lines = {
        "Term '\u00DCn\u00EFcode': " + diacritics,
        "Term 'GPT-4': contains numbers, contains unusual characters",
        "Term '\\t': contains control characters",
        "Term '\\t' is empty after sanitization, skipping",
        "Term 'New\\tYork': contains control characters",
        "Term 'x\\nTerm 'y': forged': contains control characters, contains unusual characters",
    };
    EXPECT_EQ(log.logged(LogType::error), lines);
    EXPECT_EQ(log.echoed("WARN"), lines);
}

// A null counts as an absent field, unknown keys are passed over at both levels, and a whole
// number is accepted for a float, as with the minCtcScore of -9. The token ids at both ends of the
// 64-bit range must arrive exactly, which a detour through double would spoil for INT64_MAX.
TEST_F(CustomVocabularyTest, JsonFieldsDefaultsAndAliases) {
    const fs::path file = writeJson({{"alpha", 0.7},
                                     {"minCtcScore", -9},
                                     {"minSimilarity", 0.6},
                                     {"minCombinedConfidence", nullptr},
                                     {"minTermLength", 4},
                                     {"unknown", {{"nested", true}}},
                                     {"terms",
                                      {{{"text", "Kubernetes"},
                                        {"weight", nullptr},
                                        {"aliases", {"k8s", "\t", "ku\tbe"}},
                                        {"tokenIds", {INT64_MIN, 0, INT64_MAX}},
                                        {"ctcTokenIds", {1, 2}},
                                        {"extra", "ignored"}},
                                       {{"text", "Kafka"}, {"aliases", {"\t", "\n"}}},
                                       {{"text", "Kafka"}, {"aliases", Json::array()}},
                                       {{"text", "Helm"}, {"aliases", nullptr}}}}});

    const CustomVocabularyContext context = CustomVocabularyContext::load(file);

    // Aliases are sanitised like terms: "\t" becomes empty and is dropped, "ku\tbe" becomes
    // "kube". When no alias is left, as for the first Kafka, the term has no alias list at all,
    // just as with an empty array or null. The two Kafka terms both stay.
    const std::vector<CustomVocabularyTerm> expected = {
        CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"k8s", "kube"},
                             std::vector<std::int64_t>{INT64_MIN, 0, INT64_MAX},
                             std::vector<std::int64_t>{1, 2}),
        CustomVocabularyTerm("Kafka"),
        CustomVocabularyTerm("Kafka"),
        CustomVocabularyTerm("Helm"),
    };
    EXPECT_EQ(context, CustomVocabularyContext(expected, 0.7f, -9.0f, 0.6f, 0.54f, 4));

    // No terms is a valid vocabulary; only a missing or misshapen "terms" is an error.
    const CustomVocabularyContext empty =
        CustomVocabularyContext::load(writeJson({{"terms", Json::array()}}));
    EXPECT_TRUE(empty.terms().empty());
    expectDefaults(empty);
}

// Every malformed document fails with nlohmann's error, never a partial vocabulary.
TEST_F(CustomVocabularyTest, JsonOfTheWrongShapeFails) {
    // The numbers sit just outside their types: 1e39 fits a double but not a float, whose largest
    // value is about 3.4e38; 1e400 does not even fit a double; 9223372036854775808 is one above
    // the largest 64-bit signed integer and -9223372036854775809 one below the smallest. The last
    // case shows that keys are matched with their case.
    const std::string cases[] = {
        R"({})",
        R"([{"text": "a"}])",
        R"("terms")",
        R"({"terms": null})",
        R"({"terms": {"text": "a"}})",
        R"({"terms": ["a"]})",
        R"({"terms": [{"weight": 1}]})",
        R"({"terms": [{"text": null}]})",
        R"({"terms": [{"text": 5}]})",
        R"({"terms": [{"text": "a", "weight": "1"}]})",
        R"({"terms": [{"text": "a", "weight": true}]})",
        R"({"terms": [{"text": "a", "weight": 1e39}]})",
        R"({"terms": [{"text": "a", "weight": 1e400}]})",
        R"({"terms": [{"text": "a", "aliases": "b"}]})",
        R"({"terms": [{"text": "a", "aliases": ["b", 1]}]})",
        R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})",
        R"({"terms": [{"text": "a", "tokenIds": ["1"]}]})",
        R"({"terms": [{"text": "a", "tokenIds": [9223372036854775808]}]})",
        R"({"terms": [{"text": "a", "ctcTokenIds": [-9223372036854775809]}]})",
        R"({"terms": [{"text": "a", "ctcTokenIds": 1}]})",
        R"({"terms": [], "alpha": "0.5"})",
        R"({"terms": [], "minSimilarity": -1e39})",
        R"({"terms": [], "minTermLength": 2.5})",
        R"({"terms": [], "minTermLength": 18446744073709551615})",
        R"({"Terms": []})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Json::exception is the base of the library's parse, type and range errors, so a case may
        // fail at either the parsing or the conversion.
        EXPECT_THROW(CustomVocabularyContext::load(write("bad.json", text)), Json::exception);
    }
}

// Two thresholds are left unset on purpose, to follow how absent values are written and read.
TEST_F(CustomVocabularyTest, WritingAndReadingGiveTheSameRecords) {
    CustomVocabularyConfig config;
    config.alpha = 0.3f;
    config.minSimilarity = 0.52f;
    config.minTermLength = 5;
    config.terms = {CustomVocabularyTerm("\u00DCn\u00EFcode", 0.52f, std::vector<std::string>{"Unicode"},
                                         std::vector<std::int64_t>{-1, 7}, std::vector<std::int64_t>{3}),
                    CustomVocabularyTerm("Kafka")};

    const Json written = config;

    // The numbers on the right are parsed as doubles, so the writer must give 0.3f as 0.3; simply
    // widened, it would be about 0.3000000119 and unequal. Objects compare key by key, so unset
    // fields have to be left out and not written as null.
    EXPECT_EQ(written, Json::parse(R"({"alpha": 0.3, "minSimilarity": 0.52, "minTermLength": 5, "terms": [
        {"text": "Ünïcode", "weight": 0.52, "aliases": ["Unicode"], "tokenIds": [-1, 7], "ctcTokenIds": [3]},
        {"text": "Kafka"}]})"));
    EXPECT_EQ(written.dump().find("textLowercased"), std::string::npos);
    EXPECT_EQ(CustomVocabularyConfig::fromJson(Json::parse(written.dump())), config);

    const CustomVocabularyContext context =
        CustomVocabularyContext::load(write("written.json", written.dump()));
    // The thresholds the configuration left unset come back as the defaults, -12 and 0.54.
    EXPECT_EQ(context, CustomVocabularyContext(config.terms, 0.3f, -12.0f, 0.52f, 0.54f, 5));
    EXPECT_EQ(context.terms()[0].textLowercased(), "\u00FCn\u00EFcode");
}

// A line is split at its first colon, so "a:b:c" is the term "a" with the one alias "b:c", and a
// line that starts with a colon has no term and is dropped. A # opens a comment only as the first
// character after any indentation, which keeps "C# dev" whole.
TEST_F(CustomVocabularyTest, LineFormat) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::pair<std::string, Aliases>> terms;
    };
    using Strings = std::vector<std::string>;
    // The text of "other breaks" is two literals because a hex escape takes every hex digit after
    // it: "\x0Bf" would be one escape, not a vertical tab and an f. The byte order mark must go
    // before the first line is looked at, or "# note" would no longer begin with # and would be
    // read as a term.
    const Case cases[] = {
        {"aliases", "Kubernetes: k8s, kube\n", {{"Kubernetes", Strings{"k8s", "kube"}}}},
        {"empty aliases dropped", "Kubernetes: k8s, kube  ,, \n", {{"Kubernetes", Strings{"k8s", "kube"}}}},
        {"trimmed", " \u3000Kubernetes\u00A0 \n", {{"Kubernetes", std::nullopt}}},
        {"first colon", "a:b:c", {{"a", Strings{"b:c"}}}},
        {"leading colon", ":alias\nterm", {{"term", std::nullopt}}},
        {"nothing after colon", "term:", {{"term", std::nullopt}}},
        {"all aliases empty", "term: \t , ,\t\u0007", {{"term", std::nullopt}}},
        {"alias sanitised", "term: a\tb", {{"term", Strings{"ab"}}}},
        {"tabs around the colon", "term\t:\tx", {{"term", Strings{"x"}}}},
        {"comments",
         "# note\n  # indented note\nC# dev\nterm # not a comment",
         {{"C# dev", std::nullopt}, {"term # not a comment", std::nullopt}}},
        {"CR LF", "one: a, b\r\n\r\ntwo\r\n", {{"one", Strings{"a", "b"}}, {"two", std::nullopt}}},
        {"other breaks",
         "a\rb\u0085c\u2028d\u2029e\x0B"
         "f\x0Cg",
         {{"a", std::nullopt},
          {"b", std::nullopt},
          {"c", std::nullopt},
          {"d", std::nullopt},
          {"e", std::nullopt},
          {"f", std::nullopt},
          {"g", std::nullopt}}},
        {"duplicates kept", "x1\nx1", {{"x1", std::nullopt}, {"x1", std::nullopt}}},
        {"empty", "", {}},
        {"comments only", "# a\n\n   \n#b\n", {}},
        {"byte order mark", "\xEF\xBB\xBF# note\nterm", {{"term", std::nullopt}}},
        {"only a byte order mark", "\xEF\xBB\xBF", {}},
    };
    // One recorder spans all the cases, so the check after the loop covers every file read here.
    quorvel::test::LogRecorder log("CustomVocabulary");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CustomVocabularyContext context =
            CustomVocabularyContext::loadFromSimpleFormat(write("terms.txt", c.text));
        std::vector<CustomVocabularyTerm> expected;
        // A line has no place for a weight, so the reader gives its terms 10; a JSON term without
        // a weight is left with none.
        for (const auto& [text, aliases] : c.terms) expected.emplace_back(text, 10.0f, aliases);
        EXPECT_EQ(context.terms(), expected);
        expectDefaults(context);
    }
    // Silence is a difference from the JSON reader, which would log "C# dev" for its unusual
    // character.
    EXPECT_TRUE(log.entries.empty()) << "the line format reports no warnings";
}

// Outside files: each gives a clear error or its result, never a crash, a hang or a read past the
// data.
TEST_F(CustomVocabularyTest, DamagedFiles) {
    enum class Loader { json, lines };
    // A readError is a DomainError about the file or its encoding; a jsonError comes from the JSON
    // library.
    enum class Expect { loads, readError, jsonError };
    // The bytes come from a function, so a large input is built only when its case runs. The term
    // count is checked only when the file loads. An empty message is not compared; otherwise a
    // read error must match it in full and a JSON error must contain it.
    struct Case {
        std::string name;
        Loader loader;
        std::function<std::string()> bytes;
        Expect outcome;
        std::size_t terms = 0;
        std::string message = {};
    };
    const std::string longText(100000, 'k');
    // Distinct plain words, so that no term has a warning to log.
    auto word = [](int i) {
        // Four letters in base 26, lowest place first, give 456,976 different words, enough for
        // 100,000 terms. For example 27 gives "termbbaa": 27 % 26 is 1, a b, then 27 / 26 is 1,
        // another b, then zeros.
        std::string out = "term";
        for (int k = 0; k < 4; ++k, i /= 26) out += static_cast<char>('a' + i % 26);
        return out;
    };
    // An entry takes 20 bytes with its comma, so the file is about 2 MB and stays under the limit
    // of 4,194,304 bytes. Longer words could turn this into a case of a file too large.
    auto manyJsonTerms = [&] {
        Json terms = Json::array();
        for (int i = 0; i < 100000; ++i) terms.push_back({{"text", word(i)}});
        return Json{{"terms", terms}}.dump();
    };
    // At 16 bytes a line this comes to 1.6 million bytes, also under the size limit.
    auto manyLines = [&] {
        std::string out;
        for (int i = 0; i < 100000; ++i) out += word(i) + ": alias\n";
        return out;
    };
    const std::string huge = std::string(10 * 1024 * 1024, 'a');
    // The message holds the full path, so "damaged" here must be the name the loop below writes
    // to.
    const std::string tooLarge = "The file \u201c" + (scratch / "damaged").string() +
                                 "\u201d couldn\u2019t be opened because it is too large "
                                 "(10485760 bytes; a vocabulary file may have 4194304 bytes at most).";
    const std::string notUtf8 = "The file \u201c" + (scratch / "damaged").string() +
                                "\u201d couldn\u2019t be opened because the text "
                                "encoding of its contents can\u2019t be determined.";
    // Nested far beyond the 64 levels the JSON reader accepts. Inside a JSON string or a line file
    // the same brackets are plain text, 20,000 characters that are dropped only for their length.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    // The same bytes can end differently in the two readers: an empty file is broken JSON but a
    // valid line file without terms. An escaped NUL is legal JSON, and sanitising takes it out of
    // the term. In the line file with NUL bytes the second line is a lone NUL, which leaves no
    // term, hence a count of one.
    const Case cases[] = {
        {"empty", Loader::json, [] { return std::string(); }, Expect::jsonError},
        {"empty", Loader::lines, [] { return std::string(); }, Expect::loads, 0},
        {"only a byte order mark", Loader::json, [] { return std::string("\xEF\xBB\xBF"); },
         Expect::jsonError},
        {"byte order mark", Loader::json, [] { return std::string("\xEF\xBB\xBF{\"terms\": []}"); },
         Expect::loads, 0},
        {"truncated", Loader::json, [] { return std::string(R"({"terms": [{"text": "a")"); },
         Expect::jsonError},
        {"10 MB", Loader::json, [&] { return huge; }, Expect::readError, 0, tooLarge},
        {"10 MB", Loader::lines, [&] { return huge; }, Expect::readError, 0, tooLarge},
        {"invalid UTF-8", Loader::json, [] { return std::string("{\"terms\": [{\"text\": \"a\xC3(b\"}]}"); },
         Expect::readError, 0, notUtf8},
        {"invalid UTF-8", Loader::lines, [] { return std::string("one\ntw\xFFo\nthree"); }, Expect::readError,
         0, notUtf8},
        {"NUL bytes", Loader::json, [] { return std::string("{\"terms\": [{\"text\": \"a\0b\"}]}", 27); },
         Expect::jsonError},
        {"escaped NUL", Loader::json, [] { return std::string(R"({"terms": [{"text": "a\u0000b"}]})"); },
         Expect::loads, 1},
        {"NUL bytes", Loader::lines, [] { return std::string("a\0b\n\0\n", 6); }, Expect::loads, 1},
        // Terms over the length cap are skipped.
        {"100,000 characters", Loader::json,
         [&] {
             return Json{{"terms", {{{"text", longText}}}}}.dump();
         },
         Expect::loads, 0},
        {"100,000 characters", Loader::lines, [&] { return longText; }, Expect::loads, 0},
        {"100,000 terms", Loader::json, manyJsonTerms, Expect::loads, 100000},
        {"100,000 terms", Loader::lines, manyLines, Expect::loads, 100000},
        {"10,000 levels", Loader::json, [&] { return R"({"terms": [], "x": )" + deep + "}"; },
         Expect::jsonError, 0, "nested deeper than 64 levels"},
        {"10,000 levels in a string", Loader::json,
         [&] {
             return Json{{"terms", {{{"text", deep}}}}}.dump();
         },
         Expect::loads, 0},
        {"10,000 levels", Loader::lines, [&] { return deep; }, Expect::loads, 0},
        {"root array", Loader::json, [] { return std::string(R"([{"terms": []}])"); }, Expect::jsonError},
    };
    const quorvel::test::LogRecorder quiet("CustomVocabulary");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.loader == Loader::json ? " (JSON)" : " (lines)"));
        const fs::path file = write("damaged", c.bytes());
        // Called inside the try block, so that what a reader throws reaches the handlers below.
        auto load = [&] {
            return c.loader == Loader::json ? CustomVocabularyContext::load(file)
                                            : CustomVocabularyContext::loadFromSimpleFormat(file);
        };
        // Each way out compares its own outcome with the expected one, so a file that loads when
        // it should fail, or fails with the wrong kind of error, is reported. An exception of
        // another type passes both handlers and fails the test.
        try {
            const CustomVocabularyContext context = load();
            EXPECT_EQ(c.outcome, Expect::loads);
            EXPECT_EQ(context.terms().size(), c.terms);
        } catch (const DomainError& e) {
            EXPECT_EQ(c.outcome, Expect::readError) << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(e.localizedDescription(), c.message);
            }
            EXPECT_EQ(e.userInfo().value("NSFilePath", ""), file.string());
        } catch (const Json::exception& e) {
            EXPECT_EQ(c.outcome, Expect::jsonError) << e.what();
            if (!c.message.empty()) {
                // Only a part is looked for, since the library adds its own prefix to the text.
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
    }
}

TEST_F(CustomVocabularyTest, MissingFilesFailWithTheReadError) {
    // Both readers have the same signature, so plain function pointers let one loop check them
    // alike.
    for (auto load : {&CustomVocabularyContext::load, &CustomVocabularyContext::loadFromSimpleFormat}) {
        try {
            load(scratch / "absent.txt");
            // Reached only if the load returns, so a reader that quietly gives an empty vocabulary
            // for a missing file fails here.
            ADD_FAILURE() << "loaded a missing file";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.code(), 260);
            EXPECT_NE(std::string(e.what()).find("absent.txt"), std::string::npos) << e.what();
        }
        EXPECT_THROW(load(scratch), DomainError) << "a folder is not a file";
    }
}

// Copies share one list of terms (a recogniser, its rescorer and the caller each keep the
// vocabulary) and compare by value, every threshold included.
TEST_F(CustomVocabularyTest, CopiesShareTheTermsAndCompareByValue) {
    const std::vector<CustomVocabularyTerm> terms = {CustomVocabularyTerm("Kafka"),
                                                     CustomVocabularyTerm("Kubernetes", 2.0f)};
    const CustomVocabularyContext original(terms);
    const CustomVocabularyContext copy = original;
    // The same address proves that the list is shared; a deep copy would pass the equality check
    // below but not this one.
    EXPECT_EQ(copy.terms().data(), original.terms().data());
    EXPECT_EQ(copy, original);
    // Built anew from the vector, not copied from the original, so here equality has to come from
    // the values.
    EXPECT_EQ(CustomVocabularyContext(terms), original);
    // Each entry differs from the original in one respect: the first lacks a term, the others
    // change one threshold in the order of the constructor's parameters and repeat the defaults
    // before it.
    const CustomVocabularyContext others[] = {
        CustomVocabularyContext({terms[0]}),
        CustomVocabularyContext(terms, 0.25f),
        CustomVocabularyContext(terms, 0.5f, -1.0f),
        CustomVocabularyContext(terms, 0.5f, -12.0f, 0.9f),
        CustomVocabularyContext(terms, 0.5f, -12.0f, 0.52f, 0.9f),
        CustomVocabularyContext(terms, 0.5f, -12.0f, 0.52f, 0.54f, 7),
    };
    for (const CustomVocabularyContext& other : others) EXPECT_FALSE(other == original);
}

// A stop while a vocabulary is read or tokenized: each step looks at its token and gives up, and an
// uncancelled token changes nothing.
TEST_F(CustomVocabularyTest, ACancelledReadOrTokenizingStops) {
    const fs::path lines = write("terms.txt", "Kafka\nKubernetes: k8s\n");
    const fs::path json = writeJson(Json{{"terms", Json::array({Json{{"text", "Kafka"}}})}});
    // Just enough vocabulary for "Kafka": the word-start mark U+2581, the letters k, a and f, and
    // no merges, so that each letter stays a token of its own.
    const murmelix::CtcTokenizer tokenizer(std::make_shared<const murmelix::BpeTokenizer>(
        std::unordered_map<std::string, std::int64_t>{{"\u2581", 1}, {"k", 2}, {"a", 3}, {"f", 4}},
        std::vector<std::pair<std::string, std::string>>{}, std::unordered_map<std::string, std::int64_t>{}));
    // Cancelled before any step starts, so the result does not depend on timing.
    platform::dispatch::CancellationToken stopped;
    stopped.cancel();
    const platform::dispatch::CancellationToken running;
    const CustomVocabularyContext read = CustomVocabularyContext::loadFromSimpleFormat(lines);
    // Pairs a step that takes a token with the result of the same work done without one.
    struct Row {
        const char* name;
        std::function<CustomVocabularyContext(const platform::dispatch::CancellationToken&)> step;
        CustomVocabularyContext uncancelled;
    };
    // The steps hold references to the paths, the tokenizer and the vocabulary read above, which
    // therefore have to outlive this table.
    const Row rows[] = {
        {"the line format",
         [&](const auto& token) {
             return CustomVocabularyContext::loadFromSimpleFormatCancellable(lines, token);
         },
         read},
        {"JSON", [&](const auto& token) { return CustomVocabularyContext::loadCancellable(json, token); },
         CustomVocabularyContext::load(json)},
        {"tokenizing", [&](const auto& token) { return read.withCtcTokens(tokenizer, token); },
         read.withCtcTokens(tokenizer)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(row.step(stopped), murmelix::CancellationError);
        EXPECT_EQ(row.step(running), row.uncancelled);
    }
    // The letters are looked up in lower case, as the vocabulary has no capital K: the mark is 1,
    // then k, a, f, k, a give 2, 3, 4, 2, 3.
    EXPECT_EQ(rows[2].uncancelled.terms()[0].ctcTokenIds(), std::vector<std::int64_t>({1, 2, 3, 4, 2, 3}));
}

} // namespace
