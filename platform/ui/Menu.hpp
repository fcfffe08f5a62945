#pragma once
// Menus and their items: titles, key equivalents (also on hidden items that allow them), tags,
// represented objects, states, images, submenus and a delegate told before the menu opens and
// after it closes. Headless: a person opens a menu, picks an item or presses a key while it is
// open, or closes it. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/events/KeyCodes.hpp"
#include "platform/ui/Image.hpp"

namespace platform::ui {

class Menu;
class MenuItem;

class MenuDelegate {
  public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu&) {}
    virtual void menuDidClose(Menu&) {}
};

enum class ControlState { off, on, mixed };

// Key equivalents name their modifiers with the event flags' own bits.
namespace KeyModifier {
inline constexpr events::EventFlags shift = events::Flags::shift;
inline constexpr events::EventFlags control = events::Flags::control;
inline constexpr events::EventFlags option = events::Flags::alternate;
inline constexpr events::EventFlags command = events::Flags::command;
} // namespace KeyModifier

class MenuItem {
  public:
    using Action = std::function<void(MenuItem&)>;
    static std::shared_ptr<MenuItem> separator();
    MenuItem(std::string title, Action action, std::string keyEquivalent = {});

    bool isSeparator() const { return separator_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& keyEquivalent() const { return key_; }
    void setKeyEquivalent(std::string key) { key_ = std::move(key); }
    // Command alone until set.
    events::EventFlags keyEquivalentModifierMask() const { return keyMask_; }
    void setKeyEquivalentModifierMask(events::EventFlags mask) { keyMask_ = mask; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool allowsKeyEquivalentWhenHidden() const { return keyWhenHidden_; }
    void setAllowsKeyEquivalentWhenHidden(bool allows) { keyWhenHidden_ = allows; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // A represented string; none for items that represent nothing (or something else).
    const std::optional<std::string>& representedObject() const { return represented_; }
    void setRepresentedObject(std::optional<std::string> object) { represented_ = std::move(object); }
    ControlState state() const { return state_; }
    void setState(ControlState state) { state_ = state; }
    std::shared_ptr<const Image> image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string tip) { toolTip_ = std::move(tip); }
    std::shared_ptr<Menu> submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu);
    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }
    Menu* menu() const { return menu_; }

    // Runs the action of an enabled item that has one; returns whether it ran.
    bool perform();

  private:
    friend class Menu;
    bool separator_ = false;
    std::string title_;
    std::string key_;
    events::EventFlags keyMask_ = events::Flags::command;
    bool hidden_ = false;
    bool keyWhenHidden_ = false;
    bool enabled_ = true;
    int tag_ = 0;
    std::optional<std::string> represented_;
    ControlState state_ = ControlState::off;
    std::shared_ptr<const Image> image_;
    std::string toolTip_;
    std::shared_ptr<Menu> submenu_;
    Action action_;
    Menu* menu_ = nullptr;
};

class Menu {
  public:
    explicit Menu(std::string title = {}) : title_(std::move(title)) {}
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;
    const std::string& title() const { return title_; }
    void addItem(std::shared_ptr<MenuItem> item);
    void removeAllItems();
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    // The visible items, in order.
    std::vector<std::shared_ptr<MenuItem>> visibleItems() const;
    // The first visible item with this title; none when there is none.
    std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;
    MenuDelegate* delegate() const { return delegate_; }
    void setDelegate(MenuDelegate* delegate) { delegate_ = delegate; }

    // Opening asks the delegate to update the menu first; the menu stays open until closed.
    void open();
    bool isOpen() const { return open_; }
    // Closing tells the delegate. Harmless when closed.
    void close();
    // A person picks an item (of this menu or one of its submenus): the menu closes first, then
    // the item's action runs. Returns whether an action ran.
    bool pick(const std::shared_ptr<MenuItem>& item);
    // A key pressed while the menu is open: the characters it gives and the modifiers held. The
    // first enabled item (visible, or hidden but allowed) whose key equivalent matches is picked.
    bool pressKey(const std::string& characters, events::EventFlags modifiers = 0);

    // The most recently opened menu that is still open; none when no menu is open.
    static Menu* openMenu();
    // Forgets the menus open in the process that ended.
    static void forgetOpenMenus();

  private:
    std::shared_ptr<MenuItem> findKeyEquivalent(const std::string& characters,
                                                events::EventFlags modifiers) const;

    std::string title_;
    std::vector<std::shared_ptr<MenuItem>> items_;
    MenuDelegate* delegate_ = nullptr;
    bool open_ = false;
};

} // namespace platform::ui
