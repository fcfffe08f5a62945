// The title bar's layout switch: its segments, what a click, the keyboard and code change, its
// colours in both appearances, the hover and the animations.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Font.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/TitlebarAccessoryViewController.hpp"
#include "support/PlatformFixture.hpp"
#include "tests/ui/ColorExpect.hpp"
#include "ui/settings/ModePicker.hpp"

namespace quorvel::test {
namespace modepickertest {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

// Checks the two-segment layout switch by its geometry, its reported picks, its colours and hover,
// and its animations. A change sets the final frame and colour at once and lets an animation carry
// the drawing there, so most checks read the final values directly and use the scheduler just to
// move or finish an animation. Clicks, arrow keys and the assistive press report a new selection
// through onSelect; setSelected() changes it silently. The fixture's place() puts a picker into a
// key window and refreshes the tracking areas, which the hover needs, while the two geometry tests
// build one without a window.
const std::vector<std::string> kTitles{"Basics", "Everything"};

// Nothing of the picker still moving.
bool anyAnimation(const ModePicker& picker) {
    // The keys are the names of the animated properties: the bars are asked about place and
    // background, the labels below about place and text colour.
    for (const ui::Layer* layer : {picker.track().get(), picker.thumb().get()})
        if (layer->animation("frame") || layer->animation("backgroundColor")) return true;
    for (const auto& label : picker.labels())
        if (label->animation("frame") || label->animation("foregroundColor")) return true;
    return false;
}

// A picker in the content of a key window, at (20, 30), reporting its picks.
class ModePickerTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        window = ui::AppWindow::make({100, 100, 400, 200}, ui::StyleMask::titled | ui::StyleMask::closable);
        // A plain view, not a flipped one; at() leaves the conversion of coordinates to the
        // picker.
        window->setContentView(std::make_shared<ui::View>());
        ui::activateIgnoringOtherApps();
        window->makeKeyAndOrderFront();
        // A fatal failure in SetUp keeps the test body from running, so no click or key is sent to
        // a window that cannot take it.
        ASSERT_TRUE(window->isKeyWindow());
    }
    std::shared_ptr<ModePicker> place(const std::vector<std::string>& titles = kTitles) {
        auto picker = std::make_shared<ModePicker>(titles);
        // Moves the picker but keeps the size it worked out from its titles.
        picker->setFrame({20, 30, picker->frame().width, picker->frame().height});
        window->contentView()->addSubview(picker);
        picker->onSelect = [this](int index) { picks.push_back(index); };
        // Has to follow addSubview(): the areas are gathered from the views present at this
        // moment.
        window->updateTrackingAreas();
        return picker;
    }
    // A point of the picker, in window coordinates.
    static ui::Point at(const ModePicker& picker, double x, double y = 9) {
        // y defaults to 9, about the middle of a bar 19 high, so a caller mostly gives just the x
        // within the picker.
        return picker.convertToWindow({x, y});
    }
    std::shared_ptr<ui::AppWindow> window;
    // Collects the picks in order over a whole test. Pickers placed one after another in the same
    // test share it.
    std::vector<int> picks;
};

