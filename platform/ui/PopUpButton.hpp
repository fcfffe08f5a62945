#pragma once
// A pop-up button (the system's NSPopUpButton): a list of items, each with a title, a tag, a carried
// value (the represented object) and an enabled flag, or a separator; the selected item; an action
// sent when the user chooses an item. Headless: the user's choice arrives through `userSelectItem`
// (a scenario's `choose`), and the arrow keys on the focused pop-up step through the items
// (accessibilityPerformIncrement / Decrement). A pull-down button always shows its first item's
// title. Main thread only.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.hpp"

namespace platform::ui {

struct PopUpItem {
    std::string title;
    int tag = 0;
    // What the item carries for the program (a device's UID, a modifier mask).
    std::any representedObject;
    bool enabled = true;
    bool separator = false;
};

class PopUpButton : public Control {
  public:
    using Action = std::function<void(PopUpButton&)>;

    // The text's distance from the bezel's leading edge and the room kept for the arrows.
    static constexpr double titleInset = 10;
    static constexpr double arrowRoom = 22;

    explicit PopUpButton(bool pullsDown = false) : pullsDown_(pullsDown) {}
    // A pop-up of items with these titles, the first selected.
    static std::shared_ptr<PopUpButton> withTitles(const std::vector<std::string>& titles,
                                                   Action action = {});

    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool pulls) { pullsDown_ = pulls; }
    Font font() const { return font_; }
    void setFont(Font font) { font_ = font; }

    // Items are added at the end; the first item added to an empty pop-up is selected.
    void addItem(std::string title, int tag = 0, std::any representedObject = {});
    void addItems(const std::vector<std::string>& titles);
    void addItem(PopUpItem item);
    void addSeparator();
    void insertItem(std::string title, int index);
    // Removing the selected item selects the first item that is no separator.
    void removeItem(int index);
    void removeAllItems();
    int numberOfItems() const { return static_cast<int>(items_.size()); }
    const std::vector<PopUpItem>& items() const { return items_; }
    // None outside the list.
    PopUpItem* item(int index);
    const PopUpItem* item(int index) const;
    std::vector<std::string> itemTitles() const;
    // -1 when no item has it.
    int indexOfItem(const std::string& title) const;
    int indexOfItemWithTag(int tag) const;
    template <class T> int indexOfItemWithRepresentedObject(const T& value) const {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (const T* v = std::any_cast<T>(&items_[i].representedObject); v && *v == value)
                return static_cast<int>(i);
        return -1;
    }

    // -1 when nothing is selected.
    int indexOfSelectedItem() const { return selected_; }
    const PopUpItem* selectedItem() const { return item(selected_); }
    std::string titleOfSelectedItem() const;
    // -1 when nothing is selected.
    int selectedTag() const;
    // From code, telling nothing: -1 selects nothing; an index outside the list changes nothing.
    void selectItem(int index);
    // False (and nothing changes) when no item has the title or tag.
    bool selectItem(const std::string& title);
    bool selectItemWithTag(int tag);
    // The title the button shows: the selected item's, a pull-down's first item's.
    std::string shownTitle() const;

    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }

    // The user chooses an item from the menu: when the pop-up and the item are enabled (and the
    // item is no separator), it becomes the selected one and the action runs (also when it was
    // selected already), reporting the event. Answers whether it was chosen.
    bool userSelectItem(int index, std::optional<EventType> event = EventType::leftMouseUp);
    bool userSelectItem(const std::string& title, std::optional<EventType> event = EventType::leftMouseUp);
    // The next or previous enabled item is chosen as with a key-down; false at either end.
    bool accessibilityPerformIncrement() override;
    bool accessibilityPerformDecrement() override;
    // With choosing on press, the keys act as in the open menu: the arrows move a highlight over
    // the items and Space or Return chooses the highlighted one (the selected one when none is),
    // for a list whose items do something at once (ask first, start a recording). Off: the arrows
    // choose.
    bool choosesOnPress() const { return choosesOnPress_; }
    void setChoosesOnPress(bool chooses) { choosesOnPress_ = chooses; }
    // -1 when no item is highlighted.
    int highlightedIndex() const { return highlighted_; }
    bool accessibilityPerformPress() override;
    // An open list (a highlight) closes, the selection as it was.
    bool cancelOperation() override;

    // The widest item's title, the title inset and the arrows' room; the system's height.
    Size intrinsicContentSize() const override;
    std::optional<OutlineItem> outlineItem() const override;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    bool step(int direction);

    bool pullsDown_;
    Font font_ = Font::system(Font::systemFontSize);
    std::vector<PopUpItem> items_;
    int selected_ = -1;
    int highlighted_ = -1;
    bool choosesOnPress_ = false;
    Action action_;
};

} // namespace platform::ui
