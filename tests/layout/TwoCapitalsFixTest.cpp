#include "layout/TwoCapitalsFix.hpp"

#include <gtest/gtest.h>

// A namespace of its own: the unity build puts this file in one batch with others.
namespace two_capitals_fix_test {
namespace {

using quorvel::TwoCapitalsFix::fixedForm;

TEST(TwoCapitalsFixTest, Cases) {
    struct Case {
        const char* word;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"ПРивет", "Привет"},     {"HEllo", "Hello"},       {"THe", "The"},
        {"ЁЖик", "Ёжик"},         {"IPhone", "Iphone"}, // kept by the engine's own list, not here
        {"ПРивЕТ", "ПривЕТ"},                           // only the second capital goes
        {"ПРИвет", std::nullopt},                       // the third is a capital too
        {"ПР", std::nullopt},     {"ПРИВЕТ", std::nullopt}, {"Привет", std::nullopt},
        {"пРивет", std::nullopt}, {"ПР1вет", std::nullopt}, {"HE-llo", std::nullopt},
        {"HE llo", std::nullopt}, {"ПРivet", std::nullopt}, // two scripts
        {"ΑΒγδ", std::nullopt},                             // Greek is neither
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fixedForm(c.word), c.expected) << c.word;
}

TEST(TwoCapitalsFixTest, CharactersNotBytes) {
    // "Е" + combining diaeresis is one upper-case character; the rest of the word is kept byte for byte.
    EXPECT_EQ(fixedForm("Е\u0308Жик"), std::optional<std::string>("Е\u0308жик"));
    EXPECT_EQ(fixedForm("ЖЕ\u0308ик"), std::optional<std::string>("Же\u0308ик"));
}

} // namespace
} // namespace two_capitals_fix_test
