// The snippet picker's content rules, without a panel: the dictation row's text, the rows, key
// labels, the name column, the heights, the panel's and the tip's placement and the tip rule.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VoiceHistoryFixture.hpp"
#include "history/HistoryGate.hpp"
#include "history/SnippetPicker.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Font.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
using PickerRowContent = SnippetPicker::RowContent;

class SnippetPickerTest : public VoiceHistoryFixture {};

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST_F(SnippetPickerTest, TheDictationRowShowsTheNewestDictationUnlessLockedOrEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> dictation; // added to the history
        bool locked;
        const char* demo; // the developer switch, when set
        std::optional<std::string> expected;
    };
    const std::string sample(SnippetPicker::demoDictation);
    const Case cases[] = {
        {"no history", std::nullopt, false, nullptr, std::nullopt},
        {"a dictation", "привет, мир", false, nullptr, "привет, мир"},
        {"an empty dictation", "", false, nullptr, std::nullopt},
        {"the switch, whatever the history", std::nullopt, false, "1", sample},
        {"the switch set to something else", "hello", false, "yes", "hello"},
        {"locked", "hello", true, nullptr, std::nullopt},
        {"locked, with the switch", "hello", true, "1", sample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        wipeHistory();
        HistoryGate::removePassword();
        if (c.dictation) VoiceHistory::shared().add(*c.dictation, std::nullopt, std::nullopt);
        if (c.locked) {
            ASSERT_TRUE(HistoryGate::setPassword("пароль"));
        }
        if (c.demo) platform::foundation::ProcessInfo::setEnvironment("QUORVEL_SNIPPICK_DEMO", c.demo);
        EXPECT_EQ(SnippetPicker::lastDictationText(), c.expected);
    }
    HistoryGate::removePassword();
}

TEST_F(SnippetPickerTest, RowsPutTheDictationFirstAndShowLineFeedsAsSpaces) {
    std::vector<StringPair> pairs = {{"addr", "Main St 1\nSpringfield"}, {"sig", "Best,\r\nAnn"}};
    auto rows = SnippetPicker::rowList(pairs, std::string("said\nthis"));
    std::vector<PickerRowContent> expected = {
        {"0", "Dictation", "said this", "said\nthis", true, std::nullopt},
        {"1", "addr", "Main St 1 Springfield", "Main St 1\nSpringfield", true, 0},
        {"2", "sig", "Best, Ann", "Best,\r\nAnn", false, 1},
    };
    EXPECT_EQ(rows, expected);

    EXPECT_EQ(SnippetPicker::rowList({}, std::string("only")),
              (std::vector<PickerRowContent>{{"0", "Dictation", "only", "only", false, std::nullopt}}))
        << "a lone dictation row has no separator";
    EXPECT_EQ(SnippetPicker::rowList(pairs, std::nullopt).front().key, "1");
}

TEST_F(SnippetPickerTest, ThirtySnippetsAreLabelledByDigitShiftDigitAndCommandDigit) {
    std::vector<StringPair> pairs;
    for (int i = 0; i < 30; ++i) pairs.emplace_back(std::string("n").append(std::to_string(i)), "t");
    std::vector<std::string> keys;
    for (const auto& row : SnippetPicker::rowList(pairs, std::nullopt)) keys.push_back(row.key);
    std::vector<std::string> expected = {"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "⇧1",
                                         "⇧2", "⇧3", "⇧4", "⇧5", "⇧6", "⇧7", "⇧8", "⇧9", "⌘1", "⌘2",
                                         "⌘3", "⌘4", "⌘5", "⌘6", "⌘7", "⌘8", "⌘9", "",   "",   ""};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(SnippetPicker::shortcutLabel(0), "0");
    EXPECT_EQ(SnippetPicker::shortcutLabel(-1), "");
    EXPECT_EQ(SnippetPicker::shortcutLabel(100), "");
}

TEST_F(SnippetPickerTest, TheNameColumnFitsTheWidestNameWithinItsBounds) {
    // The monospaced 12-point names, rounded up, and a gap of 8; the column keeps within 44 and 120.
    auto column = [](const std::string& widest) {
        return std::ceil(ui::TextMetrics::width(widest, ui::Font::monospacedSystem(12))) + 8;
    };
    ASSERT_LT(column("ab"), 44);
    ASSERT_GT(column("Dictation"), 44);
    ASSERT_LT(column("twelvechars!"), 120);
    ASSERT_GT(column(repeated("w", 20)), 120);
    struct Case {
        std::vector<StringPair> pairs;
        double width;
    };
    const Case cases[] = {
        {{}, 44},
        {{{"ab", "x"}}, 44}, // raised to 44
        {{{"Dictation", ""}}, column("Dictation")},
        {{{"ab", "x"}, {"twelvechars!", "y"}}, column("twelvechars!")}, // the widest
        {{{repeated("w", 20), "x"}}, 120},                              // capped
        {{{"", "a text with no name"}}, 44},
    };
    for (const auto& c : cases) EXPECT_EQ(SnippetPicker::nameColumnWidth(c.pairs), c.width);
}

