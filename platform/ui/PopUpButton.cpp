/*
 * Keeps a list of items with a selected index and a separate highlighted index, and draws the
 * shown title in a bezel with chevrons. Code moves the selection through the selectItem calls,
 * which send no action. A user's choice ends in userSelectItem(int), which checks the item, stores
 * the selection and then runs the action. Arrow keys get there through step(), at once or, with
 * choosesOnPress_, only after accessibilityPerformPress(). Both indices count separators as well
 * and are -1 for none.
 */
#include "platform/ui/PopUpButton.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

std::shared_ptr<PopUpButton> PopUpButton::withTitles(const std::vector<std::string>& titles, Action action) {
    auto popUp = std::make_shared<PopUpButton>();
    popUp->addItems(titles);
    popUp->setAction(std::move(action));
    return popUp;
}

void PopUpButton::addItem(PopUpItem item) {
    items_.push_back(std::move(item));
    // Whenever nothing is selected, the added item takes the selection, also after selectItem(-1).
    // A separator never does: adding a separator and then "A" selects index 1.
    if (selected_ < 0 && !items_.back().separator) selected_ = static_cast<int>(items_.size()) - 1;
}

void PopUpButton::addItem(std::string title, int tag, std::any representedObject) {
    addItem(PopUpItem{std::move(title), tag, std::move(representedObject), true, false});
}

void PopUpButton::addItems(const std::vector<std::string>& titles) {
    for (const auto& t : titles) addItem(t);
}

void PopUpButton::addSeparator() { addItem(PopUpItem{{}, 0, {}, false, true}); }

void PopUpButton::insertItem(std::string title, int index) {
    // An index beyond either end is pulled back to it: with three items, 9 appends and -2 inserts
    // in front.
    index = std::clamp(index, 0, numberOfItems());
    items_.insert(items_.begin() + index, PopUpItem{std::move(title), 0, {}, true, false});
    // An insertion at or before the selected item pushes that item along, so the index follows it:
    // with 2 selected, inserting at 2 makes it 3, while inserting at 3 leaves it at 2.
    if (selected_ < 0)
        selected_ = index;
    else if (selected_ >= index)
        ++selected_;
}

void PopUpButton::removeItem(int index) {
    if (index < 0 || index >= numberOfItems()) return;
    items_.erase(items_.begin() + index);
    // The highlight would point at a different item once the list shifts, so it is dropped.
    highlighted_ = -1;
    // With 3 selected, removing 1 gives 2, which is still the same item; removing 4 changes
    // nothing; removing 3 itself picks anew.
    if (selected_ > index) {
        --selected_;
    } else if (selected_ == index) {
        // The selection goes to the first item that is no separator, as in a fresh pop-up.
        selected_ = -1;
        for (std::size_t i = 0; i < items_.size() && selected_ < 0; ++i)
            if (!items_[i].separator) selected_ = static_cast<int>(i);
    }
}

void PopUpButton::removeAllItems() {
    items_.clear();
    selected_ = -1;
    highlighted_ = -1;
}

// The pointer leads into the vector's storage, so it must not be kept across a call that adds or
// removes items.
PopUpItem* PopUpButton::item(int index) {
    if (index < 0 || index >= numberOfItems()) return nullptr;
    return &items_[static_cast<std::size_t>(index)];
}

const PopUpItem* PopUpButton::item(int index) const {
    if (index < 0 || index >= numberOfItems()) return nullptr;
    return &items_[static_cast<std::size_t>(index)];
}

std::vector<std::string> PopUpButton::itemTitles() const {
    std::vector<std::string> out;
    for (const auto& i : items_) out.push_back(i.title);
    return out;
}

// Separators are passed over because addSeparator() gives them an empty title and tag 0, which a
// search for those values would otherwise match. Of several items with the same title, the first
// is found.
int PopUpButton::indexOfItem(const std::string& title) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].separator && items_[i].title == title) return static_cast<int>(i);
    return -1;
}

int PopUpButton::indexOfItemWithTag(int tag) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].separator && items_[i].tag == tag) return static_cast<int>(i);
    return -1;
}

std::string PopUpButton::titleOfSelectedItem() const {
    const auto* i = selectedItem();
    return i ? i->title : std::string();
}

int PopUpButton::selectedTag() const {
    const auto* i = selectedItem();
    // An item may carry the tag -1 itself; indexOfSelectedItem() tells that apart from no
    // selection.
    return i ? i->tag : -1;
}

void PopUpButton::selectItem(int index) {
    highlighted_ = -1;
    if (index == -1)
        selected_ = -1;
    else if (index >= 0 && index < numberOfItems())
        selected_ = index;
}

bool PopUpButton::selectItem(const std::string& title) {
    int index = indexOfItem(title);
    if (index < 0) return false;
    selected_ = index;
    return true;
}

bool PopUpButton::selectItemWithTag(int tag) {
    int index = indexOfItemWithTag(tag);
    if (index < 0) return false;
    selected_ = index;
    return true;
}

std::string PopUpButton::shownTitle() const {
    if (pullsDown_) return items_.empty() ? std::string() : items_.front().title;
    return titleOfSelectedItem();
}

// Every refusal comes before the first change, so false means that the selection and highlight are
// as they were. Both are updated before the action runs, so the action already reads the new
// choice.
bool PopUpButton::userSelectItem(int index, std::optional<EventType> event) {
    const auto* chosen = item(index);
    if (!isEnabled() || !chosen || !chosen->enabled || chosen->separator) return false;
    selected_ = index;
    highlighted_ = -1;
    if (action_) {
        auto action = action_; // the action may replace itself
        sendAction(event, [&] { action(*this); });
    }
    return true;
}

bool PopUpButton::userSelectItem(const std::string& title, std::optional<EventType> event) {
    return userSelectItem(indexOfItem(title), event);
}

