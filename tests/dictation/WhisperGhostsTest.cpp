// The hallucination filter: stock phrases and punctuation-only pieces go from the ends of a text,
// with one log line; anything between real sentences stays, and an untouched text is returned as given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/WhisperGhosts.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace quorvel::test::ghosts {
namespace {

class WhisperGhostsTest : public SettingsTest {};

struct Case {
    const char* in;
    const char* out; // nullptr: unchanged
    int removed;     // 0: no log line
};

TEST_F(WhisperGhostsTest, RemovesStockPhrasesAtTheEndsOnly) {
    const Case cases[] = {
        {"Привет, как дела? Спасибо за просмотр!", "Привет, как дела?", 1},
        {"Субтитры сделал DimaTorzok", "", 1},
        {"Редактор субтитров А.Семкин Корректор А.Егорова", "", 1},
        {"Привет. Спасибо за просмотр. Пока.", nullptr, 0},
        {". . .", "", 3},
        {"...  ..", "", 2},
        // Case folding and word boundaries hold for Cyrillic.
        {"СУБТИТРЫ СОЗДАВАЛ DimaTorzok", "", 1},
        {"Субтитры сделали мы сами", nullptr, 0},
        {"Субтитры by Вася. Ну вот.", "Ну вот.", 1},
        // Several at both ends, on lines of their own; the edge punctuation and quotes do not count.
        {"«Продолжение следует...»\nДобрый день!\nПодписывайтесь   на канал! Ставьте лайк!", "Добрый день!",
         3},
        {"Thank you for watching!\r\nOkay then. Please subscribe.", "Okay then.", 2},
        {"www.example.org\nДа", "Да", 1},
        {"Subtitles and translation by Someone\nHello", "Hello", 1},
        {"Hello. Amara.org community subtitles", "Hello.", 1},
        {"Hello. Amara.orgs", nullptr, 0},
        // The credit lines as the models write them.
        {"Субтитры создавались сообществом Amara.org", "", 1},
        {"Ну вот. Субтитры сделаны сообществом Amara.org.", "Ну вот.", 1},
        {"Ну вот. Переведено сообществом amara.org", "Ну вот.", 1},
        {"Ну вот. Переведено на Samara.org", nullptr, 0},
        // The text's own line breaks stay; pieces of one line are joined by one space.
        {"Первая строка.\nВторая строка. Спасибо за просмотр!", "Первая строка.\nВторая строка.", 1},
        {"Субтитры сделал DimaTorzok\n\nАбзац один.\n\nАбзац два. ...", "Абзац один.\n\nАбзац два.", 2},
        {"Раз.\r\nДва. Подписывайтесь на канал", "Раз.\r\nДва.", 1},
        // A punctuation-only piece in the middle goes too.
        {"Раз. ... Два.", "Раз. Два.", 1},
        {"Раз. — Два.", nullptr, 0}, // a dash does not end a sentence, so it is no piece of its own
        // A piece with an empty normal form stops the pass, so what is behind it stays.
        {"Да. … Спасибо за внимание", "Да.", 2},
        {"Спасибо за внимание! ... Да", "Да", 2},
        {"Спасибо за внимание. Вот! ...\nСпасибо за внимание", "Вот!", 3},
        // Untouched texts come back byte for byte.
        {"Первая строка.\n\n  Вторая  строка!  \r\n", nullptr, 0},
        {"   ", nullptr, 0},
        {"", nullptr, 0},
        {"Цена 5.5 руб.Дальше", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        clearLog();
        EXPECT_EQ(WhisperGhosts::clean(c.in), c.out ? c.out : c.in);
        std::vector<std::string> expected;
        if (c.removed > 0) expected.push_back("whisper: убрано фраз-призраков: " + std::to_string(c.removed));
        EXPECT_EQ(logged(), expected);
    }
}

TEST_F(WhisperGhostsTest, HasFifteenPatternsThatAllCompile) {
    const auto patterns = WhisperGhosts::detail::patterns();
    ASSERT_EQ(patterns.size(), 15u);
    EXPECT_EQ(patterns[13], "^(?:amara\\.org\\b.*|.*\\bamara\\.org)$");
    EXPECT_EQ(WhisperGhosts::detail::compiled(patterns).size(), 15u);
}

TEST_F(WhisperGhostsTest, TheCreditPatternsEachMatchTheirLines) {
    const auto patterns = WhisperGhosts::detail::patterns();
    struct Row {
        std::size_t pattern; // from 1
        const char* line;
        bool ghost;
    };
    const Row rows[] = {
        {1, "Субтитры создавались сообществом Amara.org", true},
        {1, "Субтитры создавал DimaTorzok", true},
        {1, "Субтитры создавались нами вчера", true},
        {1, "Субтитры создавали мы сами", false},
        {14, "Субтитры создавались сообществом Amara.org", true},
        {14, "Субтитры сделаны сообществом Amara.org.", true},
        {14, "Amara.org", true},
        {14, "Amara.org community subtitles", true},
        {14, "Привет с Samara.org", false},
        {14, "Amara.org и ещё кое-что", true},
        {14, "Сайт amara.org хороший", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.pattern) + ": " + r.line);
        const auto only = WhisperGhosts::detail::compiled({patterns[r.pattern - 1]});
        ASSERT_EQ(only.size(), 1u);
        EXPECT_EQ(WhisperGhosts::detail::clean(r.line, only), r.ghost ? "" : r.line);
    }
}

TEST_F(WhisperGhostsTest, APatternThatDoesNotCompileIsLeftOutAndTheRestHold) {
    const auto regexes = WhisperGhosts::detail::compiled({"^(broken$", "^ставьте лайк$"});
    ASSERT_EQ(regexes.size(), 1u);
    EXPECT_EQ(WhisperGhosts::detail::clean("Итак. Ставьте лайк!", regexes), "Итак.");
}

} // namespace
} // namespace quorvel::test::ghosts
