/*
 * Runs the status bar's items: their width, their clicks and the list that keeps them alive. A
 * click opens the item's menu if it has one; otherwise it runs the button's action, with the event
 * published through a file-wide pointer for currentEvent() to return. Item and button point at
 * each other, the button without owning.
 */
#include "platform/ui/StatusItem.hpp"

#include <algorithm>
#include <cmath>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Menu.hpp"

namespace platform::ui {

namespace {
constexpr double kItemPadding = 8;
const CurrentEvent* handling = nullptr;
} // namespace

const CurrentEvent* currentEvent() { return handling; }

void StatusBarButton::drawContent(Canvas& canvas) const {
    if (appearsDisabled_) canvas.setAlpha(0.5);
    Button::drawContent(canvas);
}

void StatusBarButton::performClick() {
    if (item_ && item_->menu()) {
        item_->menu()->open();
        return;
    }
    Button::performClick();
}

StatusItem::StatusItem(double length) : length_(length), button_(std::make_shared<StatusBarButton>()) {
    button_->setBordered(false);
    button_->item_ = this;
}

// The button is shared and may outlive its item, so its pointer back is cleared.
StatusItem::~StatusItem() { button_->item_ = nullptr; }

double StatusItem::shownWidth() const {
    if (length_ >= 0) return length_;
    if (length_ == squareLength) return barHeight;
    // Other negative lengths fit the content: a content width of 23.4 rounds up to 24 and becomes
    // 40 with the padding.
    return std::ceil(button_->intrinsicContentSize().width) + 2 * kItemPadding;
}

void StatusItem::layoutButton() { button_->setFrame({0, 0, shownWidth(), barHeight}); }

bool StatusItem::click(bool rightButton, std::uint64_t modifierFlags) {
    QV_ASSERT_MAIN();
    if (!visible_) return false;
    if (menu_) {
        menu_->open();
        return true;
    }
    std::uint64_t kind = rightButton ? EventMask::rightMouseUp : EventMask::leftMouseUp;
    if (!(button_->sendActionOnMask() & kind) || !button_->isEnabled() || !button_->hasAction()) return false;
    CurrentEvent event{rightButton ? 4u : 2u, modifierFlags};
    // The event lives on the stack, so the pointer holds just while the action runs. Restoring the
    // outer one lets a click made inside an action leave that action's event in place.
    const CurrentEvent* outer = handling;
    handling = &event;
    // The qualified call skips the override in StatusBarButton, as the menu has been dealt with
    // above.
    button_->Button::performClick();
    handling = outer;
    return true;
}

StatusBar& StatusBar::system() {
    static StatusBar bar;
    return bar;
}

std::shared_ptr<StatusItem> StatusBar::statusItem(double length) {
    QV_ASSERT_MAIN();
    auto item = std::make_shared<StatusItem>(length);
    items_.push_back(item);
    return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) { std::erase(items_, item); }

std::vector<std::shared_ptr<StatusItem>> StatusBar::items() const { return items_; }

void StatusBar::removeAllItems() { items_.clear(); }

namespace {
// Initialising this constant registers the clean-up, so items do not survive a reset or the end of
// the process.
[[maybe_unused]] const bool statusBarForgetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::shell,
                            [] { StatusBar::system().removeAllItems(); }) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::shell,
                                 [] { StatusBar::system().removeAllItems(); });
} // namespace

} // namespace platform::ui
