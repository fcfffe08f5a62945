// The custom lexicon: one table of file texts (comments, fields at any white space, the token rules
// and each failure's message with its line), the three line endings alike, the in-memory build's
// own failures, reading a file (UTF-8 checked before any line), the longest match and merging.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/MandarinCustomLexicon.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::mandarin_lexicon_test {
namespace {

using Lexicon = MandarinCustomLexicon;
using Token = MandarinCustomLexicon::Token;
using quorvel::test::thrown;

// Builds the token that a pinyin field such as ni3 is expected to parse into, with the base and
// the tone already apart.
Token syl(const std::string& base, std::int64_t tone) {
    return Token::syllable(MandarinPinyinNormalizer::Syllable{base, tone, false});
}
// The text goes in without the @ that marks such a token in a lexicon file.
Token bpmf(const std::string& text) { return Token::bopomofo(text); }

// The payload of the parse's failure; none when it parses.
std::optional<std::string> parseFailure(std::string_view text) {
    // Another exception type is not expected here. A parse that succeeds gives no value, which
    // differs from every message, so a failure that does not happen still fails the caller's
    // comparison.
    const auto error = thrown<KokoroAneError>([&] { Lexicon::parse(text); });
    if (!error) return std::nullopt;
    EXPECT_EQ(error->kind(), KokoroAneErrorKind::inputProcessingFailed);
    return error->text();
}

// One lexicon text and its outcome. A row is either a success, checked by entries and key length,
// or a failure, checked by its message.
struct FileCase {
    const char* name;
    std::string text;
    Lexicon::Entries entries; // when it parses
    std::int64_t maxKeyCharCount = 0;
    // Empty means the text must parse, so the entries and the key length are compared in that case
    // alone.
    std::string failure; // the message, when it fails
};

// Messages are compared whole, so this lead and the wording below must match the parser letter for
// letter.
const std::string prefix = "MandarinCustomLexicon: ";
// For the word 字 and the token zi0 this quotes both, the token as it was written in the file.
std::string invalidPinyin(const std::string& word, const std::string& token) {
    return prefix + "'" + word + "' has invalid pinyin token '" + token +
           "' (expected base+tone-digit, e.g. 'zi4')";
}
// Names the one character that was refused, not the whole token: @ㄋㄧˇ is reported for its tone
// mark.
std::string notInVocab(const std::string& word, const std::string& character) {
    return prefix + "'" + word + "' bopomofo token contains char '" + character +
           "' that is not in the v1.1-zh vocab";
}

TEST(MandarinLexiconTest, FileTexts) {
    const std::vector<FileCase> cases{
        {"empty file", "", {}, 0, ""},
        {"comments and blank lines", "# mine\n\n   \n#你好 ni3\n", {}, 0, ""},
        {"white space only", " \t\u3000\u00A0\n\t\n", {}, 0, ""},
        {"an indented comment", "  # x\n\t#你好 ni3", {}, 0, ""},
        {"a comment behind an ideographic space", "\u3000\u00A0# 你好", {}, 0, ""},
        {"a word on line 3",
         "# readings\n\n你好 ni3 hao3\n",
         {{"你好", {syl("ni", 3), syl("hao", 3)}}},
         2,
         ""},
        {"fields split at any white space run",
         "  你好\u3000ni3\u00A0\t hao3\u2003 ",
         {{"你好", {syl("ni", 3), syl("hao", 3)}}},
         2,
         ""},
        {"the same word on line 5",
         "# readings\n\n你好 ni3 hao3\n世界 shi4 jie4\n你好 ni2 hao3\n",
         {},
         0,
         prefix + "duplicate word '你好' on line 5"},
        {"the same word in another composition",
         "é e2\ne\u0301 e4\n",
         {},
         0,
         prefix + "duplicate word 'e\u0301' on line 2"},
        {"a decomposed word is keyed in NFC", "e\u0301 e2", {{"é", {syl("e", 2)}}}, 1, ""},
        {"a word alone", "# x\n\n \u3000你好 \t\n", {}, 0, prefix + "line 3 has no tokens: '你好'"},
        {"a form feed is no field", "\f", {}, 0, prefix + "line 1 has no tokens: '\f'"},
        {"a later # is a token", "你好 ni3 #hao3", {}, 0, invalidPinyin("你好", "#hao3")},
        {"no tone digit", "字 zi", {}, 0, invalidPinyin("字", "zi")},
        {"tone 0", "字 zi0", {}, 0, invalidPinyin("字", "zi0")},
        {"tone 6", "字 zi6", {}, 0, invalidPinyin("字", "zi6")},
        {"upper case is lowered", "字 ZI4", {{"字", {syl("zi", 4)}}}, 1, ""},
        {"ü is stored as v", "绿 lü4", {{"绿", {syl("lv", 4)}}}, 1, ""},
        {"v stands for ü", "绿 lv4", {{"绿", {syl("lv", 4)}}}, 1, ""},
        {"a final the tables lack",
         "某 xyz4",
         {},
         0,
         prefix + "'某' token 'xyz4' parsed but MandarinBopomofoMap can't encode it"},
        {"a bare @", "你 @", {}, 0, prefix + "'你' has a bare '@' token"},
        {"initial, final and digit", "你 @ㄋㄧ3", {{"你", {bpmf("ㄋㄧ3")}}}, 1, ""},
        {"compound final symbols and punctuation",
         "是 @ㄕ十4, @云2…",
         {{"是", {bpmf("ㄕ十4,"), bpmf("云2…")}}},
         1,
         ""},
        {"a tone mark is not in the vocab", "你 @ㄋㄧˇ", {}, 0, notInVocab("你", "ˇ")},
        {"a Latin letter is not in the vocab", "你 @ㄋa3", {}, 0, notInVocab("你", "a")},
        {"pinyin and bopomofo mixed in order",
         "中国 zhong1 @ㄍ我2 ren2",
         {{"中国", {syl("zhong", 1), bpmf("ㄍ我2"), syl("ren", 2)}}},
         2,
         ""},
        {"the longest key counts characters",
         "中 zhong1\n中国人 zhong1 guo2 ren2\n",
         {{"中", {syl("zhong", 1)}}, {"中国人", {syl("zhong", 1), syl("guo", 2), syl("ren", 2)}}},
         3,
         ""},
        // Every line's structure is checked before any token.
        {"a later line's structure before an earlier token",
         "你 zi\n好\n",
         {},
         0,
         prefix + "line 2 has no tokens: '好'"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.failure.empty()) {
            EXPECT_EQ(parseFailure(c.text), c.failure);
            // A failing row has no lexicon to look at, so its remaining fields are not used.
            continue;
        }
        // Declared outside the try so that the block covers the parsing alone and the checks below
        // can use the result.
        std::optional<Lexicon> parsed;
        try {
            parsed = Lexicon::parse(c.text);
        } catch (const KokoroAneError& error) {
            // An unexpected failure is recorded with its message and the loop goes on, so one bad
            // row does not hide the rows after it.
            ADD_FAILURE() << error.description();
            continue;
        }
        const Lexicon& lexicon = *parsed;
        EXPECT_EQ(lexicon.entries(), c.entries);
        EXPECT_EQ(lexicon.maxKeyCharCount(), c.maxKeyCharCount);
        EXPECT_EQ(lexicon.isEmpty(), c.entries.empty());
    }
}

TEST(MandarinLexiconTest, CrLfAndLoneCrEndLinesAsLfDoes) {
    const std::string good = "# readings\n\n你好 ni3 hao3\n世界 shi4 jie4\n";
    // Four lines come before the repeated word, two of them without an entry.
    const std::string repeated = good + "你好 ni2 hao3\n";
    const Lexicon expected(
        Lexicon::Entries{{"你好", {syl("ni", 3), syl("hao", 3)}}, {"世界", {syl("shi", 4), syl("jie", 4)}}});
    for (const std::string ending : {"\r\n", "\r"}) {
        SCOPED_TRACE(ending == "\r" ? "CR" : "CR LF");
        // Takes the text by value, so each ending starts again from the line-feed original.
        const auto ended = [&ending](std::string text) {
            // The search resumes behind the whole inserted ending. CR LF holds a line feed itself,
            // so going on one place later would find that same one again and never finish: with a,
            // line feed, b the match is at 1 and the search resumes at 3.
            for (std::size_t at = text.find('\n'); at != std::string::npos;
                 at = text.find('\n', at + ending.size()))
                text.replace(at, 1, ending);
            return text;
        };
        EXPECT_EQ(Lexicon::parse(ended(good)), expected);
        EXPECT_EQ(parseFailure(ended(repeated)), prefix + "duplicate word '你好' on line 5");
    }
    // A CR LF pair is one line end, so lines count the same in a file that mixes them.
    EXPECT_EQ(parseFailure("#a\r\n\r#b\n\r\n你"), prefix + "line 5 has no tokens: '你'");
}

// Entries passed in memory have no lines, so these messages name the word instead, and the empty
// word gets a message of its own.
TEST(MandarinLexiconTest, InMemoryBuildChecksEveryToken) {
    struct Case {
        const char* name;
        Lexicon::TokenStrings entries;
        std::string failure;
    };
    // In the last row ni3 and @ㄋ are accepted and ni is refused for its missing tone digit, so
    // checking must not stop at the first good token.
    const std::vector<Case> cases{
        {"an empty word", {{"", {"ni3"}}}, prefix + "empty word"},
        {"no tokens", {{"你", {}}}, prefix + "'你' has no tokens"},
        {"an empty token", {{"你", {"ni3", ""}}}, prefix + "'你' has an empty token"},
        {"a bad token after good ones", {{"你", {"ni3", "@ㄋ", "ni"}}}, invalidPinyin("你", "ni")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object is built and dropped inside the call, as the constructor's exception is all
        // that matters.
        const auto error = thrown<KokoroAneError>([&] { Lexicon{c.entries}; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), c.failure);
        EXPECT_EQ(error->description(), "KokoroAne input processing failed: " + c.failure);
    }
    // The same changes apply as for a file: the word is composed, E2 is lowered to e with tone 2,
    // and the @ is taken off the bopomofo.
    const Lexicon built(Lexicon::TokenStrings{{"e\u0301", {"E2", "@ㄜ2"}}});
    EXPECT_EQ(built.entries(), (Lexicon::Entries{{"é", {syl("e", 2), bpmf("ㄜ2")}}}));
}

// Writes the bytes unchanged, which the broken and the marked file depend on.
std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(MandarinLexiconTest, LoadReadsTheFileAndChecksUtf8BeforeAnyLine) {
    quorvel::test::TemporaryFolder folder;
    const std::string text = "# mine\n你好 ni3 hao3\n";
    EXPECT_EQ(Lexicon::load(write(folder.path() / "plain.txt", text)), Lexicon::parse(text));
    // EF BB BF is the UTF-8 byte order mark. It must be dropped, or it would stand before the #
    // and the first line would no longer begin as a comment.
    EXPECT_EQ(Lexicon::load(write(folder.path() / "marked.txt", "\xEF\xBB\xBF" + text)),
              Lexicon::parse(text));

    // The first line alone would fail on its structure; the bytes are judged first.
    const auto broken = write(folder.path() / "broken.txt", "你好\n世界 shi4 \xFF jie4\n");
    // The byte FF cannot occur in UTF-8, so the file fails as a whole although the byte is on the
    // second line.
    const auto error = thrown<KokoroAneError>([&] { Lexicon::load(broken); });
    ASSERT_TRUE(error);
    // The message gives the path and no line number, since the text has not been split yet.
    EXPECT_EQ(error->text(), prefix + "file is not valid UTF-8 at " + broken.string());

    // A file that cannot be read raises the platform's error type, not the lexicon's own.
    const auto missing =
        thrown<platform::foundation::DomainError>([&] { Lexicon::load(folder.path() / "none.txt"); });
    EXPECT_TRUE(missing);
}

TEST(MandarinLexiconTest, LongestMatchTriesTheLongestWordFirst) {
    // The keys are one and three characters long, with no 中国 between them, so the search has a gap
    // to step over.
    const Lexicon lexicon = Lexicon::parse("中 zhong1\n中国人 zhong1 guo2 ren2\ne\u0301 e2\n");
    const std::vector<Token> zhong{syl("zhong", 1)};
    const std::vector<Token> zhongguoren{syl("zhong", 1), syl("guo", 2), syl("ren", 2)};
    struct Case {
        const char* name;
        std::vector<std::string> chars;
        std::size_t from;
        std::optional<Lexicon::Match> match;
    };
    // From 中 in 中国家 the three-character and the two-character candidates are no words, so 中 alone
    // matches with length 1. With two characters left the search starts at two, not at the longest
    // key. A start at or past the end gives no match and is not an error.
    const std::vector<Case> cases{
        {"the three-character word", {"我", "中", "国", "人", "民"}, 1, Lexicon::Match{3, zhongguoren}},
        {"no two-character word, so the single", {"中", "国", "家"}, 0, Lexicon::Match{1, zhong}},
        {"the last character alone", {"中", "国", "中"}, 2, Lexicon::Match{1, zhong}},
        {"cut short by the end", {"中", "国"}, 0, Lexicon::Match{1, zhong}},
        {"at the end", {"中", "国"}, 2, std::nullopt},
        {"past the end", {"中"}, 5, std::nullopt},
        {"no word starts there", {"中", "国"}, 1, std::nullopt},
        {"the text decomposed", {"e\u0301"}, 0, Lexicon::Match{1, {syl("e", 2)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lexicon.longestMatch(c.chars, c.from), c.match);
        // The views point into the row's own strings, which outlive them. Both overloads must give
        // the same answer.
        const std::vector<std::string_view> views(c.chars.begin(), c.chars.end());
        EXPECT_EQ(lexicon.longestMatch(views, c.from), c.match);
    }
    EXPECT_EQ(Lexicon::empty().longestMatch(std::vector<std::string>{"中"}, 0), std::nullopt);
}

TEST(MandarinLexiconTest, MergedTakesTheArgumentsTokensAndTheLongerKey) {
    const Lexicon mine = Lexicon::parse("你好 ni3 hao3\n世界 shi4 jie4\n");
    const Lexicon theirs = Lexicon::parse("你好 ni2 hao3\n中国人 zhong1 guo2 ren2\n");
    const Lexicon merged = mine.merged(theirs);
    // 你好 is in both lexicons, and the tone 2 of ni shows that the argument's list was taken whole.
    EXPECT_EQ(merged.entries().at("你好"), (std::vector<Token>{syl("ni", 2), syl("hao", 3)}));
    // Two words from each side, one of them shared, leave three.
    EXPECT_EQ(merged.entries().size(), 3u);
    // The three-character key comes from the argument; the receiver's longest is 2.
    EXPECT_EQ(merged.maxKeyCharCount(), 3);
    // Swapping the sides swaps the winner for 你好, while the longest key stays at 3.
    EXPECT_EQ(theirs.merged(mine).entries().at("你好"), (std::vector<Token>{syl("ni", 3), syl("hao", 3)}));
    EXPECT_EQ(theirs.merged(mine).maxKeyCharCount(), 3);
    // An empty lexicon has a longest key of 0, and merging must not raise it.
    EXPECT_EQ(Lexicon::empty().merged(Lexicon::empty()).maxKeyCharCount(), 0);
    EXPECT_TRUE(Lexicon::empty().isEmpty());
}

} // namespace
} // namespace murmelix::mandarin_lexicon_test
