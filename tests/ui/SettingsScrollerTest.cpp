// The settings page's scroll view keeps to the page: its scroller starts below the title bar, clear
// of the mode switch the title bar holds, and the page still scrolls as far as it did.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/StackView.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/ModePicker.hpp"
#include "ui/settings/SettingsWindowController.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;

ui::Rect settingsScrollerInWindow(const ui::View& view) {
    const ui::Point a = view.convertToWindow({0, 0});
    const ui::Point b = view.convertToWindow({view.bounds().width, view.bounds().height});
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

class SettingsScrollerTest : public SettingsTest {};

TEST_F(SettingsScrollerTest, TheScrollerStaysBelowTheTitleBarAndClearOfTheModeSwitch) {
    for (std::optional<SettingsSection> section :
         {std::optional<SettingsSection>(SettingsSection::general), std::optional<SettingsSection>()}) {
        SCOPED_TRACE(section ? "the full layout" : "the root page");
        auto controller = SettingsWindowController::make();
        controller->show(section);
        platform::dispatch::Scheduler::advance(0.5);
        auto window = controller->window();
        auto scroll = controller->detail->scrollBox.lock();
        ASSERT_TRUE(window && scroll);
        window->contentView()->layoutSubtree();

        const double top = window->contentLayoutRect().maxY();
        const ui::Rect scrollRect = settingsScrollerInWindow(*scroll);
        EXPECT_LE(scrollRect.maxY(), top + 0.5) << "the scroll view runs up into the title bar";
        if (scroll->showsVerticalScroller() && controller->modePicker) {
            const ui::Rect scroller = settingsScrollerInWindow(*scroll->verticalScroller());
            EXPECT_LE(scroller.maxY(), top + 0.5);
            const ui::Rect picker = settingsScrollerInWindow(*controller->modePicker);
            const bool apart =
                scroller.maxY() <= picker.y || scroller.x >= picker.maxX() || scroller.maxX() <= picker.x;
            EXPECT_TRUE(apart) << "the scroller touches the mode switch";
        }
        // What the page hides is still reachable: the document is as tall as the page and its margins.
        const double page = controller->detail->contentStack->frame().height;
        EXPECT_GE(controller->detail->docView->frame().height, page + 2 * 24 - 0.5);
        window->close();
    }
}

} // namespace
} // namespace quorvel::test
