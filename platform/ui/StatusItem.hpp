#pragma once
// The system status bar and its items: a button with image, title, tool tip and dimmed look, the
// visibility, the length, and a menu that opens on a click while attached. Headless: the desktop
// (or a test) clicks the item with a mouse button and modifier keys. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Button.hpp"

namespace platform::ui {

class Menu;
class StatusItem;

// The event the application is handling while an action runs.
struct CurrentEvent {
    std::uint32_t type = 0;          // the system's event type number (2 left-mouse-up, 4 right)
    std::uint64_t modifierFlags = 0; // the system's flag bits (Control 0x40000, Option 0x80000)
};

// None outside the handling of an event.
const CurrentEvent* currentEvent();

class StatusBarButton : public Button {
  public:
    bool appearsDisabled() const { return appearsDisabled_; }
    void setAppearsDisabled(bool dimmed) { appearsDisabled_ = dimmed; }
    // The mouse-up kinds the button sends its action on (EventMask bits); left only at first.
    std::uint64_t sendActionOnMask() const { return sendOn_; }
    void sendActionOn(std::uint64_t mask) { sendOn_ = mask; }
    // With a menu attached to the item the click opens the menu instead of acting.
    void performClick() override;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    friend class StatusItem;
    StatusItem* item_ = nullptr;
    bool appearsDisabled_ = false;
    std::uint64_t sendOn_ = EventMask::leftMouseUp;
};

class StatusItem {
  public:
    static constexpr double variableLength = -1;
    static constexpr double squareLength = -2;
    // The menu bar's height, the status button's height.
    static constexpr double barHeight = 24;

    explicit StatusItem(double length);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;
    double length() const { return length_; }
    void setLength(double length) { length_ = length; }
    bool isVisible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    // Always present in the stand-in; the program checks for none as it would on the system.
    StatusBarButton* button() { return button_.get(); }
    const StatusBarButton* button() const { return button_.get(); }
    std::shared_ptr<Menu> menu() const { return menu_; }
    void setMenu(std::shared_ptr<Menu> menu) { menu_ = std::move(menu); }

    // The width the item takes in the menu bar: image, gap and title for a variable length.
    double shownWidth() const;
    // Sizes the button to the item's width and the bar's height.
    void layoutButton();

    // A person clicks the item: with a menu attached the menu opens; otherwise the button's action
    // runs when it acts on that button's mouse-up. An invisible item can't be clicked. Returns
    // whether anything happened.
    bool click(bool rightButton, std::uint64_t modifierFlags = 0);

  private:
    double length_;
    bool visible_ = true;
    std::shared_ptr<StatusBarButton> button_;
    std::shared_ptr<Menu> menu_;
};

class StatusBar {
  public:
    static StatusBar& system();
    std::shared_ptr<StatusItem> statusItem(double length);
    void removeStatusItem(const std::shared_ptr<StatusItem>& item);
    // The program's items, oldest first.
    std::vector<std::shared_ptr<StatusItem>> items() const;
    // The process that made them ended.
    void removeAllItems();

  private:
    std::vector<std::shared_ptr<StatusItem>> items_;
};

} // namespace platform::ui
