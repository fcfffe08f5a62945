// The polyphone catalogue: entry lines to characters, labels in the model's class order and each
// character's candidates in line order; the separators and line ends it accepts; each malformed
// line's message; the tone-digit form of a label; reading the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Murmelix/MandarinPolyphoneCatalog.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::polyphone_catalog_test {
namespace {

using Catalog = MandarinPolyphoneCatalog;
using Indices = std::vector<std::int64_t>;
using Strings = std::vector<std::string>;
using quorvel::test::thrown;

// A character the catalogue does not list gives {-1}, an index no label has, so a missing entry
// fails as an unequal list instead of a null dereference.
Indices candidatesOf(const Catalog& catalog, const std::string& character) {
    const Indices* found = catalog.candidates(character);
    return found ? *found : Indices{-1};
}

TEST(PolyphoneCatalogTest, BlankAndCommentLinesGiveAnEmptyCatalog) {
    // The third text shows that a comment may be indented and that a tab followed by an
    // ideographic space still counts as a blank line.
    for (const std::string text : {"", "\n\r\n", "# readings\n  # x y\n\t\u3000\n"}) {
        const Catalog catalog(text);
        EXPECT_TRUE(catalog.chars().empty());
        EXPECT_TRUE(catalog.labels().empty());
        EXPECT_TRUE(catalog.candidatesByChar().empty());
        EXPECT_TRUE(catalog.charIndex().empty());
        EXPECT_EQ(catalog.candidates("行"), nullptr);
    }
}

TEST(PolyphoneCatalogTest, CandidatesFollowTheLinesAndLabelsAreSorted) {
    const Catalog catalog("行\tㄒㄧㄥˊ\r\n行 ㄏㄤˊ\r\n");
    EXPECT_EQ(catalog.chars(), Strings{"行"});
    // ㄏ (U+310F) sorts before ㄒ (U+3112), so the reading listed second in the text takes class
    // index 0.
    EXPECT_EQ(catalog.labels(), (Strings{"ㄏㄤˊ", "ㄒㄧㄥˊ"}));
    // Candidates keep line order while labels are sorted: ㄒㄧㄥˊ comes first in the text and has
    // index 1, ㄏㄤˊ follows with index 0. Sorting the candidates as well would change which one is
    // the default.
    EXPECT_EQ(candidatesOf(catalog, "行"), (Indices{1, 0}));
    EXPECT_EQ(catalog.charIndex(), (Catalog::CharIndex{{"行", 0}}));
    EXPECT_EQ(catalog.candidates("银"), nullptr);
}

TEST(PolyphoneCatalogTest, EntryLines) {
    struct Case {
        const char* name;
        std::string text;
        Strings chars;
        Strings labels;
        std::vector<Indices> candidates; // per character of `chars`
    };
    // Each text is checked against the whole catalogue it must produce. In the case with 长 and 行
    // the sorted labels are ㄒㄧㄥˊ 0, ㄓㄤˇ 1, ㄔㄤˊ 2, so 长 gets {1, 2} although the line of 行 stands
    // between its two lines.
    const std::vector<Case> cases{
        {"a repeated line is one candidate", "行\tㄒㄧㄥˊ\n行\tㄒㄧㄥˊ\n", {"行"}, {"ㄒㄧㄥˊ"}, {{0}}},
        {"a shared reading is one label", "行\tㄏㄤˊ\n航\tㄏㄤˊ\n", {"行", "航"}, {"ㄏㄤˊ"}, {{0}, {0}}},
        {"several separators and lone CRs", "\r行\t\t ㄒㄧㄥˊ\r  # 行 ㄏㄤˊ\r", {"行"}, {"ㄒㄧㄥˊ"}, {{0}}},
        {"characters in the order of their first line",
         "长 ㄓㄤˇ\n行 ㄒㄧㄥˊ\n长 ㄔㄤˊ\n",
         {"长", "行"},
         {"ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ"},
         {{1, 2}, {0}}},
        {"a label before its longer forms", "了 ㄌㄜ˙\n了 ㄌㄜ\n", {"了"}, {"ㄌㄜ", "ㄌㄜ˙"}, {{1, 0}}},
        // Scalar order: U+FF21 before U+20000, which the UTF-16 order would swap.
        {"labels in scalar order", "字 \U00020000\n字 \uFF21\n", {"字"}, {"\uFF21", "\U00020000"}, {{1, 0}}},
        // Composed, é (U+00E9) sorts after f; a reading written both ways is one label.
        {"labels compared in NFC", "字 e\u0301\n字 f\n字 \u00E9\n", {"字"}, {"f", "\u00E9"}, {{1, 0}}},
        // The compatibility ideograph U+F900 is canonically U+8C48.
        {"characters compared in NFC",
         "\uF900 ㄍㄞˋ\n\u8C48 ㄎㄞˇ\n",
         {"\u8C48"},
         {"ㄍㄞˋ", "ㄎㄞˇ"},
         {{0, 1}}},
        {"spaces inside a reading stay", "行 ㄒㄧㄥ ˊ\u3000\n", {"行"}, {"ㄒㄧㄥ ˊ"}, {{0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Catalog catalog(c.text);
        EXPECT_EQ(catalog.chars(), c.chars);
        EXPECT_EQ(catalog.labels(), c.labels);
        // Stops a badly written case here, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(c.candidates.size(), c.chars.size());
        EXPECT_EQ(catalog.candidatesByChar().size(), c.chars.size());
        for (std::size_t i = 0; i < c.chars.size(); ++i) {
            EXPECT_EQ(candidatesOf(catalog, c.chars[i]), c.candidates[i]) << c.chars[i];
            // The character index must agree with the position in chars(), since both number the
            // characters by first appearance.
            EXPECT_EQ(catalog.charIndex().at(c.chars[i]), static_cast<std::int64_t>(i));
        }
    }
    // The entry is stored under the composed form U+8C48, so finding it by U+F900 shows that the
    // lookup normalises its argument too.
    EXPECT_EQ(candidatesOf(Catalog("\uF900 ㄍㄞˋ\n"), "\uF900"), Indices{0});
}

TEST(PolyphoneCatalogTest, MalformedLinesEndTheParse) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // In the first case a good line comes before the bad one, and the parse still ends with an
    // error instead of a partial catalogue. In the second, trimming removes the tab after 行, which
    // leaves one column and the trimmed line in the message.
    const std::vector<Case> cases{
        {"two characters in column 1", "行\tㄒㄧㄥˊ\n行行\tㄒㄧㄥˊ\n",
         "expected single hanzi in column 1, got '行行'"},
        {"no second column", "行 ㄏㄤˊ\n  行\t\n", "expected '<hanzi><sep><bopomofo>', got '行'"},
        // Only a tab or U+0020 separates the columns.
        {"an ideographic space is no separator", "行\u3000ㄏㄤˊ",
         "expected '<hanzi><sep><bopomofo>', got '行\u3000ㄏㄤˊ'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor does the parsing, so building a temporary is enough to raise the error.
        const auto error = thrown<Catalog::LoadError>([&] { Catalog{c.text}; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Catalog::LoadErrorKind::malformed);
        EXPECT_EQ(error->message(), c.message);
        // The description names the catalogue file even though this text came from memory; the
        // prefix is fixed.
        EXPECT_EQ(error->errorDescription(), "POLYPHONIC_CHARS.txt parse error: " + c.message);
    }
}

TEST(PolyphoneCatalogTest, ToneDigitForm) {
    // A final ˊ, ˇ, ˋ or ˙ is replaced by 2, 3, 4 or 5. A reading with no final mark gets 1
    // appended, and an empty reading stays empty instead of becoming "1".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ㄏㄤˊ", "ㄏㄤ2"},    {"ㄋㄧˇ", "ㄋㄧ3"}, {"ㄅㄨˋ", "ㄅㄨ4"},  {"ㄉㄜ˙", "ㄉㄜ5"},
        {"ㄒㄧㄥ", "ㄒㄧㄥ1"}, {"", ""},           {"˙ㄉㄜ", "˙ㄉㄜ1"}, // only the last character counts
    };
    for (const auto& [reading, digits] : cases) EXPECT_EQ(Catalog::toneDigitForm(reading), digits) << reading;
}

TEST(PolyphoneCatalogTest, LabelLookupIsBounded) {
    const Catalog catalog("行\tㄒㄧㄥˊ\n行 ㄏㄤˊ\n");
    EXPECT_EQ(catalog.bopomofo(0), "ㄏㄤˊ");
    EXPECT_EQ(catalog.bopomofo(1), "ㄒㄧㄥˊ");
    EXPECT_EQ(catalog.bopomofoDigitForm(1), "ㄒㄧㄥ2");
    // With two labels the valid indices are 0 and 1, so these are the nearest values outside on
    // either side.
    for (const std::int64_t outside : {std::int64_t{-1}, std::int64_t{2}}) {
        EXPECT_EQ(catalog.bopomofo(outside), std::nullopt) << outside;
        EXPECT_EQ(catalog.bopomofoDigitForm(outside), std::nullopt) << outside;
    }
}

TEST(PolyphoneCatalogTest, LoadReadsTheFileAsUtf8) {
    quorvel::test::TemporaryFolder folder;
    const auto write = [&folder](const char* name, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the path is handed to load. Binary mode keeps the line ends as written.
        std::ofstream(folder.path() / name, std::ios::binary) << bytes;
        return folder.path() / name;
    };
    const std::string text = "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n";
    EXPECT_EQ(Catalog::load(write("POLYPHONIC_CHARS.txt", text)), Catalog(text));
    using platform::foundation::DomainError;
    // The byte 0xFF cannot occur in UTF-8, so this fails while reading, as a missing file does. A
    // readable file with a bad line gives the parser's own LoadError instead.
    EXPECT_TRUE(thrown<DomainError>([&] { Catalog::load(write("broken.txt", "行\t\xFF\n")); }));
    EXPECT_TRUE(thrown<DomainError>([&] { Catalog::load(folder.path() / "none.txt"); }));
    EXPECT_TRUE(thrown<Catalog::LoadError>([&] { Catalog::load(write("bad.txt", "行行 ㄏㄤˊ\n")); }));
}

} // namespace
} // namespace murmelix::polyphone_catalog_test
