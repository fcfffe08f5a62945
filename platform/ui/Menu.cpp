/*
 * Runs a menu from opening to closing and finds the item that a pick or a key press means. Open
 * menus sit in one shared list of raw pointers, which close() and the destructor must keep free of
 * dead entries. Picks and key presses close the menu first, so the delegate hears of the closing
 * before the item's action runs.
 */
#include "platform/ui/Menu.hpp"

#include <algorithm>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace platform::ui {

namespace {
// Open menus, most recent last.
std::vector<Menu*>& openRaw() {
    static std::vector<Menu*> menus;
    return menus;
}
} // namespace

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>(std::string(), Action());
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

MenuItem::MenuItem(std::string title, Action action, std::string keyEquivalent)
    : title_(std::move(title)), key_(std::move(keyEquivalent)), action_(std::move(action)) {}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }

bool MenuItem::perform() {
    if (!enabled_ || separator_ || !action_) return false;
    // Runs a copy, so an action that replaces itself through setAction() does not destroy the
    // function being executed.
    auto action = action_;
    action(*this);
    return true;
}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
    if (!item) return;
    // A raw back pointer, cleared by removeAllItems() and the destructor because items are shared
    // and may outlive the menu.
    item->menu_ = this;
    items_.push_back(std::move(item));
}

void Menu::removeAllItems() {
    for (auto& item : items_) item->menu_ = nullptr;
    items_.clear();
}

std::vector<std::shared_ptr<MenuItem>> Menu::visibleItems() const {
    std::vector<std::shared_ptr<MenuItem>> out;
    for (const auto& item : items_)
        if (!item->isHidden()) out.push_back(item);
    return out;
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& title) const {
    for (const auto& item : items_)
        if (!item->isHidden() && !item->isSeparator() && item->title() == title) return item;
    return nullptr;
}

void Menu::open() {
    QV_ASSERT_MAIN();
    // Runs before the open_ check, so opening an open menu refreshes it without listing it twice.
    if (delegate_) delegate_->menuNeedsUpdate(*this);
    // Direct submenus are updated after this menu's delegate, which may just have added them.
    for (auto& item : items_)
        if (auto sub = item->submenu(); sub && sub->delegate()) sub->delegate()->menuNeedsUpdate(*sub);
    if (open_) return;
    open_ = true;
    openRaw().push_back(this);
}

void Menu::close() {
    QV_ASSERT_MAIN();
    if (!open_) return;
    // Both the flag and the list are settled before the delegate is told, so it sees a closed menu
    // and a nested close() does nothing.
    open_ = false;
    std::erase(openRaw(), this);
    if (delegate_) delegate_->menuDidClose(*this);
}

bool Menu::pick(const std::shared_ptr<MenuItem>& item) {
    QV_ASSERT_MAIN();
    if (!item || item->isSeparator() || !item->isEnabled() || item->submenu()) return false;
    close();
    // An enabled item without an action still closes the menu, but the result is false.
    return item->perform();
}

std::shared_ptr<MenuItem> Menu::findKeyEquivalent(const std::string& characters,
                                                  events::EventFlags modifiers) const {
    constexpr events::EventFlags relevant = events::Flags::shortcutModifiers;
    for (const auto& item : items_) {
        // Skipping an item also skips its submenu, so keys below a disabled item do not match.
        if (item->isSeparator() || !item->isEnabled()) continue;
        if (item->isHidden() && !item->allowsKeyEquivalentWhenHidden()) continue;
        // Modifier bits outside shortcutModifiers are ignored on both sides; the others must agree
        // exactly.
        if (!item->keyEquivalent().empty() && item->keyEquivalent() == characters &&
            (item->keyEquivalentModifierMask() & relevant) == (modifiers & relevant))
            return item;
        if (auto sub = item->submenu())
            if (auto found = sub->findKeyEquivalent(characters, modifiers)) return found;
    }
    return nullptr;
}

bool Menu::pressKey(const std::string& characters, events::EventFlags modifiers) {
    QV_ASSERT_MAIN();
    if (!open_) return false;
    // This shared reference keeps the item alive even if the delegate empties the menu on closing.
    auto item = findKeyEquivalent(characters, modifiers);
    if (!item) return false;
    close();
    return item->perform();
}

Menu* Menu::openMenu() { return openRaw().empty() ? nullptr : openRaw().back(); }

Menu::~Menu() {
    std::erase(openRaw(), this);
    for (auto& item : items_) item->menu_ = nullptr;
}

void Menu::forgetOpenMenus() { openRaw().clear(); }

namespace {
// The constant exists for its initialiser, which registers the clean-up during static
// initialisation.
[[maybe_unused]] const bool menuForgetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::shell, [] { Menu::forgetOpenMenus(); }) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::shell, [] { Menu::forgetOpenMenus(); });
} // namespace

} // namespace platform::ui
