// The building blocks of the settings pages: cards and their separators, the column stack's widths,
// the eyebrow caption, the button row, number grouping, the page background across appearances and
// a row hidden while its window goes away.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "settings/DesignColors.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/kit/CardView.hpp"
#include "ui/kit/ChipFlowView.hpp"
#include "ui/kit/CollapsibleRow.hpp"
#include "ui/kit/ThemedBackgroundView.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {
namespace page_blocks_test {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

// Builds single pieces of a settings page through DetailVC and checks their structure and
// geometry. Layout is run by hand: a view is asked for its height at a width, given that frame and
// laid out, and then its subviews' frames are read. The fixture makes a fresh page object for each
// test, while the background test opens a page of its own. The hide test moves the clock in two
// steps to stop in the middle of the animation.
class PageBlocksTest : public SettingsTest {
  protected:
    // The card's column of rows and separators.
    static ui::StackView& cardStack(ui::View& card) {
        // The stack is expected as the card's first subview. Both at() and the reference cast
        // throw on any other structure, so a changed card fails the test instead of being misread.
        return dynamic_cast<ui::StackView&>(*card.subviews().at(0));
    }
    // What a card arranges is a wrapper with the line as its single subview, not the line itself,
    // so the test looks one level down.
    static bool isSeparator(const ui::View& view) {
        return view.subviews().size() == 1 && dynamic_cast<const HairlineView*>(view.subviews()[0].get());
    }
    static std::shared_ptr<ui::Label> plain(const std::string& text) {
        return std::make_shared<ui::Label>(text);
    }
    void SetUp() override {
        SettingsTest::SetUp();
        blocks = DetailVC::make(600, true);
    }
    void TearDown() override {
        // The page object goes before the settings fixture that it was made under.
        blocks.reset();
        SettingsTest::TearDown();
    }