TEST_F(SnippetPickerTest, TheListGrowsWithItsRowsUpToItsShareOfTheScreen) {
    struct Case {
        std::size_t rows;
        double visibleHeight;
        SnippetPicker::Heights heights;
    };
    const Case cases[] = {
        {2, 876, {56, 56, 102}},        // a short list is as high as its rows
        {30, 876, {840, 479.6, 525.6}}, // 0.6 × 876 − 46
        {30, 230, {840, 92, 138}},      // 138 − 46, still above the three-row floor
        {30, 200, {840, 84, 130}},      // 120 − 46 is below it: three rows
        {2, 200, {56, 56, 102}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows in " + std::to_string(c.visibleHeight));
        auto h = SnippetPicker::heights(c.rows, c.visibleHeight);
        EXPECT_DOUBLE_EQ(h.content, c.heights.content);
        EXPECT_NEAR(h.list, c.heights.list, 1e-9);
        EXPECT_NEAR(h.panel, c.heights.panel, 1e-9);
    }
}

TEST_F(SnippetPickerTest, ThePanelOpensBelowRightOfTheAnchorAndStaysInside) {
    const ui::Rect visible{0, 0, 1440, 876};
    const ui::Size size{620, 130};
    struct Case {
        const char* name;
        ui::Point mouse;
        ui::Size size;
        ui::Rect visible;
        ui::Point origin;
    };
    const Case cases[] = {
        {"room below", {400, 500}, size, visible, {416, 354}},
        {"near the bottom: above the anchor", {400, 100}, size, visible, {416, 116}},
        {"near the right edge: pushed left", {1300, 500}, size, visible, {812, 354}},
        {"an anchor above the visible frame: pushed down", {400, 890}, size, visible, {416, 738}},
        {"above the anchor but too high: kept inside", {400, 800}, {620, 900}, visible, {416, 8}},
        {"a screen left of the primary", {-1440, 500}, size, {-1440, 0, 1440, 876}, {-1424, 354}},
        {"left of the visible frame", {-30, 500}, size, visible, {8, 354}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SnippetPicker::originNearMouse(c.mouse, c.size, c.visible), c.origin);
    }
}

TEST_F(SnippetPickerTest, TheVisibleFrameIsTheAnchorsScreenElseTheMainOneElseTheFallback) {
    auto& desktop = platform::sim::Desktop::current();
    desktop.setScreens({{0, 0, 1440, 900}, {1440, 0, 1920, 1080, 40}});
    EXPECT_EQ(SnippetPicker::visibleFrameContaining({2000, 500}), (ui::Rect{1440, 40, 1920, 1016}));
    EXPECT_EQ(SnippetPicker::visibleFrameContaining({100, 100}), (ui::Rect{0, 0, 1440, 876}));
    EXPECT_EQ(SnippetPicker::visibleFrameContaining({-500, 100}), (ui::Rect{0, 0, 1440, 876}));
    EXPECT_EQ(SnippetPicker::visibleFrameIntersecting({1400, 300, 620, 130}), (ui::Rect{0, 0, 1440, 876}));
    EXPECT_EQ(SnippetPicker::visibleFrameIntersecting({1500, 300, 620, 130}),
              (ui::Rect{1440, 40, 1920, 1016}));
    desktop.setScreens({});
    EXPECT_EQ(SnippetPicker::visibleFrameContaining({100, 100}), (ui::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(SnippetPicker::visibleFrameIntersecting({100, 100, 10, 10}), (ui::Rect{0, 0, 1440, 900}));
}

TEST_F(SnippetPickerTest, TheAnchorIsTheMouseWithoutACaret) {
    platform::sim::Desktop::current().setMouseLocation({321, 123});
    EXPECT_EQ(SnippetPicker::anchorPoint(), (ui::Point{321, 123}));
}

TEST_F(SnippetPickerTest, OnlyLongOrMultiLineTextsGetATip) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> tip;
    };
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"only white space", " \t\n ", std::nullopt},
        {"40 characters", repeated("a", 40), std::nullopt},
        {"41 characters", repeated("a", 41), repeated("a", 41)},
        {"40 once trimmed", "  " + repeated("a", 40) + " \n", std::nullopt},
        {"40 Cyrillic letters are 80 bytes", repeated("ж", 40), std::nullopt},
        {"41 Cyrillic letters", repeated("ж", 41), repeated("ж", 41)},
        {"40 joined emoji", repeated("👩‍👩‍👧", 40), std::nullopt},
        {"a short text with a line feed", "\n a\nb \n", "a\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SnippetPicker::tipText(c.text), c.tip);
    }
}

TEST_F(SnippetPickerTest, TheTipSitsBesideThePickerLevelWithItsRow) {
    EXPECT_EQ(SnippetPicker::tipSize({100, 30}), (ui::Size{124, 48}));
    EXPECT_EQ(SnippetPicker::tipSize({400, 500}), (ui::Size{380, 300}));

    const ui::Rect visible{0, 0, 1440, 876};
    const ui::Size tip{200, 60};
    struct Case {
        const char* name;
        ui::Rect picker;
        double rowMid;
        ui::Point origin;
    };
    const Case cases[] = {
        {"right of the picker", {100, 300, 620, 130}, 400, {728, 370}},
        {"left of it near the right edge", {800, 300, 620, 130}, 400, {592, 370}},
        {"no room either side: kept inside", {0, 300, 1440, 130}, 400, {4, 370}},
        {"a row near the bottom", {100, 0, 620, 130}, 10, {728, 4}},
        {"a row near the top", {100, 700, 620, 130}, 870, {728, 812}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SnippetPicker::tipOrigin(c.picker, c.rowMid, tip, visible), c.origin);
    }
}

TEST_F(SnippetPickerTest, TheFooterMentionsShiftAndCommandFromTenSnippets) {
    EXPECT_EQ(SnippetPicker::footerText(0), "a digit inserts · Esc closes");
    EXPECT_EQ(SnippetPicker::footerText(9), "a digit inserts · Esc closes");
    EXPECT_EQ(SnippetPicker::footerText(10),
              "digit · ⇧digit · ⌘digit insert, the rest by mouse · Esc closes");
    settings().setLanguage("ru");
    EXPECT_EQ(SnippetPicker::footerText(9), "цифра вставит · Esc закроет");
}

} // namespace
} // namespace quorvel::test