bool PopUpButton::step(int direction) {
    if (!isEnabled()) return false;
    // With choosesOnPress_ the walk continues from the highlight if there is one, otherwise from
    // the selection. With neither, from is -1: stepping forward starts at item 0, and stepping
    // back finds nothing.
    const int from = choosesOnPress_ && highlighted_ >= 0 ? highlighted_ : selected_;
    for (int i = from + direction; i >= 0 && i < numberOfItems(); i += direction) {
        const auto& candidate = items_[static_cast<std::size_t>(i)];
        // Disabled items and separators are stepped over in the same press: from 0, with a
        // separator at 1, the next item is 2. There is no wrapping round at the ends.
        if (!candidate.enabled || candidate.separator) continue;
        if (!choosesOnPress_) return userSelectItem(i, EventType::keyDown);
        highlighted_ = i;
        setNeedsDisplay(true);
        return true;
    }
    return false;
}

bool PopUpButton::accessibilityPerformPress() {
    if (!choosesOnPress_ || !isEnabled()) return false;
    // With neither a highlight nor a selection this passes -1, which userSelectItem() refuses.
    return userSelectItem(highlighted_ >= 0 ? highlighted_ : selected_, EventType::keyDown);
}

// Only a highlight counts as something to cancel; without one the call answers false and changes
// nothing.
bool PopUpButton::cancelOperation() {
    if (highlighted_ < 0) return false;
    highlighted_ = -1;
    setNeedsDisplay(true);
    return true;
}

bool PopUpButton::accessibilityPerformIncrement() { return step(1); }
bool PopUpButton::accessibilityPerformDecrement() { return step(-1); }

Size PopUpButton::intrinsicContentSize() const {
    double widest = 0;
    // The widest of all items is measured, not the selected one, so choosing another item leaves
    // the width alone. A widest title of 57.3 gives 57.3 + 10 + 22 = 89.3, rounded up to 90.
    for (const auto& i : items_)
        if (!i.separator) widest = std::max(widest, TextMetrics::width(i.title, font_));
    auto size = static_cast<std::size_t>(controlSize());
    return {std::ceil(widest + titleInset + arrowRoom), ButtonMetrics::pushHeight[size]};
}

std::optional<OutlineItem> PopUpButton::outlineItem() const {
    OutlineItem item;
    item.kind = OutlineRole::popUp;
    item.title = accessibilityLabel();
    // The value stays none when no title is shown. With "A" shown and "B" highlighted it becomes
    // "A → B ↩".
    if (std::string shown = shownTitle(); !shown.empty()) item.value = shown;
    // The open menu's highlight, which Return chooses.
    if (const auto* lit = highlighted_ >= 0 ? this->item(highlighted_) : nullptr)
        item.value = (item.value ? *item.value : std::string()) + " → " + lit->title + " ↩";
    item.disabled = !isEnabled();
    item.identifier = identifier();
    return item;
}

void PopUpButton::drawContent(Canvas& canvas) const {
    Rect b = bounds();
    if (b.width <= 0 || b.height <= 0) return;
    bool dark = effectiveAppearanceIsDark();
    canvas.save();
    if (!isEnabled()) canvas.setAlpha(ControlLook::disabledAlpha);
    // A view taller than the control's standard height keeps a bezel of that height, centred; a
    // lower view shrinks it.
    double h = std::min(b.height, ButtonMetrics::pushHeight[static_cast<std::size_t>(controlSize())]);
    // The half-point inset on each side keeps the border's stroke inside the bounds.
    Rect r{0.5, (b.height - h) / 2 + 0.5, std::max(0.0, b.width - 1), std::max(0.0, h - 1)};
    double radius = ControlLook::popUpCornerRadius;
    canvas.setFillColor(ControlLook::bezelFill(dark));
    canvas.fill(Path::roundedRect(r, radius, radius));
    if (!dark) {
        canvas.setStrokeColor(ControlLook::bezelBorder(dark));
        canvas.stroke(Path::roundedRect(r, radius, radius), {0.5});
    }
    // The title, cut to the room the arrows leave.
    double room = std::max(0.0, b.width - titleInset - arrowRoom);
    std::string title = TextMetrics::truncatedTail(shownTitle(), font_, room);
    double lh = font_.lineHeight();
    // The line box is centred, and the baseline lies lh less the ascender above its bottom: height
    // 24, line height 16 and ascender 12 give 4 + 16 - 12 = 8.
    canvas.drawText(title, font_, Color::label(), {titleInset, (b.height - lh) / 2 + lh - font_.ascender()});
    // The arrows: a small chevron up over a chevron down (a pull-down shows one chevron down).
    double cx = b.width - arrowRoom / 2 - 1, cy = b.height / 2;
    double aw = 3, ah = 2.5, gap = 2.5;
    StrokeStyle arrow{1.5, LineCap::round, LineJoin::round};
    canvas.setStrokeColor(Color::label());
    Path down;
    // Larger y is higher here. At height 24 the centre is 12, so the down chevron spans 8.25 to
    // 10.75 and the up chevron 13.25 to 15.75; a pull-down's single chevron is centred on 12.
    double dy = pullsDown_ ? 0 : -gap;
    down.moveTo({cx - aw, cy + dy + ah / 2});
    down.lineTo({cx, cy + dy - ah / 2});
    down.lineTo({cx + aw, cy + dy + ah / 2});
    if (!pullsDown_) {
        down.moveTo({cx - aw, cy + gap - ah / 2});
        down.lineTo({cx, cy + gap + ah / 2});
        down.lineTo({cx + aw, cy + gap - ah / 2});
    }
    canvas.stroke(down, arrow);
    canvas.restore();
}

} // namespace platform::ui