TEST_F(ModePickerTest, SegmentsAreTheirTitlesRoundedUpPlusTwelveOnEachSideAndNineteenHigh) {
    const ui::Font font = ui::Font::system(12, ui::FontWeight::medium);
    ModePicker picker(kTitles);
    double x = 0;
    for (int i = 0; i < 2; ++i) {
        // The text width is rounded up before the padding is added: a title 40.3 wide would give
        // 41 + 24 = 65.
        const double width =
            std::ceil(ui::TextMetrics::width(kTitles[static_cast<std::size_t>(i)], font)) + 24;
        EXPECT_EQ(picker.segmentRect(i), (ui::Rect{x, 0, width, 19})) << i;
        // The second segment starts exactly where the first ends, with no gap and no overlap.
        x += width;
    }
    // The two segments side by side make the picker.
    const double basics = std::ceil(ui::TextMetrics::width(kTitles[0], font)) + 24;
    const double both = basics + std::ceil(ui::TextMetrics::width(kTitles[1], font)) + 24;
    EXPECT_EQ(picker.frame(), (ui::Rect{0, 0, both, 19}));
    EXPECT_EQ(picker.intrinsicContentSize(), (ui::Size{both, 19}));
    EXPECT_EQ(picker.selected(), 0);
    EXPECT_FALSE(picker.hover());

    // A segment owns its left edge but not its right one: x = basics is already the second
    // segment, and x = both is outside. The same holds for the height, where 18 hits and 19.5 does
    // not.
    const struct {
        ui::Point point;
        std::optional<int> index;
    } hits[] = {{{0, 0}, 0},
                {{basics - 0.5, 18}, 0},
                {{basics, 10}, 1},
                {{both - 0.1, 10}, 1},
                {{both, 10}, std::nullopt},
                {{10, 19.5}, std::nullopt},
                {{-1, 5}, std::nullopt}};
    for (const auto& h : hits) EXPECT_EQ(picker.indexAt(h.point), h.index) << h.point.x << "," << h.point.y;
}

TEST_F(ModePickerTest, LabelsSpanTheirSegmentsAndSitInTheMiddleOfTheBar) {
    ModePicker picker(kTitles);
    const double lineHeight = std::ceil(ui::Font::system(12, ui::FontWeight::medium).lineHeight());
    ASSERT_EQ(picker.labels().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto& label = *picker.labels()[static_cast<std::size_t>(i)];
        const ui::Rect segment = picker.segmentRect(i);
        EXPECT_EQ(label.frame(),
                  (ui::Rect{segment.x, std::round((19 - lineHeight) / 2), segment.width, lineHeight}));
        EXPECT_EQ(label.string(), kTitles[static_cast<std::size_t>(i)]);
        // The layer is as wide as its segment, so centring the title is left to the text
        // alignment.
        EXPECT_EQ(label.alignmentMode(), ui::TextLayerAlignment::center);
        EXPECT_EQ(label.fontSize(), 12);
        // Outside a window the labels are drawn for a Retina screen.
        EXPECT_EQ(label.contentsScale(), 2);
    }
    // 12 points: a 15-point line, 2 points above the bottom.
    EXPECT_EQ(picker.labels()[0]->frame().y, 2);
    EXPECT_EQ(picker.thumb()->frame(), picker.segmentRect(0));
    // Half of the height of 19, which makes the ends full half circles.
    EXPECT_EQ(picker.thumb()->cornerRadius(), 9.5);
    EXPECT_EQ(picker.track()->frame(), picker.bounds());
    // The halo reaches 7 points beyond the bar on each side: 19 + 14 = 33 high, with half of that,
    // 16.5, as its radius.
    EXPECT_EQ(picker.halo()->frame(), (ui::Rect{-7, -7, picker.frame().width + 14, 33}));
    EXPECT_EQ(picker.halo()->cornerRadius(), 16.5);
    ASSERT_EQ(picker.halo()->backgroundFilters().size(), 1u);
    EXPECT_EQ(picker.halo()->backgroundFilters()[0].inputRadius, 5);
    auto fade = std::dynamic_pointer_cast<ui::GradientLayer>(picker.halo()->mask());
    // The cast gives null both for no mask and for a mask of another kind, so this has to hold
    // before the stops are read.
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->locations(), (std::vector<double>{0, 0.55, 0.8, 1}));
    // The last stop is fully transparent, so the halo fades out instead of ending in a hard edge.
    EXPECT_EQ(fade->colors().back().alpha, 0);
}

