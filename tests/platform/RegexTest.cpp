// ICU regular expressions over UTF-8: compiled once, searched from any thread, case folding and word
// boundaries that hold for Cyrillic as for Latin text.

#include "platform/text/Regex.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::text::Regex;

// Runs tables of patterns and texts through Regex, which is compiled once and then either searched
// with find or used to rewrite matches through a callback. Compiling can fail, so the tests check
// the result before using it. Searching looks anywhere in the text unless the pattern is anchored,
// and one compiled expression is shared by several threads at the end.
TEST(Regex, FindsWithIcuSemantics) {
    struct Case {
        const char* pattern;
        bool caseInsensitive;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"^привет$", true, "ПРИВЕТ", true},
        {"^привет$", false, "ПРИВЕТ", false},
        {"^ёж$", true, "ЁЖ", true},
        {"^субтитры сделал\\b.*$", true, "Субтитры сделал Вася", true},
        {"^субтитры сделал\\b.*$", true, "Субтитры сделали мы",
         false}, // a Cyrillic letter is a word character
        {"^thanks? (you )?for watching$", true, "Thank you for watching", true},
        {"\\s", false, "a\u00A0b", true},
        {"мир", false, "привет, мир!", true},
        {"", false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        auto regex = Regex::compile(c.pattern, {.caseInsensitive = c.caseInsensitive});
        ASSERT_TRUE(regex);
        EXPECT_EQ(regex->find(std::string_view(c.text)), c.found);
    }
}

TEST(Regex, APatternThatDoesNotCompileGivesNone) {
    // An unclosed group, an unclosed set, a repeat whose maximum is below its minimum, and a
    // backslash with nothing after it.
    for (const char* bad : {"(", "[a-", "a{2,1}", "\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Regex::compile(bad));
    }
}

TEST(Regex, EscapedMatchesTheLiteralOnly) {
    EXPECT_EQ(Regex::escaped("amara.org"), "amara\\.org");
    // Full of characters with a meaning in patterns, plus a Cyrillic letter that must pass through
    // whole.
    const std::string literal = "a.b*c+(d)[e]{1}?^$|\\-ж";
    auto regex = Regex::compile(std::string("^").append(Regex::escaped(literal)) + "$");
    ASSERT_TRUE(regex);
    EXPECT_TRUE(regex->find(std::string_view(literal)));
    // Differs in the second character alone: an unescaped dot would accept the X.
    EXPECT_FALSE(regex->find(std::string_view("aXb*c+(d)[e]{1}?^$|\\-ж")));
}

TEST(Regex, ReplacingMatchesHandsOverEveryGroup) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* out;
    };
    // Each match becomes [group 0|group 1|...]; a group that took no part is empty.
    const Case cases[] = {
        {"(\\d+)(?:\\.(\\d+))?", "a 12 b 3.5", "a [12|12|] b [3.5|3|5]"},
        {"\\d", "٣ and ３", "[٣] and [３]"}, // any decimal digit
        {"(ё)|(ж)", "ёж!", "[ё|ё|][ж||ж]!"},
        {"x*", "ab", "[]a[]b[]"}, // empty matches advance
        {"z", "no match, bad \xff byte", "no match, bad \xff byte"},
        {"", "", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        auto regex = Regex::compile(c.pattern);
        ASSERT_TRUE(regex);
        EXPECT_EQ(regex->replacingMatches(c.text,
                                          [](const std::vector<std::string>& groups) {
                                              std::string out = "[";
                                              for (std::size_t k = 0; k < groups.size(); ++k)
                                                  out += (k == 0 ? "" : "|") + groups[k];
                                              return out + "]";
                                          }),
                  c.out);
    }
}

TEST(Regex, OneCompiledExpressionServesSeveralThreads) {
    auto regex = Regex::compile("^спасибо за просмотр$", {.caseInsensitive = true});
    ASSERT_TRUE(regex);
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, with one slot per thread, so the counts
    // need no lock; they are read after the joins.
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                hits[t] += regex->find(std::string_view("Спасибо за просмотр")) ? 1 : 0;
        });
    for (auto& th : threads) th.join();
    for (int h : hits) EXPECT_EQ(h, 500);
}

} // namespace
