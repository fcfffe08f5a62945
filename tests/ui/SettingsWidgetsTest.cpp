// The settings window's widgets: the wrapping label's width, the chip flow, the collapsing row, the
// themed background and the help popover.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/StackView.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/kit/CardView.hpp"
#include "ui/kit/ChipFlowView.hpp"
#include "ui/kit/CollapsibleRow.hpp"
#include "ui/kit/HelpButton.hpp"
#include "ui/kit/ThemedBackgroundView.hpp"
#include "ui/kit/WrappingLabel.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

// Drives the widgets of the settings window one at a time and checks the frames, heights and
// visibility they end up with. The geometry tests set a frame by hand and then run layout() or
// layoutSubtree(), because the numbers they check are read after that pass. Chip sizes are
// measured from the chips themselves, so the expected positions don't depend on font metrics. The
// collapsing row is animated; its test moves the scheduler's clock on, so it can look at a moment
// in the middle of a fade. The class adds nothing to SettingsTest but a suite name.
class SettingsWidgetsTest : public SettingsTest {};

TEST_F(SettingsWidgetsTest, AWrappingLabelTakesANewWidthOnlyPastHalfAPoint) {
    // The text is 40 letters, one space and 359 letters, far wider than either frame below, so its
    // height depends on the wrapping width.
    WrappingLabel label(std::string(400, 'w').replace(40, 1, " "));
    label.setFrame({0, 0, 300, 20});
    label.layout();
    EXPECT_EQ(label.preferredMaxLayoutWidth(), 300);
    const double at300 = label.intrinsicContentSize().height;
    // 300.4 is 0.4 away from the stored 300, less than half a point, so this pass must leave the
    // stored width alone. The step to 150 further down is taken.
    label.setFrame({0, 0, 300.4, 20});
    label.layout();
    EXPECT_EQ(label.preferredMaxLayoutWidth(), 300);
    label.setFrame({0, 0, 150, 20});
    label.layout();
    EXPECT_EQ(label.preferredMaxLayoutWidth(), 150);
    EXPECT_GT(label.intrinsicContentSize().height, at300);
    EXPECT_EQ(label.maximumNumberOfLines(), 0);
}

TEST_F(SettingsWidgetsTest, OneLayoutPassOfTheFieldPlacesEveryChipAndWhatIsInIt) {
    auto flow = std::make_shared<ChipFlowView>();
    flow->set({"один", "two", "three words", "four"});
    ChipFieldView field(flow);
    // The height comes from the field's own measurement for 160 points. The check at the end then
    // sets two results against each other: the height measured beforehand and the place where the
    // chips really ended.
    field.setFrame({0, 0, 160, field.heightForWidth(160)});
    field.layoutSubtree();
    // The field insets the flow by 10 on every side, so 160 leaves 160 - 20 = 140 for the chips.
    EXPECT_EQ(flow->frame(), (platform::ui::Rect{10, 10, 140, field.frame().height - 20}));
    double bottom = 0;
    for (const auto& chip : flow->subviews()) {
        SCOPED_TRACE(chip->accessibilityLabel());
        EXPECT_EQ(chip->frame().size(), chip->fittingSize());
        bottom = std::max(bottom, chip->frame().maxY());
        // The chip's word and button, laid out inside it by the same pass.
        ASSERT_EQ(chip->subviews().size(), 1u);
        // A chip has one subview, a stack with the word and its button, which fills the chip. A
        // zero width in a part would mean that the pass stopped at the chip and did not reach its
        // contents.
        const auto& stack = chip->subviews()[0];
        EXPECT_EQ(stack->frame(), chip->bounds());
        for (const auto& part : stack->subviews()) EXPECT_GT(part->frame().width, 0);
    }
    // The lowest chip edge lies deeper than one chip is tall, which can't happen while all of them
    // stand in the first row.
    EXPECT_GT(bottom, flow->subviews().front()->frame().height) << "the chips wrap onto rows";
    EXPECT_LE(bottom, flow->frame().height);
}

