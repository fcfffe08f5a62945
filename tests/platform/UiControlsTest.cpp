// The toolkit's controls: pop-up items with tags and carried values, segments with their enabled
// flags, tool tips and widths, the slider's event kinds, switches, check boxes and button variants,
// the field's Return action, and their fitting sizes in the fixed font model.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace ui = platform::ui;
// Not `EventType`: the folder's unity batches also see the event taps' own.
using ControlsTestEvent = ui::EventType;

class UiControlsTest : public quorvel::test::PlatformTest {
  protected:
    // A key window holding one control at (10, 10).
    std::shared_ptr<ui::AppWindow> windowWith(const std::shared_ptr<ui::View>& control, ui::Size size) {
        auto window = ui::AppWindow::make({0, 0, 400, 200}, ui::StyleMask::titled);
        auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 400, 200});
        control->setFrame({10, 10, size.width, size.height});
        content->addSubview(control);
        window->setContentView(content);
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
        return window;
    }
};

TEST_F(UiControlsTest, APopUpSelectsByIndexTitleAndTagAndCarriesItsValues) {
    int sent = 0;
    std::vector<int> chosen;
    ui::PopUpButton popUp;
    popUp.setAction([&](ui::PopUpButton& p) {
        ++sent;
        chosen.push_back(p.indexOfSelectedItem());
        EXPECT_EQ(p.currentEventType(), ControlsTestEvent::leftMouseUp);
    });
    EXPECT_EQ(popUp.indexOfSelectedItem(), -1);
    EXPECT_EQ(popUp.selectedTag(), -1);
    popUp.addItem("Default (system)", 0, std::string());
    popUp.addItem("USB Mic", 1, std::string("uid-usb"));
    popUp.addSeparator();
    popUp.addItem("⌘ Enter", 0x100000, 0x100000);
    popUp.item(1)->enabled = false;
    EXPECT_EQ(popUp.indexOfSelectedItem(), 0) << "the first item added is selected";
    EXPECT_EQ(popUp.indexOfItemWithRepresentedObject(std::string("uid-usb")), 1);
    EXPECT_EQ(popUp.indexOfItemWithRepresentedObject(0x100000), 3);
    EXPECT_EQ(popUp.indexOfItemWithRepresentedObject(std::string("gone")), -1);

    EXPECT_TRUE(popUp.selectItemWithTag(0x100000));
    EXPECT_EQ(popUp.titleOfSelectedItem(), "⌘ Enter");
    EXPECT_FALSE(popUp.selectItem("Nothing"));
    EXPECT_EQ(popUp.indexOfSelectedItem(), 3) << "an unknown title changes nothing";
    popUp.selectItem(7);
    EXPECT_EQ(popUp.indexOfSelectedItem(), 3) << "an index outside the list changes nothing";
    EXPECT_EQ(sent, 0) << "selection from code tells nothing";

    struct Case {
        const char* name;
        int index;
        bool chosen;
    };
    const Case cases[] = {
        {"a disabled item", 1, false},
        {"a separator", 2, false},
        {"outside the list", 9, false},
        {"an enabled item", 0, true},
        {"the selected item again still sends", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = sent;
        EXPECT_EQ(popUp.userSelectItem(c.index), c.chosen);
        EXPECT_EQ(sent - before, c.chosen ? 1 : 0);
    }
    EXPECT_EQ(popUp.currentEventType(), std::nullopt) << "only while the action runs";
    popUp.setEnabled(false);
    EXPECT_FALSE(popUp.userSelectItem("⌘ Enter"));
    EXPECT_EQ(chosen, (std::vector<int>{0, 0}));

    // Removing items keeps the selection on its item.
    popUp.setEnabled(true);
    popUp.selectItem(3);
    popUp.removeItem(0);
    EXPECT_EQ(popUp.titleOfSelectedItem(), "⌘ Enter");
    popUp.removeItem(2);
    EXPECT_EQ(popUp.titleOfSelectedItem(), "USB Mic") << "the selected item went: the first item is selected";
}

TEST_F(UiControlsTest, ArrowKeysStepAPopUpOverSeparatorsAndDisabledItems) {
    auto popUp = ui::PopUpButton::withTitles({"One", "Two", "Three", "Four"});
    popUp->item(1)->enabled = false;
    std::vector<std::pair<std::string, std::optional<ControlsTestEvent>>> seen;
    popUp->setAction([&](ui::PopUpButton& p) {
        seen.push_back({p.titleOfSelectedItem(), p.currentEventType()});
    });
    EXPECT_TRUE(popUp->accessibilityPerformIncrement());
    EXPECT_TRUE(popUp->accessibilityPerformIncrement());
    EXPECT_FALSE(popUp->accessibilityPerformIncrement()) << "at the end";
    EXPECT_TRUE(popUp->accessibilityPerformDecrement());
    using Seen = std::vector<std::pair<std::string, std::optional<ControlsTestEvent>>>;
    EXPECT_EQ(seen, (Seen{{"Three", ControlsTestEvent::keyDown},
                          {"Four", ControlsTestEvent::keyDown},
                          {"Three", ControlsTestEvent::keyDown}}));
    // A pull-down always shows its first item.
    ui::PopUpButton pullDown(true);
    pullDown.addItems({"Actions", "Copy", "Delete"});
    pullDown.selectItem(2);
    EXPECT_EQ(pullDown.shownTitle(), "Actions");
}

TEST_F(UiControlsTest, APopUpThatChoosesOnPressMovesAHighlightUntilReturn) {
    auto popUp = ui::PopUpButton::withTitles({"One", "Two", "Three", "Custom…"});
    popUp->item(1)->enabled = false;
    popUp->setChoosesOnPress(true);
    std::vector<std::string> chosen;
    popUp->setAction([&](ui::PopUpButton& p) { chosen.push_back(p.titleOfSelectedItem()); });
    EXPECT_TRUE(popUp->accessibilityPerformIncrement());
    EXPECT_TRUE(popUp->accessibilityPerformIncrement());
    EXPECT_FALSE(popUp->accessibilityPerformIncrement()) << "at the end";
    EXPECT_TRUE(chosen.empty()) << "the arrows only move the highlight";
    EXPECT_EQ(popUp->titleOfSelectedItem(), "One");
    EXPECT_EQ(popUp->outlineItem()->value, "One → Custom… ↩");
    EXPECT_TRUE(popUp->accessibilityPerformDecrement());
    EXPECT_TRUE(popUp->accessibilityPerformPress());
    EXPECT_EQ(chosen, std::vector<std::string>{"Three"});
    EXPECT_EQ(popUp->highlightedIndex(), -1);
    EXPECT_EQ(popUp->outlineItem()->value, "Three");
    // Without a highlight, Return chooses the selected item again.
    EXPECT_TRUE(popUp->accessibilityPerformPress());
    EXPECT_EQ(chosen, (std::vector<std::string>{"Three", "Three"}));
    // A rebuilt list forgets the highlight.
    EXPECT_TRUE(popUp->accessibilityPerformDecrement());
    popUp->selectItem(0);
    EXPECT_EQ(popUp->highlightedIndex(), -1);
}

TEST_F(UiControlsTest, ASegmentedControlPicksEnabledSegmentsAsItsTrackingSays) {
    auto control = ui::SegmentedControl::withLabels({"Caret", "Island"});
    control->setToolTip("Beside the text cursor", 0);
    control->setEnabled(false, 1);
    int sent = 0;
    control->setAction([&](ui::SegmentedControl&) { ++sent; });
    EXPECT_EQ(control->selectedSegment(), -1);
    EXPECT_EQ(control->toolTip(0), "Beside the text cursor");
    EXPECT_EQ(control->toolTip(5), "") << "a segment outside the list has none";
    EXPECT_FALSE(control->userSelectSegment(1)) << "a disabled segment";
    EXPECT_TRUE(control->userSelectSegment(0));
    EXPECT_EQ(control->selectedSegment(), 0);
    EXPECT_FALSE(control->accessibilityPerformIncrement()) << "the only other segment is disabled";
    EXPECT_EQ(sent, 1);
    control->setEnabled(true, 1);
    EXPECT_TRUE(control->accessibilityPerformIncrement());
    EXPECT_EQ(control->selectedSegment(), 1);
    EXPECT_FALSE(control->isSelected(0)) << "select one";
    control->setEnabled(false);
    EXPECT_FALSE(control->userSelectSegment(0)) << "a disabled control";

    // Select any turns segments over; momentary selects only while the action runs.
    ui::SegmentedControl any({"B", "I", "U"}, ui::SegmentTracking::selectAny);
    any.userSelectSegment(0);
    any.userSelectSegment(2);
    any.userSelectSegment(0);
    EXPECT_FALSE(any.isSelected(0));
    EXPECT_TRUE(any.isSelected(2));
    bool selectedWhileSent = false;
    ui::SegmentedControl momentary({"‹", "›"}, ui::SegmentTracking::momentary, [&](ui::SegmentedControl& c) {
        selectedWhileSent = c.selectedSegment() == 1;
    });
    momentary.userSelectSegment(1);
    EXPECT_TRUE(selectedWhileSent);
    EXPECT_EQ(momentary.selectedSegment(), -1);
}

TEST_F(UiControlsTest, SegmentWidthsFitTheirLabelsOrAreFixedOrEqual) {
    // Each segment keeps 10 pt on either side of its label, in whole points.
    const ui::Font font = ui::Font::system(13);
    const double hold = std::ceil(ui::TextMetrics::width("Hold", font) + 20);
    const double toggle = std::ceil(ui::TextMetrics::width("Toggle", font) + 20);
    ui::SegmentedControl control({"Hold", "Toggle"});
    EXPECT_DOUBLE_EQ(control.fittingWidth(0), hold);
    EXPECT_DOUBLE_EQ(control.fittingWidth(1), toggle);
    EXPECT_EQ(control.fittingSize(), (ui::Size{hold + toggle, 22}));
    control.setSegmentDistribution(ui::SegmentDistribution::fillEqually);
    EXPECT_EQ(control.fittingSize(), (ui::Size{2 * std::max(hold, toggle), 22}))
        << "each as wide as the widest";
    control.setWidth(90, 0);
    EXPECT_EQ(control.fittingSize(), (ui::Size{90 + toggle, 22})) << "a fixed width stays";
    control.setControlSize(ui::ControlSize::small);
    EXPECT_DOUBLE_EQ(control.fittingSize().height, 19);

    // A click picks the segment under the pointer.
    control.setWidth(0, 0);
    control.setControlSize(ui::ControlSize::regular);
    auto shared = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Hold", "Toggle"});
    auto window = windowWith(shared, {200, 22});
    ASSERT_LT(hold + toggle, 200);
    shared->setSegmentDistribution(ui::SegmentDistribution::fillEqually);
    EXPECT_EQ(shared->segmentRect(1), (ui::Rect{100, 0, 100, 22})) << "equal shares of the room";
    shared->setSegmentDistribution(ui::SegmentDistribution::fill);
    const double share = (200 - hold - toggle) / 2;
    EXPECT_EQ(shared->segmentRect(1), (ui::Rect{hold + share, 0, toggle + share, 22}))
        << "the room beyond the fitting widths shared";
    shared->setSegmentDistribution(ui::SegmentDistribution::fit);
    EXPECT_EQ(shared->segmentRect(1), (ui::Rect{hold, 0, toggle, 22}));
    EXPECT_TRUE(window->click({10 + hold + 1, 20}));
    EXPECT_EQ(shared->selectedSegment(), 1);
    EXPECT_TRUE(window->click({10 + hold + toggle + 10, 20}));
    EXPECT_EQ(shared->selectedSegment(), 1) << "past the last segment";
}

TEST_F(UiControlsTest, TheSliderTellsItsActionWhichEventMovedIt) {
    auto slider = std::make_shared<ui::Slider>(0.5, 0, 1);
    std::vector<std::pair<double, std::optional<ControlsTestEvent>>> seen;
    slider->setAction([&](ui::Slider& s) { seen.push_back({s.doubleValue(), s.currentEventType()}); });
    auto window = windowWith(slider, {120, 21});
    // The knob is 20 wide: its centre runs from x 10 to 110 of the slider.
    EXPECT_TRUE(window->pressMouse({10 + 10, 20}));
    EXPECT_TRUE(window->dragMouse({10 + 60, 20}));
    EXPECT_TRUE(window->dragMouse({10 + 500, 20}));
    EXPECT_TRUE(window->releaseMouse({10 + 85, 20}));
    using Seen = std::vector<std::pair<double, std::optional<ControlsTestEvent>>>;
    EXPECT_EQ(seen, (Seen{{0, ControlsTestEvent::leftMouseDown},
                          {0.5, ControlsTestEvent::leftMouseDragged},
                          {1, ControlsTestEvent::leftMouseDragged},
                          {0.75, ControlsTestEvent::leftMouseUp}}));
    EXPECT_EQ(ui::rawValue(ControlsTestEvent::leftMouseUp), 2);
    EXPECT_EQ(ui::rawValue(ControlsTestEvent::keyDown), 10);

    seen.clear();
    EXPECT_TRUE(slider->accessibilityPerformIncrement());
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 0.8);
    slider->setContinuous(false);
    EXPECT_TRUE(slider->userSetValue(0.1, ControlsTestEvent::leftMouseDragged));
    EXPECT_TRUE(slider->userSetValue(0.2, ControlsTestEvent::leftMouseUp));
    EXPECT_EQ(seen, (Seen{{0.8, ControlsTestEvent::keyDown}, {0.2, ControlsTestEvent::leftMouseUp}}))
        << "a slider that is not continuous is quiet while dragged";
    slider->setEnabled(false);
    EXPECT_FALSE(slider->userSetValue(0.9));
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 0.2);
}