    // The builders belong to a page column.
    std::shared_ptr<DetailVC> blocks;
};

TEST_F(PageBlocksTest, CardsSeparateTheirRowsExceptBeforeACollapsibleRow) {
    // The row is given a hairline of its own, so a separator added by the card in front of it
    // would be a second one.
    std::shared_ptr<ui::View> collapsible = CollapsibleRow::make(plain("hidden"), blocks->hairline(), true);
    // Three plain views become five arranged ones: a, line, b, line, c. With the collapsible row
    // in the middle there are four: a, the row, line, c. The line after it is still the card's.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<ui::View>> rows;
        std::vector<bool> separators; // per arranged view
    } cases[] = {
        {"empty", {}, {}},
        {"one view", {plain("a")}, {false}},
        {"three plain views", {plain("a"), plain("b"), plain("c")}, {false, true, false, true, false}},
        {"a collapsible row in the middle",
         {plain("a"), collapsible, plain("c")},
         {false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = blocks->card(c.rows, 0);
        ASSERT_TRUE(std::dynamic_pointer_cast<CardView>(card));
        const auto& arranged = cardStack(*card).arrangedSubviews();
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(arranged.size(), c.separators.size());
        for (std::size_t i = 0; i < arranged.size(); ++i)
            EXPECT_EQ(isSeparator(*arranged[i]), c.separators[i]) << i;
    }
}

TEST_F(PageBlocksTest, TheCardsPaddingPlacesItsRowsAndZeroIsFlushWithTheTop) {
    for (double pad : {0.0, 8.0}) {
        SCOPED_TRACE(pad);
        auto first = plain("first");
        auto card = blocks->card({first, plain("second")}, pad);
        // The card is given exactly the height it asks for, so the stack must fill all of it but
        // the two paddings: 16 points less for a padding of 8, nothing less for 0.
        const double height = card->heightForWidth(300);
        card->setFrame({0, 0, 300, height});
        card->layoutSubtree();
        auto& stack = cardStack(*card);
        EXPECT_EQ(stack.frame().y, pad);
        EXPECT_EQ(stack.frame().width, 300);
        EXPECT_EQ(stack.frame().height, height - 2 * pad);
        // The first row's top edge is the stack's, in whichever direction the stack counts.
        const ui::Rect row = first->frame();
        // In a flipped stack y is already the distance from the top. Otherwise it counts from the
        // bottom: a row 20 high at y 20 in a stack 40 high gives 40 - 20 - 20 = 0.
        EXPECT_EQ(stack.isFlipped() ? row.y : stack.frame().height - row.y - row.height, 0);
    }
}

TEST_F(PageBlocksTest, TheHairlineIsOnePointHighAndInsetFromTheLeadingEdge) {
    auto hairline = blocks->hairline();
    EXPECT_EQ(hairline->heightForWidth(300), 1);
    hairline->setFrame({0, 0, 300, 1});
    hairline->layoutSubtree();
    ASSERT_EQ(hairline->subviews().size(), 1u);
    const auto& line = *hairline->subviews()[0];
    EXPECT_TRUE(dynamic_cast<const HairlineView*>(&line));
    EXPECT_TRUE(line.wantsLayer());
    EXPECT_EQ(line.frame().x, 14);
    // The line is inset on the leading side alone and runs to the other edge: 300 - 14 = 286.
    EXPECT_EQ(line.frame().width, 286);
    EXPECT_EQ(line.frame().height, 1);
}

TEST_F(PageBlocksTest, TheColumnStackStretchesExactlyTheListedKinds) {
    // Three long words that do not fit side by side in 500 points but can break at the spaces
    // between them.
    auto wrapping =
        blocks->wrappingText(std::string(40, 'w') + ' ' + std::string(40, 'w') + ' ' + std::string(40, 'w'),
                             13, ui::Color::label());
    // Which views are stretched depends on their kind, not on their content. The two labels show
    // the difference, as one wraps and the other does not.
    struct Case {
        const char* name;
        std::shared_ptr<ui::View> view;
        bool spans;
    } cases[] = {
        {"a one-line label", plain("Short"), false},
        {"a wrapping label", wrapping, true},
        {"a plain view", DetailVC::spacer(4), false},
        {"a switch", std::make_shared<ui::Switch>(true), false},
        {"a button", ui::Button::push("Press"), true},
        {"a segmented control", ui::SegmentedControl::withLabels({"One", "Two"}), true},
        {"a card", blocks->card({plain("row")}, 0), true},
        {"a stack view", std::make_shared<ui::StackView>(ui::Axis::horizontal), true},
        {"a scroll view", std::make_shared<ui::ScrollView>(), true},
        {"a text field", std::make_shared<ui::TextField>(), true},
        {"a chip flow", std::make_shared<ChipFlowView>(), true},
        {"a chip field", std::make_shared<ChipFieldView>(std::make_shared<ChipFlowView>()), true},
    };
    std::vector<std::shared_ptr<ui::View>> views;
    for (const Case& c : cases) views.push_back(c.view);
    auto stack = blocks->vstack(views);
    EXPECT_EQ(stack->spacing(), 10);
    EXPECT_EQ(stack->alignment(), ui::StackAlignment::leading);
    // The height is asked for at the same width the frame gets, since the wrapping text's height
    // depends on it.
    stack->setFrame({0, 0, 500, stack->heightForWidth(500)});
    stack->layoutSubtree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stack's own answer and the resulting frame are checked apart, so a view marked as
        // filling but not stretched would be caught.
        EXPECT_EQ(stack->fillsAcross(c.view.get()), c.spans);
        if (c.spans) {
            EXPECT_EQ(c.view->frame().width, 500);
        } else {
            EXPECT_LT(c.view->frame().width, 500);
        }
    }
    // The one-line label keeps its natural width; the wrapping one breaks at the column's.
    EXPECT_EQ(cases[0].view->frame().width, cases[0].view->fittingSize().width);
    // More than one line's height shows that the text did break and was not just cut off at the
    // column's width.
    EXPECT_GT(wrapping->frame().height, wrapping->font().lineHeight());
}

TEST_F(PageBlocksTest, GroupedUsesOnePlainSpaceBetweenThousands) {
    // The sign stays outside the groups, as in -1 234. The smallest 64-bit value is there because
    // it has no positive counterpart: code that simply negated it would overflow.
    const struct {
        std::int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},          {999, "999"},
        {1000, "1 000"},   {1234567, "1 234 567"},
        {-1234, "-1 234"}, {std::numeric_limits<std::int64_t>::min(), "-9 223 372 036 854 775 808"},
    };
    for (const auto& c : cases) EXPECT_EQ(DetailVC::grouped(c.value), c.text) << c.value;
}

TEST_F(PageBlocksTest, TheEyebrowIsUpperCaseCoralAndSpacedByItsKern) {
    auto eyebrow = DetailVC::eyebrowLabel("voice");
    EXPECT_EQ(eyebrow->text(), "VOICE");
    EXPECT_EQ(eyebrow->textColor(), DS::coral);
    EXPECT_EQ(eyebrow->font(), ui::Font::system(11.5, ui::FontWeight::semibold));
    EXPECT_EQ(eyebrow->alignment(), ui::TextAlignment::left);
    // At 1000, the highest priority, the label resists being stretched wider than its text.
    EXPECT_EQ(eyebrow->contentHuggingPriority(ui::Axis::horizontal), 1000);
    // 1.1 points after each of the five letters.
    double letters = 0;
    for (const auto& c : platform::text::characters("VOICE"))
        letters += ui::TextMetrics::width(c, eyebrow->font());
    // The kern counts after the last letter as well, which adds 5.5 points for five letters before
    // rounding up.
    EXPECT_EQ(eyebrow->intrinsicContentSize().width, std::ceil(letters + 5 * 1.1));
    EXPECT_GT(eyebrow->intrinsicContentSize().width,
              std::ceil(ui::TextMetrics::width("VOICE", eyebrow->font())));
    // Drawn letter by letter, each where the one before it and its kern end, none stretched.
    const ui::Size size = eyebrow->intrinsicContentSize();
    eyebrow->setFrame({0, 0, size.width, size.height});
    ui::RecordingCanvas canvas;
    eyebrow->render(canvas);
    std::vector<std::string> drawn;
    double x = 0;
    for (const auto& op : canvas.ops()) {
        // Other drawing operations may be among the recorded ones and have no part in the letter
        // positions.
        if (op.kind != ui::RecordingCanvas::Op::Kind::text) continue;
        // The expected position is a running sum of fractions, so it is compared with a small
        // tolerance.
        EXPECT_NEAR(op.rect.x, x, 1e-9) << op.text;
        drawn.push_back(op.text);
        x += ui::TextMetrics::width(op.text, eyebrow->font()) + 1.1;
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"V", "O", "I", "C", "E"}));
    // After the loop x includes the kern behind the last letter. Without it, x is where that
    // letter ends, which must lie inside the label.
    EXPECT_LE(x - 1.1, size.width);
}

