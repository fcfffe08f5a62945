/*
 * Tests loading a vocabulary from a JSON file, turning ids into text with it, and the errors of a
 * failed load. The fixture gives each test its own temporary folder, where vocab.json is put
 * before a Tokenizer is constructed; construction reads the file, so failures surface there as one
 * of two exception types. Decoding and most load failures run as tables with one test per row,
 * while the key rules, raw pieces and file permissions have tests of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Murmelix/Tokenizer.hpp"
#include "Murmelix/TokenizerError.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/CaseNames.hpp"

namespace murmelix {
namespace {

namespace fs = std::filesystem;
using platform::foundation::DomainError;
using ::testing::StartsWith;

class TokenizerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in this string with a unique suffix, so it needs a
        // writable buffer, and folder_ takes the result only afterwards.
        std::string pattern = (fs::temp_directory_path() / "tokenizer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& text) const {
        const fs::path path = folder_ / "vocab.json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the path is returned. A second call replaces the first text, as the name is fixed.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const fs::path& folder() const { return folder_; }

  private:
    fs::path folder_;
};

// Word pieces, a mark-only piece, pieces of white space and line breaks, and a negative id.
const char* const decodingVocabulary = R"({
    "0": "\u2581hel", "1": "lo", "2": "\u2581world", "3": "\u2581", "4": "world", "5": "\n",
    "6": "a  b", "7": "\t", "8": "\u00a0", "9": "\u3000", "10": "\u2028", "11": "\u2581a\u2581b",
    "-3": "\u2581neg"
})";

struct DecodeCase {
    std::string name;
    std::vector<std::int64_t> ids;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase; failures then print the row's name.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

std::vector<DecodeCase> decodeCases() {
    // The expected texts fit joining the pieces, turning each mark into a space and trimming the
    // ends: {0, 1, 2} gives " hello world" and then "hello world". Trimming takes tabs and space
    // separators but stops at a line break, so {5, 0, 1} keeps the space after its "\n". Double
    // spaces inside a piece are not collapsed.
    return {
        {"word pieces", {0, 1, 2}, "hello world"},
        {"an empty list", {}, ""},
        {"a mark-only piece alone", {3}, ""},
        {"mark-only pieces at both ends", {3, 0, 1, 3, 3}, "hello"},
        {"a mark-only piece between two words", {0, 1, 3, 4}, "hello world"},
        {"consecutive word starts", {0, 2, 2}, "hel world world"},
        {"marks inside a piece", {11}, "a b"},
        {"spaces inside a piece stay", {0, 6}, "hela  b"},
        {"a trailing line break stays", {0, 1, 5}, "hello\n"},
        {"a leading line break stays", {5, 0, 1}, "\n hello"},
        {"trimming stops at a line break", {0, 1, 2, 5, 3}, "hello world\n"},
        {"a line separator stays", {0, 1, 10}, "hello\u2028"},
        {"tabs and space separators are trimmed", {7, 8, 0, 1, 9, 7, 8}, "hello"},
        {"white space only", {7, 8, 9, 3}, ""},
        {"unknown ids are skipped", {99, 0, -1, 1, 12}, "hello"},
        {"a negative id", {-3, 2}, "neg world"},
    };
}

// TokenizerTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TokenizerDecodeTable : public TokenizerTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(TokenizerDecodeTable, JoinsPiecesIntoText) {
    const DecodeCase& c = GetParam();
    const Tokenizer tokenizer(write(decodingVocabulary));
    EXPECT_EQ(tokenizer.decode(c.ids), c.text);
    // The same ids as int must give the same text; every id in the table fits in an int.
    const std::vector<int> narrow(c.ids.begin(), c.ids.end());
    EXPECT_EQ(tokenizer.decode(narrow), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenizerDecodeTable, ::testing::ValuesIn(decodeCases()),
                         quorvel::test::NamedCase());

TEST_F(TokenizerTest, KeysAreIdsOnlyWhenStrictlyDecimal) {
    const Tokenizer tokenizer(write(R"({
        "abc": "letters", " 5": "leading space", "5 ": "trailing space", "": "empty", "+": "sign only",
        "-3": "minus", "+7": "plus", "0042": "zeros", "-0": "minus zero", "1.0": "decimal point",
        "0x1": "hex", "\u0663": "arabic-indic digit", "1e2": "exponent",
        "9223372036854775807": "max", "-9223372036854775808": "min",
        "9223372036854775808": "over", "-9223372036854775809": "under"
    })"));
    const std::unordered_map<std::int64_t, std::string> expected = {
        {-3, "minus"}, {7, "plus"}, {42, "zeros"}, {0, "minus zero"}, {INT64_MAX, "max"}, {INT64_MIN, "min"},
    };
    EXPECT_EQ(tokenizer.idToToken(), expected);
    EXPECT_EQ(tokenizer.vocab().size(), 17u);
    EXPECT_EQ(tokenizer.vocab().at("abc"), "letters");
    EXPECT_EQ(tokenizer.piece(-3), "minus");
    EXPECT_EQ(tokenizer.rawToken(-3), "minus");
    // Neither " 5" nor "5 " counts as 5, so spaces are not trimmed from keys.
    EXPECT_EQ(tokenizer.piece(5), std::nullopt);
    EXPECT_EQ(tokenizer.rawToken(5), std::nullopt);
}

TEST_F(TokenizerTest, PieceIsGivenUnchanged) {
    const Tokenizer tokenizer(write(decodingVocabulary));
    // Unlike decode(), piece() keeps the mark: id 3 alone decodes to an empty text.
    EXPECT_EQ(tokenizer.piece(3), "\u2581");
    EXPECT_EQ(tokenizer.piece(0), "\u2581hel");
    EXPECT_EQ(tokenizer.piece(7), "\t");
    EXPECT_EQ(tokenizer.piece(12), std::nullopt);
}

enum class Setup { file, missing, folder };

// setup decides what lies at the path before loading, and text is written only for Setup::file.
// kind is compared only when code is empty.
struct LoadFailureCase {
    std::string name;
    Setup setup = Setup::file;
    std::string text;
    // A DomainError of the Cocoa domain with this code, or else a TokenizerError.
    std::optional<int> code;
    std::string message; // the beginning of the description; "PATH" stands for the file's path
    TokenizerErrorKind kind = TokenizerErrorKind::invalidFormat;
};

void PrintTo(const LoadFailureCase& c, std::ostream* out) { *out << c.name; }

std::vector<LoadFailureCase> loadFailureCases() {
    // Each row adds the part that failed to this beginning. The type check also covers keys that
    // aren't ids, so "x\ny" with an object fails the load, and the message shows that key with its
    // line break escaped.
    const std::string notPieces = "Vocabulary file PATH is not a JSON object of strings: ";
    return {
        {"a missing file", Setup::missing, "", 260,
         "The file \u201cPATH\u201d couldn\u2019t be opened because there is no such file."},
        {"a folder", Setup::folder, "", 256,
         "The file \u201cPATH\u201d couldn\u2019t be opened because it is a folder, FIFO, socket or "
         "device, not a file."},
        {"an empty file", Setup::file, "", 3840,
         "The data of the file \u201cPATH\u201d couldn\u2019t be read because it isn\u2019t valid JSON: "
         "parse error at line 1, column "},
        {"cut-off JSON", Setup::file, R"({"0": "a", )", 3840,
         "The data of the file \u201cPATH\u201d couldn\u2019t be read because it isn\u2019t valid JSON: "
         "parse error at line 1, column "},
        {"a piece that is not UTF-8", Setup::file, "{\"0\": \"a\xff\"}", 3840,
         "The data of the file \u201cPATH\u201d couldn\u2019t be read because it isn\u2019t valid JSON: "},
        {"an array", Setup::file, R"(["a", "b"])", std::nullopt, notPieces + "its top level is an array"},
        {"a number", Setup::file, "42", std::nullopt, notPieces + "its top level is a number"},
        {"a text", Setup::file, R"("a")", std::nullopt, notPieces + "its top level is a string"},
        {"null", Setup::file, "null", std::nullopt, notPieces + "its top level is null"},
        {"a number as a piece", Setup::file, R"({"0": "a", "1": 2})", std::nullopt,
         notPieces + "the value of the key \"1\" is a number"},
        {"an object as the piece of a skipped key", Setup::file, R"({"0": "a", "x\ny": {}})", std::nullopt,
         notPieces + "the value of the key \"x\\ny\" is an object"},
        {"a boolean as a piece", Setup::file, R"({"0": true})", std::nullopt,
         notPieces + "the value of the key \"0\" is a boolean"},
        // A recogniser would decode every id to nothing.
        {"no pieces", Setup::file, "{}", std::nullopt,
         "Vocabulary file PATH holds no pieces: no key is a token id", TokenizerErrorKind::noPieces},
        {"no key a token id", Setup::file, R"({"x": "a", "1.5": "b"})", std::nullopt,
         "Vocabulary file PATH holds no pieces: no key is a token id", TokenizerErrorKind::noPieces},
    };
}

class TokenizerLoadFailureTable : public TokenizerTest,
                                  public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(TokenizerLoadFailureTable, FailsWithAClearError) {
    const LoadFailureCase& c = GetParam();
    const fs::path path = folder() / "vocab.json";
    if (c.setup == Setup::file) write(c.text);
    if (c.setup == Setup::folder) fs::create_directory(path);
    std::string expected = c.message;
    // The folder's name is known only at run time, so the path goes in here. One replacement is
    // enough, as each message holds PATH once.
    if (const auto at = expected.find("PATH"); at != std::string::npos)
        expected.replace(at, 4, path.string());
    try {
        const Tokenizer tokenizer(path);
        ADD_FAILURE() << "loaded " << tokenizer.idToToken().size() << " pieces";
    } catch (const DomainError& error) {
        ASSERT_TRUE(c.code) << error.what();
        EXPECT_EQ(error.domain(), DomainError::cocoaErrorDomain);
        EXPECT_EQ(error.code(), *c.code);
        // Only the beginning is compared, since the rows for bad JSON leave out the end of the
        // parser's message.
        EXPECT_THAT(error.what(), StartsWith(expected));
        EXPECT_EQ(error.userInfo().value(std::string(DomainError::filePathErrorKey), ""), path.string());
    } catch (const TokenizerError& error) {
        ASSERT_FALSE(c.code) << error.what();
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.what(), expected);
        EXPECT_EQ(error.path(), path);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenizerLoadFailureTable, ::testing::ValuesIn(loadFailureCases()),
                         quorvel::test::NamedCase());

TEST_F(TokenizerTest, AFileWithoutReadPermissionFails) {
    // Permission bits don't stop root from reading, so the load would succeed.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const fs::path path = write(R"({"0": "a"})");
    // TearDown can still delete the file, because that needs write permission on the folder and
    // not on the file.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    try {
        const Tokenizer tokenizer(path);
        ADD_FAILURE() << "loaded";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.code(), 257);
        EXPECT_EQ(error.what(), "The file \u201c" + path.string() +
                                    "\u201d couldn\u2019t be opened because you "
                                    "don\u2019t have permission to view it.");
    }
}

} // namespace
} // namespace murmelix
