/*
 * Checks the read-only questions put to the focused field: where the caret is on screen, whether
 * text is selected and what stands before the caret. Each probe returns an optional, so a missing
 * answer stays distinct from false.
 */
#include "keyboard/AXScreenCheck.hpp"
#include "keyboard/CaretLocator.hpp"
#include "tests/keyboard/TextAccessFixture.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
using Mode = platform::sim::TextElement::BoundsMode;

class TextProbesTest : public TextAccessTest {
  protected:
    void SetUp() override {
        TextAccessTest::SetUp();
        // The field's top is 50 below the top of a 900-high screen; with an 18-high line the
        // flipped y is 900 - 50 - 18 = 832.
        field().setFrame({100, 50, 600, 360});
        desktop().setScreens({{0, 0, 1440, 900}});
    }
};

TEST_F(TextProbesTest, CaretRectangleFallsBackAndFlipsToBottomLeftCoordinates) {
    field().setText("abc");
    auto rect = CaretLocator::caretScreenRect();
    ASSERT_TRUE(rect);
    // The grid puts the caret after three 8-wide cells, 18 high, at the field's top left.
    EXPECT_EQ(*rect, (CaretLocator::Rect{124, 900 - 50 - 18, 0, 18}));
    field().setBoundsMode(Mode::charactersOnly);
    // Same place as before, x = 100 + 3 * 8 = 124, but the fallback gives a width of 1 instead of
    // 0.
    EXPECT_EQ(CaretLocator::caretScreenRect(), (CaretLocator::Rect{124, 900 - 50 - 18, 1, 18}));
    field().setCaret(0);
    field().setBoundsMode(Mode::unsupported);
    EXPECT_FALSE(CaretLocator::caretScreenRect());
    field().setBoundsMode(Mode::zeroRect);
    EXPECT_FALSE(CaretLocator::caretScreenRect());
    desktop().setFocusedElement(appPid, nullptr);
    EXPECT_FALSE(CaretLocator::caretScreenRect());
}

TEST_F(TextProbesTest, SelectionAndTextBeforeTheCaret) {
    field().setText("привет мир");
    EXPECT_EQ(AXScreenCheck::hasSelection(), false);
    EXPECT_EQ(AXScreenCheck::textBeforeCaret(3), "мир");
    field().setCaret(3);
    EXPECT_EQ(AXScreenCheck::textBeforeCaret(10), "при"); // the range read is (0, 3)
    field().setSelection({0, 2});
    EXPECT_EQ(AXScreenCheck::hasSelection(), true);
    // A selection, or a caret at the very start, yields no value rather than an empty string.
    EXPECT_FALSE(AXScreenCheck::textBeforeCaret(5));
    field().setCaret(0);
    EXPECT_FALSE(AXScreenCheck::textBeforeCaret(5));
}

TEST_F(TextProbesTest, EndsWithTreatsNoBreakSpacesAsSpaces) {
    field().setText("скажи привет\u00A0");
    EXPECT_EQ(AXScreenCheck::caretEndsWith("привет "), true);
    EXPECT_EQ(AXScreenCheck::caretEndsWith("пока "), false);
    // An empty ending has no verdict, just like a field that does not answer.
    EXPECT_FALSE(AXScreenCheck::caretEndsWith(""));
    field().setAnswers(false);
    EXPECT_FALSE(AXScreenCheck::caretEndsWith("привет "));
}

} // namespace