TEST_F(PageBlocksTest, TheButtonRowSpacesItsButtonsAndIsAtLeast44High) {
    auto row = blocks->buttonRow({ui::Button::push("One"), ui::Button::push("Two")});
    auto* outer = dynamic_cast<ui::StackView*>(row.get());
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->alignment(), ui::StackAlignment::centerY);
    // The outer stack holds the insets and the vertical centring, while the spacing between
    // buttons belongs to the inner stack that is its first arranged view.
    const ui::EdgeInsets insets = outer->edgeInsets();
    EXPECT_EQ((std::vector<double>{insets.top, insets.left, insets.bottom, insets.right}),
              (std::vector<double>{8, 14, 8, 14}));
    auto* inner = dynamic_cast<ui::StackView*>(outer->arrangedSubviews().at(0).get());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->spacing(), 8);
    EXPECT_GE(row->heightForWidth(400), 44);
    // With no buttons the insets come to just 16 points, so the row needs a minimum height that
    // does not depend on its content.
    EXPECT_GE(blocks->buttonRow({})->heightForWidth(400), 44);
}

TEST_F(PageBlocksTest, AnAppearanceChangeSwapsThePageBackgroundWithoutARebuild) {
    auto page = DetailVC::make(600, true);
    page->view()->setFrame({0, 0, 648, 900});
    page->show(SettingsSection::general);
    // The page's root view is itself the background, so the appearance is set on it directly.
    auto* background = dynamic_cast<ThemedBackgroundView*>(page->view().get());
    ASSERT_TRUE(background);
    const auto shown = page->contentStack;
    // Dark, light and dark again covers the change in both directions, whichever appearance the
    // page started with.
    for (const char* name :
         {ui::AppearanceName::darkAqua, ui::AppearanceName::aqua, ui::AppearanceName::darkAqua}) {
        SCOPED_TRACE(name);
        background->setAppearanceName(name);
        const bool dark = ui::appearanceIsDark(name);
        EXPECT_EQ(background->darkView()->isHidden(), !dark);
        EXPECT_EQ(background->lightView()->isHidden(), dark);
        // The light view's colour has to follow the appearance on the dark rows too, when that
        // view is hidden.
        EXPECT_EQ(background->lightView()->layer().backgroundColor,
                  ui::Color::textBackground().resolved(dark));
        // The same stack object as before means that the content was kept and not built anew.
        EXPECT_EQ(page->contentStack, shown);
    }
}

// Hiding a row ends some time after setVisible returns, and by then the row, its container or both
// may be gone. The end of the animation must cope with each combination and still finish the hide
// for a row that is left.
TEST_F(PageBlocksTest, AHideThatEndsAfterItsRowOrContainerIsGoneSkipsWhatIsGone) {
    const struct {
        const char* name;
        bool dropRow, dropContainer;
    } cases[] = {
        {"the window closed", true, true},
        {"the row gone", true, false},
        {"the container gone", false, true},
        {"both kept", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = CollapsibleRow::make(plain("row"), blocks->hairline(), true);
        // Lets the test see whether the row is still there without keeping it alive.
        std::weak_ptr<CollapsibleRow> weakRow = row;
        auto container = blocks->vstack({plain("above"), std::static_pointer_cast<ui::View>(row)});
        container->setFrame({0, 0, 300, container->heightForWidth(300)});
        row->setVisible(false, container);
        // Stops partway, when the row is still fading and not yet hidden, so what is dropped next
        // is dropped during the animation.
        Scheduler::advance(0.06);
        EXPECT_FALSE(row->isHidden());
        // The container holds the row too, so letting go of the test's pointer would not be enough
        // while the container stays.
        if (c.dropRow && !c.dropContainer) row->removeFromSuperview();
        if (c.dropContainer) container.reset();
        if (c.dropRow) row.reset();
        // Goes 0.26 seconds in all past the start, beyond the end of the animation.
        Scheduler::advance(0.2);
        if (auto kept = weakRow.lock()) {
            EXPECT_TRUE(kept->isHidden());
            // The fade ends with full opacity restored, so the hidden flag alone keeps the row out
            // of sight.
            EXPECT_EQ(kept->alphaValue(), 1);
        }
        // Where the test still holds the row it must exist, which also proves that the checks
        // above were not skipped for those cases.
        if (!c.dropRow) {
            EXPECT_TRUE(weakRow.lock());
        }
    }
}

} // namespace page_blocks_test
} // namespace quorvel::test