TEST_F(SettingsWidgetsTest, ChipsFlowIntoRowsAndAnOverWideOneStandsAlone) {
    ChipFlowView flow;
    flow.set({"один", "two", "three words"});
    std::vector<double> widths;
    for (const auto& chip : flow.subviews()) widths.push_back(chip->fittingSize().width);
    // Room for the first two and not the third.
    const double width = widths[0] + 8 + widths[1] + 8 + widths[2] - 1;
    // The width is one point short of three chips and two gaps of 8. With chips of 40, 30 and 80
    // it is 40 + 8 + 30 + 8 + 80 - 1 = 165, while the third would end at 166, so it moves to x 0
    // of the next row.
    flow.setFrame({0, 0, width, 100});
    flow.layout();
    const auto& chips = flow.subviews();
    EXPECT_EQ(chips[0]->frame().x, 0);
    EXPECT_EQ(chips[1]->frame().x, widths[0] + 8);
    EXPECT_EQ(chips[1]->frame().y, 0);
    EXPECT_EQ(chips[2]->frame().x, 0);
    EXPECT_EQ(chips[2]->frame().y, chips[0]->frame().height + ChipFlowView::rowGap);
    // The height ends at the bottom of the last row, with no row gap added after it.
    EXPECT_EQ(flow.heightConstant(), chips[2]->frame().y + chips[2]->frame().height);

    // Narrower than a chip: each on its own row, at its full width.
    flow.setFrame({0, 0, widths[2] / 2, 100});
    flow.layout();
    EXPECT_EQ(flow.subviews()[2]->frame().x, 0);
    EXPECT_EQ(flow.subviews()[2]->frame().width, widths[2]);
}

TEST_F(SettingsWidgetsTest, ANewListKeepsTheChipsOfItsOldWordsInItsOwnOrder) {
    ChipFlowView flow;
    flow.setFrame({0, 0, 300, 100});
    flow.set({"alpha", "beta"});
    flow.layout();
    const double oneRow = flow.heightForWidth(300);
    // Kept so that the comparisons below are between chip objects and not their texts: beta moves
    // from index 1 to 2 and later to 0, and must be the same view each time.
    const auto beta = flow.subviews()[1];
    flow.set({"alpha", "a much longer word than fits beside the others", "beta"});
    ASSERT_EQ(flow.subviews().size(), 3u);
    EXPECT_EQ(flow.subviews()[2], beta);
    EXPECT_EQ(flow.subviews()[1]->accessibilityLabel(), "a much longer word than fits beside the others");
    EXPECT_GT(flow.heightForWidth(300), oneRow) << "the height is measured again after a new list";
    flow.set({"beta"});
    EXPECT_EQ(flow.subviews().front(), beta);

    // A kept chip follows the appearance itself.
    flow.setAppearanceName(platform::ui::AppearanceName::aqua);
    const auto light = beta->layer().backgroundColor;
    flow.setAppearanceName(platform::ui::AppearanceName::darkAqua);
    EXPECT_NE(beta->layer().backgroundColor, light);
}

TEST_F(SettingsWidgetsTest, AnEmptyFlowShowsItsTextAndHoldsItsHeightAgainstSmallChanges) {
    ChipFlowView flow;
    flow.emptyText = "Nothing here yet";
    // An empty list still leaves one subview, the label with emptyText, which is set before this
    // call.
    flow.set({});
    ASSERT_EQ(flow.subviews().size(), 1u);
    flow.setFrame({0, 0, 300, 40});
    flow.layout();
    const ui::Rect label = flow.subviews()[0]->frame();
    EXPECT_EQ(label.y, 5);
    EXPECT_EQ(label.width, 300);
    // The label's height plus 8, but at least 24. A label of 14 would give 22 and is held at 24;
    // one of 20 gives 28.
    EXPECT_EQ(flow.heightConstant(), std::max(24.0, label.height + 8));
    // Chips of the same height as before: the constant stays.
    flow.set({"a"});
    flow.setFrame({0, 0, 300, 40});
    flow.layout();
    const double chipsHeight = flow.heightConstant();
    // A second pass over unchanged chips must come to the same constant.
    flow.layout();
    EXPECT_EQ(flow.heightConstant(), chipsHeight);
}