TEST_F(UiControlsTest, SliderValuesStayInTheRangeAndOnTheirTicks) {
    ui::Slider volume(2, 10, 100);
    EXPECT_DOUBLE_EQ(volume.doubleValue(), 10);
    volume.setDoubleValue(150);
    EXPECT_DOUBLE_EQ(volume.doubleValue(), 100);
    EXPECT_DOUBLE_EQ(volume.keyStep(), 4.5);
    EXPECT_FALSE(volume.accessibilityPerformIncrement()) << "at the maximum";
    volume.setNumberOfTickMarks(10);
    volume.setAllowsTickMarkValuesOnly(true);
    volume.setDoubleValue(33);
    EXPECT_DOUBLE_EQ(volume.doubleValue(), 30);
    EXPECT_DOUBLE_EQ(volume.keyStep(), 10);
    EXPECT_EQ(ui::Slider::formatValue(0.5), "0.5");
    EXPECT_EQ(ui::Slider::formatValue(77), "77");
    EXPECT_EQ(ui::Slider::formatValue(1.0 / 3), "0.33");
    EXPECT_EQ(volume.fittingSize().height, 21);
    volume.setControlSize(ui::ControlSize::small);
    EXPECT_EQ(volume.intrinsicContentSize(), (ui::Size{ui::View::noIntrinsicMetric, 17}));
}

