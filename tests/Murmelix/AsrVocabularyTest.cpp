/*
 * Tests how a vocabulary file is found and read, from its JSON text to the map of token ids. A
 * table of texts is written to the v3 file one at a time, and the loader must give a map, refuse
 * the shape or report a parse failure. The other tests vary where the file lies and what kind of
 * file it is. The checks pair the exception with the log, since a refused shape logs no error, a
 * missing file logs a warning and an unreadable one logs an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "AsrModelsFixture.hpp"
#include "support/CaseNames.hpp"

namespace {

namespace fs = std::filesystem;
using murmelix::AsrModels;
using murmelix::AsrModelsError;
using murmelix::AsrModelsErrorKind;
using murmelix::AsrModelVersion;
using Vocabulary = AsrModels::Vocabulary;

// The two failures share an error kind and differ in their text and in the log: a parse failure
// writes an ERROR line, an unexpected format does not.
enum class Outcome { read, unexpectedFormat, parseFailure };

struct VocabularyCase {
    std::string name;
    std::string text;
    Outcome outcome = Outcome::read;
    // Stays empty in the failing rows, where it is not looked at.
    Vocabulary expected{};
};

void PrintTo(const VocabularyCase& c, std::ostream* out) { *out << c.name; }

class AsrVocabularyTable : public murmelix::test::AsrModelsTest,
                           public ::testing::WithParamInterface<VocabularyCase> {};

// An array numbers its pieces from 0; an object takes its keys as ids. A key counts when the whole
// of it is a decimal integer with at most one sign that fits in 64 bits, so "007" becomes 7 and
// "+-1" is passed over without an error.
std::vector<VocabularyCase> vocabularyCases() {
    // Values are checked even under a key that is passed over, so {"0": "a", "x": 2} fails as a
    // whole. Valid JSON whose top level is neither an array nor an object, such as 42 or null,
    // counts as a parse failure and not as an unexpected format.
    return {
        {"an array", R"(["a", "b"])", Outcome::read, {{0, "a"}, {1, "b"}}},
        {"pieces kept as given",
         R"(["\u2581the", "s", ""])",
         Outcome::read,
         {{0, "\u2581the"}, {1, "s"}, {2, ""}}},
        {"an object skips keys that are not integers",
         R"({"1": "b", "0": "a", "x": "c"})",
         Outcome::read,
         {{0, "a"}, {1, "b"}}},
        {"signed keys", R"({"-1": "m", "+7": "p"})", Outcome::read, {{-1, "m"}, {7, "p"}}},
        {"leading zeros", R"({"007": "z", "-0": "n"})", Outcome::read, {{7, "z"}, {0, "n"}}},
        {"keys that are no decimal integers",
         R"({"": "a", "+": "b", "-": "c", "1a": "d", " 1": "e", "1 ": "f", "+-1": "g", "0x1": "h", "1.0": "i", "\u0661": "j", "3": "ok"})",
         Outcome::read,
         {{3, "ok"}}},
        {"the 64-bit range",
         R"({"9223372036854775807": "max", "-9223372036854775808": "min", "9223372036854775808": "over", "-9223372036854775809": "under"})",
         Outcome::read,
         {{INT64_MAX, "max"}, {INT64_MIN, "min"}}},
        {"an empty array", "[]", Outcome::read, {}},
        {"an empty object", "{}", Outcome::read, {}},
        {"a number as a value", R"({"0": "a", "1": 2})", Outcome::unexpectedFormat},
        {"a number as the value of a skipped key", R"({"0": "a", "x": 2})", Outcome::unexpectedFormat},
        {"a number in the array", R"(["a", 1])", Outcome::unexpectedFormat},
        {"a nested array", R"([["a"]])", Outcome::unexpectedFormat},
        {"not JSON", "not json", Outcome::parseFailure},
        {"cut off", R"(["a", "b")", Outcome::parseFailure},
        {"a bare number", "42", Outcome::parseFailure},
        {"a bare text", R"("a")", Outcome::parseFailure},
        {"null", "null", Outcome::parseFailure},
        {"an empty file", "", Outcome::parseFailure},
        {"a piece that is not UTF-8", "[\"a\xff\"]", Outcome::parseFailure},
    };
}

// Writes the row's text where the v3 file belongs, loads it, and compares map, exception and log
// with the outcome the row names.
TEST_P(AsrVocabularyTable, ReadsBothFormsAndFailsAsItShould) {
    const VocabularyCase& c = GetParam();
    const fs::path path = folder(AsrModelVersion::v3) / "parakeet_vocab.json";
    write(path, c.text);
    // The last part of the given path does not matter: the loader looks in the version's own
    // folder beside it. This name does not exist in the store, and the file is found all the same.
    const fs::path given = store() / "any-name";
    switch (c.outcome) {
    case Outcome::read: {
        const Vocabulary vocabulary = AsrModels::loadVocabulary(given, AsrModelVersion::v3);
        EXPECT_EQ(vocabulary, c.expected);
        // The count is that of the entries kept, not of those in the file: the row with the key
        // "x" has three and logs 2.
        EXPECT_EQ(asrInfos(),
                  std::vector<std::string>{"Loaded vocabulary with " + std::to_string(vocabulary.size()) +
                                           " tokens from " + path.string()});
        EXPECT_TRUE(echoed("ERROR").empty());
        break;
    }
    case Outcome::unexpectedFormat:
    case Outcome::parseFailure: {
        std::string description;
        try {
            AsrModels::loadVocabulary(given, AsrModelVersion::v3);
            ADD_FAILURE() << "read";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.kind(), AsrModelsErrorKind::loadingFailed);
            description = e.description();
        }
        // The log is read after the catch, so it is checked even when the load did not throw.
        const auto errors = echoed("ERROR");
        if (c.outcome == Outcome::unexpectedFormat) {
            EXPECT_EQ(description, "Failed to load ASR models: Vocabulary file has unexpected format");
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            const std::string logged = "Failed to load or parse vocabulary file at " + path.string() + ": ";
            // Stops on another prefix, because the cause is cut out of the line by the prefix's
            // length and would be a wrong piece of text.
            ASSERT_TRUE(errors[0].starts_with(logged)) << errors[0];
            // The error says what the log line says: the cause, naming the file.
            const std::string cause = errors[0].substr(logged.size());
            EXPECT_EQ(description, "Failed to load ASR models: Vocabulary parsing failed: " + cause);
            // The path stands between curly quotes, as in the platform's own file messages.
            EXPECT_NE(cause.find("\u201c" + path.string() + "\u201d"), std::string::npos) << cause;
        }
        // The line that counts the tokens must not appear for a vocabulary that was not read.
        EXPECT_TRUE(asrInfos().empty());
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AsrVocabularyTable, ::testing::ValuesIn(vocabularyCases()),
                         [](const auto& testCase) { return quorvel::test::caseName(testCase.param.name); });

using AsrVocabularyTest = murmelix::test::AsrModelsTest;

TEST_F(AsrVocabularyTest, EachVersionReadsItsOwnFileInItsOwnFolder) {
    for (AsrModelVersion version : murmelix::AsrModelVersions::allCases) {
        SCOPED_TRACE(std::string(murmelix::caseName(version)));
        // Clears what the last version left, so that a file found now was written in this turn.
        fs::remove_all(store());
        // Both names lie in the folder; only the version's own is read.
        write(folder(version) / "vocab.json", R"(["ja"])");
        write(folder(version) / "parakeet_vocab.json", R"(["en"])");
        const Vocabulary vocabulary = AsrModels::loadVocabulary(store() / "other", version);
        // The two files differ in their one piece, so the piece tells which file was read: "ja"
        // for tdtJa, "en" for the other versions.
        EXPECT_EQ(vocabulary.at(0), version == AsrModelVersion::tdtJa ? "ja" : "en");
    }
    EXPECT_EQ(folder(AsrModelVersion::tdtJa), store() / "parakeet-ja");
}

// A missing file has its own error kind, which carries the file's name and path, and is logged as
// a warning where other failures to read log an error.
TEST_F(AsrVocabularyTest, AMissingFileIsModelNotFoundWithAWarning) {
    // A "vocab.json" does not stand in for the v3 file.
    write(folder(AsrModelVersion::v3) / "vocab.json", R"(["a"])");
    const fs::path path = folder(AsrModelVersion::v3) / "parakeet_vocab.json";
    try {
        AsrModels::loadVocabulary(folder(AsrModelVersion::v3), AsrModelVersion::v3);
        ADD_FAILURE() << "read";
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsErrorKind::modelNotFound);
        EXPECT_EQ(e.name(), "parakeet_vocab.json");
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(e.description(), "ASR model 'parakeet_vocab.json' not found at: " + path.string());
    }
    EXPECT_EQ(echoed("WARN"),
              std::vector<std::string>{"Vocabulary file not found at " + path.string() +
                                       ". Please ensure the vocab file is downloaded with the models."});
}

// A folder where the file should be: present, but it cannot be read (a permission test would not
// hold for root).
TEST_F(AsrVocabularyTest, AnUnreadableFileIsAParseFailure) {
    const fs::path path = folder(AsrModelVersion::tdtJa) / "vocab.json";
    // Makes a folder under the file's own name, so a check for mere existence succeeds and the
    // failure comes from opening it.
    fs::create_directories(path);
    try {
        AsrModels::loadVocabulary(folder(AsrModelVersion::tdtJa), AsrModelVersion::tdtJa);
        ADD_FAILURE() << "read";
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.description(),
                  "Failed to load ASR models: Vocabulary parsing failed: The file \u201c" + path.string() +
                      "\u201d couldn\u2019t be opened because it is a folder, FIFO, socket or "
                      "device, not a file.");
    }
    const auto errors = echoed("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to load or parse vocabulary file at " + path.string() + ": The file \u201c" +
                             path.string() +
                             "\u201d couldn\u2019t be opened because it is a "
                             "folder, FIFO, socket or device, not a file.");
    // The failed load must not remove or replace what it found.
    EXPECT_TRUE(fs::is_directory(path));
}

// The store is filled from outside: what lies there under the vocabulary's name is read only when it
// is a plain file of a vocabulary's size, found without following a link. A FIFO fails at once
// instead of waiting for a writer, a huge file before any of it is read.
TEST_F(AsrVocabularyTest, AFifoAHugeFileOrALinkFailsAtOnce) {
    const fs::path path = folder(AsrModelVersion::v3) / "parakeet_vocab.json";
    struct Row {
        const char* what;
        // Puts the odd file in place. It returns nothing because an ASSERT inside it needs a void
        // function; such an ASSERT leaves the lambda alone, and the row goes on to the load.
        std::function<void()> lay;
        std::string reason;
    };
    const Row rows[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "a folder, FIFO, socket or device, not a file"},
        {"a 100 MB file",
         [&] {
             // The stream closes at the end of this statement, before the file is stretched to
             // 104,857,600 bytes. The text at its start is a good vocabulary, so the size is what
             // must fail it.
             std::ofstream(path) << R"(["a"])";
             fs::resize_file(path, std::uintmax_t{100} << 20); // sparse: nothing is written
         },
         "larger than allowed"},
        {"10 million entries",
         [&] {
             // About 40 MB of real pieces: refused by its size instead of parsed for seconds.
             std::string text = "[";
             text.reserve(std::size_t{40} << 20);
             for (int i = 0; i < 10'000'000; ++i) text += i ? ",\"a\"" : "\"a\"";
             write(path, text + "]");
         },
         "larger than allowed"},
        {"a link to a vocabulary",
         [&] {
             // The target is a vocabulary that would load, so the link itself is the reason for
             // the failure.
             write(store() / "elsewhere.json", R"(["a"])");
             fs::create_symlink(store() / "elsewhere.json", path);
         },
         "a symbolic link, not followed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(store());
        // The folder has to be there first: neither mkfifo nor create_symlink makes the folders
        // above its path.
        fs::create_directories(path.parent_path());
        // Drops what earlier rows logged, since the check at the end expects exactly one ERROR
        // line.
        entries.clear();
        stderrText.clear();
        row.lay();
        try {
            AsrModels::loadVocabulary(folder(AsrModelVersion::v3), AsrModelVersion::v3);
            ADD_FAILURE() << "read";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.kind(), AsrModelsErrorKind::loadingFailed);
            EXPECT_EQ(e.description(),
                      "Failed to load ASR models: Vocabulary parsing failed: The file \u201c" +
                          path.string() + "\u201d couldn\u2019t be opened because it is " + row.reason + ".");
        }
        EXPECT_EQ(echoed("ERROR"),
                  std::vector<std::string>{
                      "Failed to load or parse vocabulary file at " + path.string() + ": The file \u201c" +
                      path.string() + "\u201d couldn\u2019t be opened because it is " + row.reason + "."});
    }
}

} // namespace
