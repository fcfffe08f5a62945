// The Whisper prompt: which primers a recognition gets and how their echo is cut off a result.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dictation/WhisperPrompt.hpp"
#include "support/CaseNames.hpp"

namespace quorvel::test {
namespace {

namespace Prompt = WhisperPrompt;

// Pins down, with exact expected results, how a prompt language is chosen, what text it yields and
// how that text is later cut from a result. promptLanguage settles the language, blocks gives the
// two text parts for it, echoPieces splits a finished prompt into its parts, and stripEcho removes
// such parts from the front of a text. Each test calls one function on its own; what they share is
// the primers, from which most expected values are built instead of spelled out.
const std::string ruPrimer(Prompt::ru);
const std::string enPrimer(Prompt::en);

struct PromptLanguageCase {
    // Holds spaces, which GoogleTest does not accept in a test name, so the suites pass NamedCase
    // as their name generator.
    std::string name;
    std::string setting;
    std::optional<std::string> detected;
    // Confidence of the detection; it has no effect when a language is set or nothing was
    // detected.
    float p;
    std::string expected;
};

class PromptLanguageTest : public ::testing::TestWithParam<PromptLanguageCase> {};

TEST_P(PromptLanguageTest, Chooses) {
    const auto& c = GetParam();
    EXPECT_EQ(Prompt::promptLanguage(c.setting, c.detected, c.p), c.expected);
}

// The bound is inclusive: 0.49 leaves "auto" and 0.5, which a float holds exactly, already takes
// the detected language.
INSTANTIATE_TEST_SUITE_P(
    Cases, PromptLanguageTest,
    ::testing::Values(PromptLanguageCase{"a set language stays", "de", std::nullopt, 0.0f, "de"},
                      PromptLanguageCase{"a set language wins over a detection", "ru", "en", 0.99f, "ru"},
                      PromptLanguageCase{"auto below the confidence", "auto", "ru", 0.49f, "auto"},
                      PromptLanguageCase{"auto at the confidence", "auto", "ru", 0.5f, "ru"},
                      PromptLanguageCase{"auto with a confident third language", "auto", "de", 0.9f, "de"},
                      PromptLanguageCase{"auto without a detection", "auto", std::nullopt, 1.0f, "auto"}),
    NamedCase{});

TEST(WhisperPromptTest, BlocksByPromptLanguage) {
    using Blocks = std::optional<std::pair<std::string, std::string>>;
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(Prompt::blocks("ru"), (Blocks{{ruPrimer, ""}}));
    EXPECT_EQ(Prompt::blocks("en"), (Blocks{{enPrimer, ""}}));
    // The second part brings its own leading space, so the two can be joined as they are.
    EXPECT_EQ(Prompt::blocks("auto"), (Blocks{{ruPrimer, " " + enPrimer}}));
    EXPECT_EQ(Prompt::blocks("de"), std::nullopt);
    EXPECT_EQ(Prompt::blocks(""), std::nullopt);
}

// The English primer comes first although it stands last in the prompt: order follows length, not
// position. The rest is expected without its surrounding spaces.
TEST(WhisperPromptTest, EchoPiecesAreThePrimersAndTheRestLongestFirst) {
    EXPECT_EQ(Prompt::echoPieces(ruPrimer), std::vector<std::string>{ruPrimer});
    const std::string hint = " Часто встречаются слова: Quorvel, Higgsfield.";
    EXPECT_EQ(
        Prompt::echoPieces(ruPrimer + hint + " " + enPrimer),
        (std::vector<std::string>{enPrimer, ruPrimer, "Часто встречаются слова: Quorvel, Higgsfield."}));
    // Every occurrence goes, so what is left holds no primer.
    EXPECT_EQ(Prompt::echoPieces(enPrimer + " Words: A." + enPrimer),
              (std::vector<std::string>{enPrimer, "Words: A."}));
    EXPECT_EQ(Prompt::echoPieces(" \t"), std::vector<std::string>{});
}

struct EchoCase {
    std::string name;
    std::string text;
    std::string prompt;
    std::string expected;
    // Number of pieces cut, not of characters; 0 means that at most outer whitespace went.
    int removed;
};

class StripEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(StripEchoTest, Strips) {
    const auto& c = GetParam();
    auto result = Prompt::stripEcho(c.text, c.prompt);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.removed, c.removed);
}

// Must stay below the two primers: globals of one file are initialized in order of definition.
const std::string bothPrimers = ruPrimer + " " + enPrimer;
const std::string withHint = ruPrimer + " Часто встречаются слова: Quorvel." + " " + enPrimer;

// Cutting goes on from the front while a piece matches: in the dictionary case the newline goes,
// then the Russian primer, then the hint, which makes 2, though the prompt's English primer never
// appears in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripEchoTest,
    ::testing::Values(
        EchoCase{"both primers before real speech", ruPrimer + " " + enPrimer + " Открой файл.", bothPrimers,
                 "Открой файл.", 2},
        EchoCase{"only the Russian primer", ruPrimer, ruPrimer, "", 1},
        EchoCase{"the dictionary block too", "\n" + ruPrimer + "Часто встречаются слова: Quorvel. Да",
                 withHint, "Да", 2},
        EchoCase{"a primer inside stays", "Итак. " + ruPrimer, ruPrimer, "Итак. " + ruPrimer, 0},
        EchoCase{"a primer at the end stays", "Ok " + enPrimer, bothPrimers, "Ok " + enPrimer, 0},
        EchoCase{"no prompt only trims", "  " + ruPrimer + " \n", "", ruPrimer, 0},
        EchoCase{"case matters", "ПРИВЕТ! Как дела?", ruPrimer, "ПРИВЕТ! Как дела?", 0},
        // A combining acute after the primer's last letter makes another character there.
        EchoCase{"a piece ending inside a character", "Words: A\xCC\x81 rest", "Words: A",
                 "Words: A\xCC\x81 rest", 0}),
    NamedCase{});

} // namespace
} // namespace quorvel::test