TEST_F(UiControlsTest, AControlMayDropItselfFromItsOwnAction) {
    // A page rebuilt from its own switch lets the switch go while its action runs.
    auto holder = std::make_shared<ui::View>();
    auto slider = std::make_shared<ui::Slider>(0, 0, 1);
    std::weak_ptr<ui::Slider> weak = slider;
    slider->setAction([&](ui::Slider&) { holder.reset(); });
    holder->addSubview(slider);
    ui::Slider* raw = slider.get();
    slider.reset();
    EXPECT_TRUE(raw->userSetValue(1));
    EXPECT_TRUE(weak.expired());
}

TEST_F(UiControlsTest, SwitchesTurnOverOnAClickAndKeepTheSystemSize) {
    auto toggle = std::make_shared<ui::Switch>();
    std::vector<std::pair<bool, std::optional<ControlsTestEvent>>> seen;
    toggle->setAction([&](ui::Switch& s) { seen.push_back({s.isOn(), s.currentEventType()}); });
    auto window = windowWith(toggle, ui::Switch::regularSize);
    EXPECT_EQ(toggle->fittingSize(), (ui::Size{38, 22}));
    EXPECT_TRUE(window->click({20, 20}));
    EXPECT_TRUE(toggle->accessibilityPerformPress());
    toggle->setEnabled(false);
    EXPECT_TRUE(window->click({20, 20})) << "a disabled switch takes the click";
    EXPECT_FALSE(toggle->accessibilityPerformPress());
    using Seen = std::vector<std::pair<bool, std::optional<ControlsTestEvent>>>;
    EXPECT_EQ(seen, (Seen{{true, ControlsTestEvent::leftMouseUp}, {false, ControlsTestEvent::keyDown}}));
    EXPECT_FALSE(toggle->canBecomeKeyView()) << "keyboard navigation skips a disabled control";
    toggle->setControlSize(ui::ControlSize::small);
    EXPECT_EQ(toggle->fittingSize(), ui::Switch::smallSize);
    toggle->setOn(true);
    EXPECT_EQ(seen.size(), 2u) << "a change from code tells nothing";
}