TEST_F(ModePickerTest, AClickOnAnotherSegmentReportsItAndTheSelectedOneOrOutsideReportsNothing) {
    auto picker = place();
    // The rows build on each other: picks is the whole list so far and selected is the state left
    // by the row before, so their order matters.
    const struct {
        const char* name;
        double x;
        std::vector<int> picks;
        int selected;
    } clicks[] = {
        {"the selected segment", 30, {}, 0},
        {"the other segment", 100, {1}, 1},
        {"it again", 140, {1}, 1},
        {"back", 5, {1, 0}, 0},
        {"beside the control", 170, {1, 0}, 0},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.name);
        // The x in the table is relative to the picker. 170 lies beyond its right edge but still
        // inside the window.
        window->click(at(*picker, c.x));
        EXPECT_EQ(picks, c.picks);
        EXPECT_EQ(picker->selected(), c.selected);
        EXPECT_EQ(picker->thumb()->frame(), picker->segmentRect(c.selected));
    }
    // The control is made for a title bar, where a press on a view that moves the window would
    // start a drag instead of picking a segment.
    EXPECT_FALSE(picker->mouseDownCanMoveWindow());
}

TEST_F(ModePickerTest, SettingSelectedReportsNothingAndSlidesTheThumbOverPoint22Seconds) {
    auto picker = place();
    picker->setSelected(1);
    EXPECT_TRUE(picks.empty());
    EXPECT_EQ(picker->selected(), 1);
    // The final place at once; the drawing follows along an ease-out curve.
    EXPECT_EQ(picker->thumb()->frame(), picker->segmentRect(1));
    const auto slide = picker->thumb()->animation("frame");
    // Has to hold before the animation's context is read on the next lines.
    ASSERT_TRUE(slide);
    EXPECT_DOUBLE_EQ(slide->context.duration, 0.22);
    EXPECT_EQ(slide->context.timing, ui::TimingFunction::easeOut);
    EXPECT_TRUE(picker->labels()[1]->animation("foregroundColor"));
    Scheduler::advance(0.11);
    // Ease-out does not cover half the way in half the time, so the test merely asks for a place
    // strictly between the start and the end.
    const double halfway = picker->thumb()->presentationFrame().x;
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 64);
    // Together with the first 0.11 s this makes the full 0.22 s, after which the animation has to
    // be gone.
    Scheduler::advance(0.11);
    EXPECT_FALSE(anyAnimation(*picker));
    EXPECT_EQ(picker->thumb()->presentationFrame(), picker->segmentRect(1));

    // The same index again is no change.
    picker->setSelected(1);
    EXPECT_FALSE(anyAnimation(*picker));
}

// A list with another number of titles is ignored as a whole: with three or with one, the old
// titles, widths and labels stay.
TEST_F(ModePickerTest, NewTitlesOfTheSameCountRelabelAndResizeWithoutAnimation) {
    const std::vector<std::string> russian{"Основное", "Всё"};
    const struct {
        const char* name;
        std::vector<std::string> titles;
        std::vector<std::string> shown;
    } cases[] = {
        {"the same titles", kTitles, kTitles},
        {"three titles", {"A", "B", "C"}, kTitles},
        {"one title", {"Everything"}, kTitles},
        {"two new titles", russian, russian},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picker = place();
        // With the second segment selected, the thumb's place depends on the width of the first
        // title, so the thumb has to move when that title changes.
        picker->setSelected(1);
        // Lets the slide from setSelected() finish. An animation found further down would then
        // come from setTitles().
        Scheduler::advance(1);
        picker->setTitles(c.titles);
        EXPECT_EQ(picker->titles(), c.shown);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(picker->labels()[i]->string(), c.shown[i]);
        const double width = picker->segmentRect(0).width + picker->segmentRect(1).width;
        // The width follows the new titles, while the origin given by place() stays put.
        EXPECT_EQ(picker->frame(), (ui::Rect{20, 30, width, 19}));
        EXPECT_EQ(picker->intrinsicContentSize().width, width);
        EXPECT_EQ(picker->thumb()->frame(), picker->segmentRect(1));
        EXPECT_EQ(picker->labels()[1]->frame().x, picker->segmentRect(0).width);
        EXPECT_FALSE(anyAnimation(*picker));
        EXPECT_TRUE(picks.empty());
        // Each row places a picker of its own at the same spot, so the old one has to go first.
        picker->removeFromSuperview();
    }
}

