#pragma once
// The history window's small controls: the card that holds one entry (its action buttons fade in
// while the pointer is over it), the large pill-shaped record button with hover and press shading,
// and a button that hands right clicks and Control-clicks to a closure. They know nothing of the
// history; their owners give them content and actions. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/View.hpp"

namespace quorvel {

// One entry of the list: a header (date, optional kind view, a spacer, the action buttons) above a
// body, on a faint rounded background. Flipped, so the header sits at the top.
class HoverCard : public platform::ui::View {
  public:
    static constexpr double hoverSeconds = 0.14;
    // The white of the background at rest and under the pointer on a dark window.
    static constexpr double restAlpha = 0.05;
    static constexpr double hoverAlpha = 0.09;
    // On a light window so faint a white does not stand out: a stronger white, edged with a hairline.
    static constexpr double lightRestAlpha = 0.6;
    static constexpr double lightHoverAlpha = 0.85;
    static constexpr double lightHairlineWidth = 0.5;
    static constexpr platform::ui::Color lightHairline = platform::ui::Color::rgb(0, 0, 0, 0.16);
    static constexpr double cornerRadius = 10;
    // The background's white in an appearance, at rest or under the pointer.
    static double backgroundAlpha(bool dark, bool hovered);

    HoverCard(std::shared_ptr<platform::ui::Label> date, std::shared_ptr<platform::ui::View> kind,
              std::shared_ptr<platform::ui::View> body,
              std::vector<std::shared_ptr<platform::ui::Button>> actions);

    const std::shared_ptr<platform::ui::StackView>& actions() const { return actions_; }
    const std::shared_ptr<platform::ui::StackView>& header() const { return header_; }
    const std::shared_ptr<platform::ui::View>& body() const { return body_; }
    // The background's colour as set, and as drawn now (on its way there while it fades).
    platform::ui::Color background() const;
    platform::ui::Color presentedBackground() const;

    // The action row at full opacity, as a hover would show it.
    void revealForDump();

    bool isFlipped() const override { return true; }
    // As wide as the frame (or the content when it has none), as high as header and body need.
    platform::ui::Size fittingSize() const override;
    double heightForWidth(double width) const override;
    void layout() override;

    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::MouseEvent& event) override;
    void mouseExited(const platform::ui::MouseEvent& event) override;
    void viewDidChangeEffectiveAppearance() override;

    // A stop of the keyboard focus: while the focus is on the card or one of its buttons, the
    // buttons show as under the pointer, so the actions can be reached without one.
    bool canBecomeKeyView() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // The focus came to (or left) the card or one of its buttons.
    void focusMoved(bool in);

  protected:
    // The action row is being shown or faded away.
    virtual void actionsShown(bool) {}

  private:
    class Background;
    void hover(bool inside);
    void showActions();
    // The background and the hairline for the card's appearance now, at once.
    void applyLook();

    bool pointerInside_ = false;
    int focusInside_ = 0;

    std::shared_ptr<platform::ui::StackView> header_;
    std::shared_ptr<platform::ui::StackView> actions_;
    std::shared_ptr<platform::ui::View> body_;
    std::shared_ptr<Background> background_;
};

// A card's action button: tells its card when it takes or leaves the keyboard focus.
class CardActionButton : public platform::ui::Button {
  public:
    using platform::ui::Button::Button;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

  private:
    void tellCard(bool in);
};

// The record button: a full pill in its base colour, lighter under the pointer, darker while
// pressed, with a coloured shadow.
class PillButton : public platform::ui::Button {
  public:
    PillButton();

    void configure(const std::string& symbol, const std::string& title, platform::ui::Color color);

    platform::ui::Color base() const { return base_; }
    bool hovering() const { return hovering_; }
    bool pressing() const { return pressing_; }
    // The fill the last refresh gave the layer.
    platform::ui::Color fill() const;

    void layout() override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::MouseEvent& event) override;
    void mouseExited(const platform::ui::MouseEvent& event) override;
    void mouseDown(const platform::ui::MouseEvent& event) override;
    // The press ends with the release here (the toolkit does not track the mouse inside mouse-down).
    void mouseUp(const platform::ui::MouseEvent& event) override;
    // Read out by its title, without the spaces that set it off from the symbol.
    std::optional<platform::ui::OutlineItem> outlineItem() const override;

  private:
    void refresh();

    platform::ui::Color base_;
    bool hovering_ = false;
    bool pressing_ = false;
};

// A button whose right clicks and Control-clicks go to a closure instead of its own action.
class SecondaryClickButton : public platform::ui::Button {
  public:
    using platform::ui::Button::Button;

    std::function<void()> onSecondaryClick;

    // Never passed on: no context menu, and nothing at all without a closure.
    void rightMouseDown(const platform::ui::MouseEvent& event) override;
    // With Control held: the closure only (no action, no change of state); otherwise a plain click.
    void mouseDown(const platform::ui::MouseEvent& event) override;
};

} // namespace quorvel