TEST_F(UiControlsTest, ButtonsFitTheirTitlesAsTheirLookSays) {
    // The title's width and its line (16.25 high at 13 pt) with each look's room around it.
    const double open = ui::TextMetrics::width("Open", ui::Font::system(13));
    struct Case {
        const char* name;
        std::function<void(ui::Button&)> setUp;
        ui::Size expected;
    };
    const Case cases[] = {
        {"a push button", [](ui::Button&) {}, {std::ceil(open + 28), 21}},
        {"a small push button",
         [](ui::Button& b) { b.setControlSize(ui::ControlSize::small); },
         {std::ceil(open + 20), 18}},
        {"an inline pill",
         [](ui::Button& b) { b.setBezelStyle(ui::BezelStyle::inlinePill); },
         {std::ceil(open + 16), 16.25 + 4}},
        {"borderless", [](ui::Button& b) { b.setBordered(false); }, {std::ceil(open), 16.25}},
        {"a check box",
         [](ui::Button& b) { b.setButtonType(ui::ButtonType::checkBox); },
         {std::ceil(14 + 6 + open), 16.25}},
        {"an attributed title in its own font",
         [](ui::Button& b) {
             b.setBordered(false);
             b.setAttributedTitle({{"Open", ui::Font::system(11), ui::Color::systemRed(), true}});
         },
         {std::ceil(ui::TextMetrics::width("Open", ui::Font::system(11))), 13.75}},
        {"a symbol at 13 pt, image only",
         [](ui::Button& b) {
             b.setBordered(false);
             b.setSymbolImage("info.circle", 13);
         },
         {16, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Button button("Open");
        c.setUp(button);
        EXPECT_EQ(button.fittingSize(), c.expected);
    }
    ui::Button unknown;
    EXPECT_FALSE(unknown.setSymbolImage("no.such.symbol"));
    EXPECT_EQ(unknown.image(), nullptr);
}

TEST_F(UiControlsTest, ACheckBoxWrapsItsTitleWithinItsWidth) {
    // 10 pt: a line 12.5 high; the box and its gap take 20.
    auto box = ui::Button::checkBox("aaaa bbbb cccc");
    box->setFont(ui::Font::system(10));
    box->setLineBreakMode(ui::LineBreak::wordWrapping);
    EXPECT_DOUBLE_EQ(box->heightForWidth(400), 14) << "one line: the box is taller";
    // Room for two of the words beside the box.
    const double width = 20 + std::ceil(ui::TextMetrics::width("aaaa bbbb", ui::Font::system(10)));
    EXPECT_EQ(box->titleLines(width), (std::vector<std::string>{"aaaa bbbb", "cccc"}));
    EXPECT_DOUBLE_EQ(box->heightForWidth(width), 25);
    // In a column it takes the column's width and the height of its lines.
    auto column =
        std::make_shared<ui::StackView>(ui::Axis::vertical, std::vector<std::shared_ptr<ui::View>>{box});
    column->setAlignment(ui::StackAlignment::leading);
    column->setFrame({0, 0, width, 100});
    column->layout();
    EXPECT_EQ(box->frame().size(), (ui::Size{width, 25}));

    std::vector<bool> sent;
    box->setAction([&](ui::Button& b) { sent.push_back(b.isOn()); });
    box->performClick();
    box->performClick();
    EXPECT_EQ(sent, (std::vector<bool>{true, false})) << "the state turns before the action runs";
    box->setState(ui::ControlState::mixed);
    box->setAction({});
    box->performClick();
    EXPECT_EQ(box->state(), ui::ControlState::on) << "mixed goes on";
}

TEST_F(UiControlsTest, AButtonActsOnAReleaseInsideAndOnItsKeyEquivalent) {
    auto button = ui::Button::push("Assign");
    std::vector<std::optional<ControlsTestEvent>> seen;
    button->setAction([&](ui::Button& b) { seen.push_back(b.currentEventType()); });
    button->setKeyEquivalent("\r");
    auto window = windowWith(button, {80, 21});
    EXPECT_TRUE(window->click({20, 20}));
    EXPECT_TRUE(window->pressMouse({20, 20}));
    EXPECT_TRUE(window->releaseMouse({200, 150})) << "released outside: no click";
    EXPECT_FALSE(window->contentView()->performKeyEquivalent("\r", ui::KeyModifier::command));
    EXPECT_TRUE(window->contentView()->performKeyEquivalent("\r", 0));
    button->setEnabled(false);
    EXPECT_FALSE(window->contentView()->performKeyEquivalent("\r", 0));
    EXPECT_TRUE(window->click({20, 20}));
    EXPECT_EQ(seen, (std::vector<std::optional<ControlsTestEvent>>{ControlsTestEvent::leftMouseUp,
                                                                   ControlsTestEvent::keyDown}));
}

TEST_F(UiControlsTest, AnUnderlinedTitleDrawsALineUnderItsRun) {
    ui::Button link;
    link.setBordered(false);
    link.setAttributedTitle({{"Support", ui::Font::system(11), ui::Color::systemRed(), true}});
    link.setFrame({0, 0, 60, 14});
    ui::RecordingCanvas canvas;
    link.render(canvas);
    const auto& ops = canvas.ops();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, ui::RecordingCanvas::Op::Kind::text);
    ASSERT_EQ(ops[1].kind, ui::RecordingCanvas::Op::Kind::stroke);
    const auto& line = ops[1].path.elements();
    ASSERT_EQ(line.size(), 2u);
    EXPECT_DOUBLE_EQ(line[1].point.x - line[0].point.x,
                     ui::TextMetrics::width("Support", ui::Font::system(11)));
    EXPECT_LT(line[0].point.y, ops[0].rect.y) << "below the baseline";
    EXPECT_EQ(ops[1].color, ui::Color::systemRed().resolved(true));
}

TEST_F(UiControlsTest, AFieldSendsItsActionOnReturn) {
    auto field = std::make_shared<ui::TextField>();
    field->setPlaceholderString("Add a word");
    std::vector<std::string> sent;
    field->setAction([&](ui::TextField& f) {
        sent.push_back(f.stringValue());
        EXPECT_EQ(f.currentEventType(), ControlsTestEvent::keyDown);
        EXPECT_FALSE(f.isEditing()) << "editing ended first";
    });
    auto window = windowWith(field, {120, 21});
    field->userType("ghbdtn");
    EXPECT_TRUE(field->isEditing());
    field->userPressReturn();
    field->userPressReturn();
    EXPECT_EQ(sent, (std::vector<std::string>{"ghbdtn", "ghbdtn"})) << "Return sends also without a change";
    field->setEnabled(false);
    field->userType("x");
    field->userPressReturn();
    EXPECT_EQ(field->stringValue(), "ghbdtn");
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(field->canBecomeKeyView());
    EXPECT_EQ(field->fittingSize().height, 16.25 + 2);
}

TEST_F(UiControlsTest, SetEnabledDeepReachesEveryControlOfATree) {
    auto row = std::make_shared<ui::StackView>(ui::Axis::horizontal);
    auto toggle = std::make_shared<ui::Switch>();
    auto help = std::make_shared<ui::Button>();
    auto inner = std::make_shared<ui::StackView>(ui::Axis::horizontal);
    auto slider = std::make_shared<ui::Slider>();
    inner->addArrangedSubview(slider);
    row->addArrangedSubview(help);
    row->addArrangedSubview(toggle);
    row->addArrangedSubview(inner);
    ui::setEnabledDeep(*row, false);
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(help->isEnabled());
    EXPECT_FALSE(slider->isEnabled());
    ui::setEnabledDeep(*row, true);
    EXPECT_TRUE(toggle->isEnabled() && help->isEnabled() && slider->isEnabled());
}

} // namespace