TEST_F(ModePickerTest, ColoursBlendTheWindowBackgroundTowardTheLabelInEitherAppearance) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        window->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
        auto picker = place();
        const ui::Color background = ui::Color::windowBackground().resolved(dark);
        const ui::Color label = ui::Color::label().resolved(dark);
        // The colours build on each other: the track goes 7% from the background toward the label
        // colour, and the thumb 13% from the track. With opaque colours, a channel of 1 on the way
        // to 0 becomes 0.93 in the track and 0.93 × 0.87, about 0.81, in the thumb.
        const ui::Color track = background.blended(0.07, label);
        const ui::Color thumb = track.blended(0.13, label);
        expectColor(*picker->track()->backgroundColor(), track, "track");
        expectColor(*picker->thumb()->backgroundColor(), thumb, "thumb");
        // A label is mixed from the surface under it: the selected one from the thumb by 85%, the
        // other from the track by 35%, which hovering raises to 55%.
        expectColor(picker->labels()[0]->foregroundColor(), thumb.blended(0.85, label), "selected label");
        expectColor(picker->labels()[1]->foregroundColor(), track.blended(0.35, label), "other label");
        expectColor(*picker->halo()->backgroundColor(), background.withAlpha(0.45), "halo");

        // The pointer over the other segment brightens its label; leaving dims it again.
        window->moveMouse(at(*picker, 100));
        EXPECT_EQ(picker->hover(), 1);
        expectColor(picker->labels()[1]->foregroundColor(), track.blended(0.55, label), "hovered label");
        EXPECT_TRUE(picker->labels()[1]->animation("foregroundColor"));
        // Moving onto the selected one: it stays as bright as a selected label is.
        window->moveMouse(at(*picker, 10));
        EXPECT_EQ(picker->hover(), 0);
        expectColor(picker->labels()[0]->foregroundColor(), thumb.blended(0.85, label), "hovered selected");
        expectColor(picker->labels()[1]->foregroundColor(), track.blended(0.35, label), "left label");
        window->moveMouse({390, 150});
        EXPECT_FALSE(picker->hover());
        picker->removeFromSuperview();
        // Parks the pointer away from the picker's place, so the next round starts without a
        // hover.
        window->moveMouse({0, 0});
    }
}

TEST_F(ModePickerTest, AnAppearanceChangeRecoloursAtOnce) {
    window->setAppearanceName(ui::AppearanceName::aqua);
    auto picker = place();
    window->moveMouse(at(*picker, 100));
    // Ends the hover's own fade, so the check for animations at the end concerns the appearance
    // change alone.
    Scheduler::advance(1);
    window->setAppearanceName(ui::AppearanceName::darkAqua);
    const ui::Color background = ui::Color::windowBackground().resolved(true);
    const ui::Color label = ui::Color::label().resolved(true);
    const ui::Color track = background.blended(0.07, label);
    expectColor(*picker->track()->backgroundColor(), track, "track");
    expectColor(*picker->thumb()->backgroundColor(), track.blended(0.13, label), "thumb");
    // The pointer has not moved, so the new colours have to be worked out with the hover still in
    // force.
    expectColor(picker->labels()[1]->foregroundColor(), track.blended(0.55, label), "hovered label");
    EXPECT_FALSE(anyAnimation(*picker));
    // In a window the labels take its scale instead of the fixed 2 they have outside one.
    EXPECT_EQ(picker->labels()[0]->contentsScale(), window->backingScaleFactor());
}

