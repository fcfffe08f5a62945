// Lower-case sentence starts: which words are sentence-initial, which keep their capital, and that
// nothing else in the text changes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dictation/VoiceOutputCase.hpp"

namespace quorvel::test::outputcase {
namespace {

using VoiceOutputCase::lowercasedSentenceStarts;

struct Case {
    const char* in;
    const char* out; // nullptr: unchanged
};

TEST(VoiceOutputCase, LowersSentenceStartsAndKeepsWhatMustStay) {
    const Case cases[] = {
        {"Привет. Как дела?", "привет. как дела?"},
        {"Я думаю, что США и ЕС договорятся.", "я думаю, что США и ЕС договорятся."},
        {"Маша пришла. Маша ушла.", nullptr},
        {"Звоню Артёму. Артёму нужно.", "звоню Артёму. Артёму нужно."},
        {"Вчера была Москва. Москва красивая.", "вчера была Москва. Москва красивая."},
        {"Москва. Москва большая.", "москва. москва большая."},
        {"Это т.е. Москва.", "это т.е. Москва."},
        {"Mr. Smith came. He left.", "mr. Smith came. he left."},
        {"Привет! «Как дела», сказал он.", "привет! «как дела», сказал он."},
        {"Привет...Мир", "привет...мир"},
        {"Текст — Дальше", "текст — Дальше"},
        {"Итак: Привет", "итак: Привет"},
        {"Ок. OK. Ok.", "ок. OK. ok."},
        // Single letters are no acronym.
        {"Я пришёл. I came.", "я пришёл. i came."},
        // A number is a word that never changes, and its stop ends the sentence.
        {"5. Потом", "5. потом"},
        {"2024 Год", nullptr},
        // Line breaks start sentences, also the pair CR LF, which is one character.
        {"Привет\r\nМир\nДом\rСад", "привет\r\nмир\nдом\rсад"},
        // Only a stop right after the abbreviation keeps the sentence going.
        {"Дом т. Ещё", "дом т. Ещё"},
        {"Дом т . Ещё", "дом т . ещё"},
        {"Это ул. Ленина", "это ул. Ленина"},
        // Something other than a word, stop or neutral character makes the next word mid-sentence.
        {"😀Привет", nullptr},
        {"Да. 😀 Привет", "да. 😀 Привет"},
        {"Да. /Привет", "да. /Привет"},
        // A capital met earlier mid-sentence protects only later sentence starts.
        {"Ёлка. Вот Ёлка.", "ёлка. вот Ёлка."},
        {"Вот Елка. Ёлка.", "вот Елка. Ёлка."},
        // Case forms of the names, with ё as е.
        {"Ольгою гордились. Павлом тоже. Семену звони.", nullptr},
        {"Анастасии нет. Марии нет. Дарье нет.", nullptr},
        // Only the first character changes; the rest of the text comes back as it was.
        {"ПРивет.\tЕщё  раз…  Да", "ПРивет.\tещё  раз…  да"},
        {"Ǆungla", "ǆungla"},        // an upper-case digraph is one letter: no acronym
        {"ǅungla. ǅungla", nullptr}, // title case is not upper case
        {"Ελλάδα. Δέλτα", "ελλάδα. δέλτα"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(lowercasedSentenceStarts(c.in), c.out ? c.out : c.in);
    }
}

TEST(VoiceOutputCase, AsksThePredicateWithTheWordAsWritten) {
    std::string asked;
    auto keeps = [&](std::string_view word) {
        asked += std::string(word) + "|";
        return word == "Кворвел" || word == "I";
    };
    EXPECT_EQ(lowercasedSentenceStarts("Кворвел работает. I think. Да, Кворвел.", keeps),
              "Кворвел работает. I think. да, Кворвел.");
    // Only capitalised sentence starts reach it, after the acronym test.
    EXPECT_EQ(asked, "Кворвел|I|Да|");
    EXPECT_EQ(lowercasedSentenceStarts("США. Маша.", [&](std::string_view) { return false; }), "США. Маша.");
}

TEST(VoiceOutputCase, DecomposedLettersCountAsTheirComposedForms) {
    // "Артём" with ё as е + U+0308 is still the name; "Е\u0308" lowers as one character.
    EXPECT_EQ(lowercasedSentenceStarts("Арте\u0308м пришёл."), "Арте\u0308м пришёл.");
    EXPECT_EQ(lowercasedSentenceStarts("Е\u0308лка."), "е\u0308лка.");
}

TEST(VoiceOutputCase, IllFormedBytesComeBackRepaired) {
    EXPECT_EQ(lowercasedSentenceStarts("Да\xff Нет"), "да\uFFFD Нет");
}

TEST(VoiceOutputCase, TheSetsHoldTheirKeys) {
    const auto& abbreviations = VoiceOutputCase::detail::notSentenceEnd();
    EXPECT_EQ(abbreviations.size(), 38u);
    for (const char* key : {"т", "млрд", "mrs", "etc", "i"}) EXPECT_EQ(abbreviations.count(key), 1u) << key;

    const auto& names = VoiceOutputCase::detail::commonRussianPersonalNames();
    EXPECT_EQ(names.size(), 935u);
    for (const char* key : {"артем",  "артема", "артему", "артемом", "артеме", "ольга",  "ольги",  "ольге",
                            "ольгу",  "ольгой", "ольгою", "павел",   "павле",  "игоря",  "эмилем", "дмитрии",
                            "сергее", "марии",  "дарье",  "дарьею",  "ксюши",  "никиты", "алены",  "семеном"})
        EXPECT_EQ(names.count(key), 1u) << key;
    for (const char* key : {"Артем", "артём", "ольгы", "дарии", "павелом", "москва"})
        EXPECT_EQ(names.count(key), 0u) << key;
}

TEST(VoiceOutputCase, WordKeyLowersAndFoldsYo) {
    EXPECT_EQ(VoiceOutputCase::detail::wordKey("ЁЛКА"), "елка");
    EXPECT_EQ(VoiceOutputCase::detail::wordKey("Семён"), "семен");
    EXPECT_EQ(VoiceOutputCase::detail::wordKey("Е\u0308ж"), "еж");
}

} // namespace
} // namespace quorvel::test::outputcase
