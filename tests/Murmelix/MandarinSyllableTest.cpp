// The syllable rules of the Mandarin front end: pinyin in tone marks and in tone digits, erhua,
// tone sandhi and the symbol code the voice reads.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Murmelix/MandarinBopomofoMap.hpp"
#include "Murmelix/MandarinErhua.hpp"
#include "Murmelix/MandarinPinyinNormalizer.hpp"
#include "Murmelix/MandarinToneSandhi.hpp"

namespace murmelix {
namespace {

using MandarinPinyinNormalizer::Syllable;

// "base/tone", "base/tone/r" when r-coloured: every field shows in a failure.
std::string syllableText(const Syllable& s) {
    return s.base + "/" + std::to_string(s.tone) + (s.erhua ? "/r" : "");
}

std::string syllablesText(const std::vector<Syllable>& list) {
    std::string out;
    for (const Syllable& s : list) out += (out.empty() ? "" : " ") + syllableText(s);
    return out;
}

Syllable syllableOf(const char* base, std::int64_t tone, bool erhua = false) { return {base, tone, erhua}; }

TEST(MandarinSyllableTest, NormalizeReadsToneMarksInEitherForm) {
    struct Case {
        const char* pinyin;
        const char* expected;
    };
    const Case cases[] = {
        {"zhōng", "zhong/1"},
        {"de", "de/5"},
        {"lǜ", "lv/4"},
        {"lü", "lv/5"},
        {"ḿ", "m/2"},
        {"ńg", "ng/2"},
        {"o\u0304", "o/1"},         // a plain vowel and a combining macron
        {"lu\u0308\u0300", "lv/4"}, // ü and the grave, both combining
        {"nu\u0308", "nv/5"},       // a decomposed ü gives no tone
        {"\u0100", "\u0100/5"},     // Ā: upper case is not in the table
        {"A\u0304", "A\u0304/5"},   // nor is its decomposed form, which stays as written
        {"āá", "aa/2"},             // a later mark wins
        {"zhong1", "zhong1/5"},     // digits are not read
        {"", "/5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pinyin);
        EXPECT_EQ(syllableText(MandarinPinyinNormalizer::normalize(c.pinyin)), c.expected);
    }
}

TEST(MandarinSyllableTest, ParseDigitFormTakesLettersAndOneToneDigit) {
    struct Case {
        const char* pinyin;
        const char* expected; // nullptr: absent
    };
    const Case cases[] = {
        {"Zhong1", "zhong/1"},  {"lü4", "lv/4"},  {"LÜ3", "lv/3"}, // upper-case Ü lowers to ü
        {"lu\u03082", "lv/2"},                                     // a decomposed ü
        {"ma5", "ma/5"},        {"zi0", nullptr}, {"zi6", nullptr}, {"zhong", nullptr},
        {"5", nullptr},         {"zi-", nullptr}, {"zi+", nullptr}, {"zhōng1", nullptr}, // a marked letter
        {"zi\uFF14", nullptr},                                                           // a full-width digit
        {"zi4\u0301", nullptr}, // a digit carrying a mark is no digit
        {"zh ong1", nullptr},   {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pinyin);
        const auto parsed = MandarinPinyinNormalizer::parseDigitForm(c.pinyin);
        EXPECT_EQ(parsed ? syllableText(*parsed) : "absent", c.expected ? c.expected : "absent");
    }
}

TEST(MandarinSyllableTest, SyllablesAreEqualOnlyWhenEveryFieldIs) {
    const Syllable hua = syllableOf("hua", 1);
    EXPECT_EQ(hua, syllableOf("hua", 1));
    EXPECT_NE(hua, syllableOf("hua", 2));
    EXPECT_NE(hua, syllableOf("hua", 1, true));
    EXPECT_NE(hua, syllableOf("hu", 1));
}

TEST(MandarinSyllableTest, ErhuaMergesErIntoTheSyllableBefore) {
    struct Case {
        const char* what;
        std::vector<Syllable> in;
        const char* expected;
    };
    const Case cases[] = {
        {"hua er", {syllableOf("hua", 1), syllableOf("er", 2)}, "hua/1/r"},
        {"er first", {syllableOf("er", 2), syllableOf("hua", 1)}, "er/2 hua/1"},
        {"er after er", {syllableOf("a", 5), syllableOf("er", 2), syllableOf("er", 2)}, "a/5/r er/2"},
        // 十二: the numeral is merged too, keeping the tone of shi.
        {"the numeral", {syllableOf("shi", 2), syllableOf("er", 4)}, "shi/2/r"},
        {"two merges",
         {syllableOf("ni", 3), syllableOf("er", 2), syllableOf("hao", 3), syllableOf("er", 5)},
         "ni/3/r hao/3/r"},
        {"an empty syllable before", {syllableOf("", 5), syllableOf("er", 2)}, "/5 er/2"},
        {"alone", {syllableOf("er", 2)}, "er/2"},
        {"none", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto syllables = c.in;
        MandarinErhua::merge(syllables);
        EXPECT_EQ(syllablesText(syllables), c.expected);
    }
}

TEST(MandarinSyllableTest, ToneSandhiOfBuYiAndThirdTones) {
    struct Case {
        const char* what;
        std::vector<Syllable> in;
        const char* expected;
    };
    const Case cases[] = {
        {"bu shi", {syllableOf("bu", 4), syllableOf("shi", 4)}, "bu/2 shi/4"},
        {"bu hao", {syllableOf("bu", 4), syllableOf("hao", 3)}, "bu/4 hao/3"},
        // Each bu is judged by its neighbour's tone before the change.
        {"bu bu shi", {syllableOf("bu", 4), syllableOf("bu", 4), syllableOf("shi", 4)}, "bu/2 bu/2 shi/4"},
        {"yi ding", {syllableOf("yi", 1), syllableOf("ding", 4)}, "yi/2 ding/4"},
        {"yi tian", {syllableOf("yi", 1), syllableOf("tian", 1)}, "yi/4 tian/1"},
        {"yi nian", {syllableOf("yi", 1), syllableOf("nian", 2)}, "yi/4 nian/2"},
        {"yi ge", {syllableOf("yi", 1), syllableOf("ge", 5)}, "yi/1 ge/5"},
        {"yi in another tone", {syllableOf("yi", 2), syllableOf("ding", 4)}, "yi/2 ding/4"},
        {"ni hao", {syllableOf("ni", 3), syllableOf("hao", 3)}, "ni/2 hao/3"},
        {"three thirds",
         {syllableOf("wo", 3), syllableOf("hen", 3), syllableOf("hao", 3)},
         "wo/2 hen/2 hao/3"},
        {"two runs",
         {syllableOf("ni", 3), syllableOf("hao", 3), syllableOf("ma", 5), syllableOf("wo", 3),
          syllableOf("hen", 3), syllableOf("hao", 3)},
         "ni/2 hao/3 ma/5 wo/2 hen/2 hao/3"},
        {"yi before thirds",
         {syllableOf("yi", 1), syllableOf("wo", 3), syllableOf("hao", 3)},
         "yi/4 wo/2 hao/3"},
        {"a lone yi", {syllableOf("yi", 1)}, "yi/1"},
        {"a lone third", {syllableOf("hao", 3)}, "hao/3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto syllables = c.in;
        MandarinToneSandhi::apply(syllables);
        EXPECT_EQ(syllablesText(syllables), c.expected);
    }
}

TEST(MandarinSyllableTest, EncodeWritesInitialFinalErhuaAndTone) {
    struct Case {
        const char* base;
        std::int64_t tone;
        bool erhua;
        const char* expected; // nullptr: absent
    };
    const Case cases[] = {
        {"ni", 3, false, "ㄋㄧ3"},  {"zhong", 1, false, "ㄓ中1"}, {"shi", 4, false, "ㄕ十4"},
        {"ri", 4, false, "ㄖ十4"},  {"zi", 4, false, "ㄗㄭ4"},    {"si", 1, false, "ㄙㄭ1"},
        {"chi", 1, false, "ㄔ十1"}, // ch before c
        {"yue", 4, false, "月4"},   {"yu", 3, false, "ㄩ3"},      {"wu", 3, false, "ㄨ3"},
        {"jun", 1, false, "ㄐ云1"}, {"xue", 2, false, "ㄒ月2"},   {"qu", 4, false, "ㄑㄩ4"},
        {"lv", 4, false, "ㄌㄩ4"},  {"gui", 4, false, "ㄍ为4"},   {"lun", 2, false, "ㄌ文2"},
        {"jiu", 3, false, "ㄐ又3"}, {"er", 2, false, "ㄦ2"},      {"hua", 1, true, "ㄏ穵ㄦ1"},
        {"m", 2, false, "ㄇ2"},     {"n", 2, false, "ㄋ2"},       {"ni", 0, false, "ㄋㄧ"},
        {"ni", 6, false, "ㄋㄧ"},   {"ng", 4, false, nullptr}, // the final g has no symbol
        {"", 1, false, nullptr},    {"", 1, true, nullptr},       {"xyz", 1, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " " << c.tone << (c.erhua ? " r" : ""));
        const auto code = MandarinBopomofoMap::encode(c.base, c.tone, c.erhua);
        EXPECT_EQ(code.value_or("absent"), c.expected ? c.expected : "absent");
    }
}

TEST(MandarinSyllableTest, AllowedPunctuationUnderCanonicalEquivalence) {
    struct Case {
        const char* character;
        bool allowed;
    };
    const Case cases[] = {
        {";", true},  {"\u037E", true}, // the Greek question mark is a semicolon
        {"—", true},  {"…", true},      {"“", true},  {"\"", true},       {" ", true},
        {"-", false}, {"。", false},    {"a", false}, {".\u0301", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        EXPECT_EQ(MandarinBopomofoMap::isAllowedPunctuation(c.character), c.allowed);
    }
}

} // namespace
} // namespace murmelix