TEST_F(ModePickerTest, InTheTitleBarThePointerHoversAndTheCursorIsAPointingHand) {
    auto accessory = std::make_shared<ui::TitlebarAccessoryViewController>();
    auto container = std::make_shared<ui::View>(ui::Rect{0, 0, 170, 28});
    auto picker = std::make_shared<ModePicker>(kTitles);
    picker->setFrame({0, 0, picker->frame().width, 19});
    container->addSubview(picker);
    accessory->setLayoutAttribute(ui::LayoutAttribute::trailing);
    accessory->setView(container);
    window->addTitlebarAccessoryViewController(accessory);
    // The accessory joined the window just now, so the tracking areas are gathered again before
    // the pointer moves.
    window->updateTrackingAreas();
    // The desktop's pointer, as quorvel-sim's hover moves it, on the middle of the second segment.
    const ui::Point middle = at(*picker, 109);
    // movePointer() takes screen coordinates, so the window's origin is added; moveMouse() below
    // takes window coordinates.
    ui::AppWindow::movePointer({window->frame().x + middle.x, window->frame().y + middle.y});
    EXPECT_EQ(picker->hover(), 1);
    window->moveMouse(at(*picker, 110));
    EXPECT_EQ(picker->hover(), 1);
    window->moveMouse(at(*picker, 20));
    EXPECT_EQ(picker->hover(), 0);
    window->moveMouse({10, 10});
    EXPECT_FALSE(picker->hover());
    // Cleared first, so the list compared below holds just what one reset adds.
    picker->discardCursorRects();
    picker->resetCursorRects();
    EXPECT_EQ(picker->cursorRects(),
              (std::vector<ui::CursorRect>{{picker->bounds(), ui::Cursor::pointingHand}}));
}

TEST_F(ModePickerTest, TheHoverSwitchPinsTheHoverAgainstThePointer) {
    // Set before the picker is built, which then starts with the second segment hovered although
    // no pointer has moved.
    platform::foundation::ProcessInfo::setEnvironment("QUORVEL_MODEHOVER", "1");
    auto picker = place();
    EXPECT_EQ(picker->hover(), 1);
    window->moveMouse(at(*picker, 10));
    // One move onto the first segment and one off the picker: neither entering nor leaving may
    // change the pinned hover.
    window->moveMouse({390, 150});
    EXPECT_EQ(picker->hover(), 1);
}

TEST_F(ModePickerTest, ArrowsAndTheAssistivePressPickLikeAClick) {
    auto picker = place();
    // Arrow keys go to the window's first responder, so without this the picker would not get
    // them.
    ASSERT_TRUE(window->makeFirstResponder(picker.get()));
    // Returns whether the key was handled, which is how the test tells an arrow that moved the
    // selection from one that had nowhere to go.
    auto key = [this](std::int64_t code) { return window->keyDown({code, "", 0, false}); };
    namespace Keys = platform::events::Keys;
    EXPECT_TRUE(key(Keys::rightArrow));
    EXPECT_FALSE(key(Keys::rightArrow)); // no segment after the last
    EXPECT_TRUE(key(Keys::leftArrow));
    EXPECT_FALSE(key(Keys::upArrow));
    // Two picks from four keys: those that returned false reported nothing.
    EXPECT_EQ(picks, (std::vector<int>{1, 0}));

    EXPECT_EQ(picker->accessibilitySegmentTitles(), kTitles);
    EXPECT_TRUE(picker->accessibilityPerformPressSegment(0)); // selected: taken, nothing reported
    EXPECT_TRUE(picker->accessibilityPerformPressSegment(1));
    // There is no segment 2, so the press is refused, unlike a press on the selected segment,
    // which counts as handled.
    EXPECT_FALSE(picker->accessibilityPerformPressSegment(2));
    EXPECT_EQ(picks, (std::vector<int>{1, 0, 1}));
    const auto item = picker->outlineItem();
    ASSERT_TRUE(item);
    // The outline prints the title of the selected segment as the value, here the one picked by
    // the last accepted press.
    EXPECT_EQ(ui::formatOutlineItem(*item, false), "segmented \"\" = Everything [#mode]");
}

} // namespace modepickertest
} // namespace quorvel::test
