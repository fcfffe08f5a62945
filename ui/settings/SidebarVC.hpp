#pragma once
// The full layout's left column: a row per page (icon and title) with a tinted pill behind the
// selected one, which slides to a newly selected row, and at the bottom the support link and the
// version. The window controller lays its brand block over the free space at the top.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ViewController.hpp"
#include "ui/UiServices.hpp"

namespace platform::ui {
class Button;
class ImageView;
class Label;
class View;
} // namespace platform::ui

namespace quorvel {

class SidebarRow : public platform::ui::View {
  public:
    SidebarRow(const std::string& symbol, const std::string& title);

    std::function<void()> onClick;
    // The arrows on the focused row: +1 the row below, -1 the one above.
    std::function<void(int)> onStep;
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    const std::shared_ptr<platform::ui::ImageView>& icon() const { return icon_; }
    const std::shared_ptr<platform::ui::Label>& label() const { return label_; }

    void mouseDown(const platform::ui::MouseEvent& event) override;
    // The keyboard reaches the column as one stop, the selected row, as it reaches a list.
    bool canBecomeKeyView() const override { return selected_ && !isHidden(); }
    bool acceptsFirstResponder() const override { return selected_; }
    bool accessibilityPerformIncrement() override;
    bool accessibilityPerformDecrement() override;
    void layout() override;
    std::optional<platform::ui::OutlineItem> outlineItem() const override;

  private:
    std::shared_ptr<platform::ui::ImageView> icon_;
    std::shared_ptr<platform::ui::Label> label_;
    bool selected_ = false;
};

class SidebarVC : public platform::ui::ViewController, public std::enable_shared_from_this<SidebarVC> {
  public:
    static std::shared_ptr<SidebarVC> make();
    SidebarVC() = default;

    std::function<void(SettingsSection)> onSelect;
    // Set by the window controller: applies the layout the settings ask for.
    std::function<void(bool animate)> applyMode;

    void select(int index, bool animated);
    // Every row, the back link and the support link in the interface language of now.
    void refreshTitles();
    void refreshBackLink(bool hidden);
    void backToRoot();
    void openSupport();
    void versionClicked();

    int selectedIndex = 0;
    std::vector<std::shared_ptr<SidebarRow>> rows;
    std::shared_ptr<platform::ui::View> pill;
    std::shared_ptr<platform::ui::Button> backLink;
    std::shared_ptr<platform::ui::Button> supportLink;
    std::shared_ptr<platform::ui::Button> verLabel;

    static constexpr double pillSlideSeconds = 0.28;

    void viewDidLayout() override;

  protected:
    void loadView() override;

  private:
    void positionPill(bool animated);
};

} // namespace quorvel