TEST_F(SettingsWidgetsTest, DeleteNamesTheWordAsTyped) {
    ChipFlowView flow;
    std::vector<std::string> deleted;
    // The handler just records the word. The chips stay until set() is called again, so the loop
    // below can click while it walks subviews(), and the indexes used after it still hold.
    flow.onDelete = [&](const std::string& word) { deleted.push_back(word); };
    // The two words differ in case alone. Both get a chip, and the handler receives the exact
    // spelling.
    flow.set({"Word", "word"});
    for (const auto& chip : flow.subviews())
        for (const auto& part : chip->subviews()[0]->subviews())
            if (auto* button = dynamic_cast<ui::Button*>(part.get())) button->performClick();
    EXPECT_EQ(deleted, (std::vector<std::string>{"Word", "word"}));
    // Without a handler a click must do nothing. Calling an empty std::function would throw.
    flow.onDelete = nullptr;
    flow.subviews()[0]->subviews()[0]->subviews()[1]->setHidden(false);
    dynamic_cast<ui::Button*>(flow.subviews()[0]->subviews()[0]->subviews()[1].get())->performClick();
    EXPECT_EQ(deleted.size(), 2u);
}

TEST_F(SettingsWidgetsTest, ACollapsibleRowOpensItsRoomFirstAndClosesItAfterTheFade) {
    auto row = std::make_shared<ui::Label>("Row");
    auto separator = std::make_shared<HairlineView>();
    separator->setFixedHeight(1);
    auto collapsible = CollapsibleRow::make(row, separator, false);
    auto page = std::make_shared<ui::StackView>(ui::Axis::vertical,
                                                std::vector<std::shared_ptr<ui::View>>{collapsible});
    EXPECT_TRUE(collapsible->isHidden());

    // Opening unhides the row at once with alpha 0, so its room is there before anything can be
    // seen. The fade then takes no more than the 0.2 s advanced below.
    collapsible->setVisible(true, page);
    EXPECT_FALSE(collapsible->isHidden());
    EXPECT_EQ(collapsible->alphaValue(), 0);
    Scheduler::advance(0.1);
    EXPECT_GT(collapsible->alphaValue(), 0);
    EXPECT_LT(collapsible->alphaValue(), 1);
    Scheduler::advance(0.1);
    EXPECT_EQ(collapsible->alphaValue(), 1);

    // Closing goes the other way round: the row stays unhidden while it fades, and is hidden when
    // the fade is over. Its alpha then goes back to 1, so a closed row is told by isHidden() and
    // not by its alpha.
    collapsible->setVisible(false, page);
    Scheduler::advance(0.06);
    EXPECT_FALSE(collapsible->isHidden()); // still fading
    Scheduler::advance(0.1);
    EXPECT_TRUE(collapsible->isHidden());
    EXPECT_EQ(collapsible->alphaValue(), 1);
}

TEST_F(SettingsWidgetsTest, AThemedBackgroundShowsOneViewForEachAppearance) {
    auto dark = std::make_shared<ui::View>();
    auto light = std::make_shared<ui::View>();
    auto background = std::make_shared<ThemedBackgroundView>(dark, light);
    // aqua stands first and last, so the change is checked both into the dark appearance and back
    // out of it.
    for (const char* name :
         {ui::AppearanceName::aqua, ui::AppearanceName::darkAqua, ui::AppearanceName::aqua}) {
        background->setAppearanceName(name);
        const bool isDark = ui::appearanceIsDark(name);
        EXPECT_EQ(dark->isHidden(), !isDark) << name;
        EXPECT_EQ(light->isHidden(), isDark) << name;
    }
}

TEST_F(SettingsWidgetsTest, ASecondHelpClickReplacesThePopover) {
    auto window = ui::AppWindow::make({100, 100, 300, 200}, ui::StyleMask::titled);
    auto help = HelpButton::make("What this does.", "The row");
    auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 300, 200});
    content->addSubview(help);
    window->setContentView(content);
    window->makeKeyAndOrderFront();
    help->performClick();
    // Kept across the second click, which must close this popover and leave the button holding a
    // different one that is shown.
    auto first = help->popover();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isShown());
    help->performClick();
    EXPECT_FALSE(first->isShown());
    ASSERT_TRUE(help->popover());
    EXPECT_NE(help->popover(), first);
    EXPECT_TRUE(help->popover()->isShown());
    EXPECT_EQ(help->frame().width, 22);
    ASSERT_TRUE(help->image());
    // The second argument of make() ends up as the description of the button's image.
    EXPECT_EQ(help->image()->accessibilityDescription(), "The row");
}

} // namespace
} // namespace quorvel::test
