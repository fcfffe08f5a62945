/*
 * Builds an icon button whose action opens a popover holding a heading and wrapped help text. Each
 * show() builds the content afresh, measures it by hand, then anchors it to the button. popover_
 * keeps the latest one so that the next call can close it.
 */
#include "ui/kit/HelpButton.hpp"

#include "platform/ui/Label.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/ViewController.hpp"
#include "ui/kit/WrappingLabel.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr double helpButtonSide = 22;
constexpr double helpPopoverWidth = 328;
constexpr double helpTextWidth = 300;

} // namespace

std::shared_ptr<HelpButton> HelpButton::make(std::string text, std::string title) {
    return std::make_shared<HelpButton>(std::move(text), std::move(title));
}

HelpButton::HelpButton(std::string text, std::string title)
    : helpText_(std::move(text)), rowTitle_(std::move(title)) {
    setBordered(false);
    setButtonType(ui::ButtonType::momentaryChange);
    setSymbolImage("info.circle", 13, ui::FontWeight::regular, rowTitle_);
    setImagePosition(ui::ImagePosition::imageOnly);
    setContentTintColor(ui::Color::tertiaryLabel());
    setFixedWidth(helpButtonSide);
    setFixedHeight(helpButtonSide);
    setFrame({0, 0, helpButtonSide, helpButtonSide});
    setOutlineRole(ui::OutlineRole::help);
    // The button arrives as the argument, so the stored action captures no pointer to its own
    // owner. The cast holds because the action is set on a HelpButton.
    setAction([](ui::Button& button) { static_cast<HelpButton&>(button).show(); });
}

void HelpButton::show() {
    if (popover_) popover_->close();
    auto heading = std::make_shared<ui::Label>(rowTitle_);
    heading->setFont(ui::Font::system(13, ui::FontWeight::semibold));
    auto body = std::make_shared<WrappingLabel>(helpText_);
    body->setFont(ui::Font::system(12));
    body->setTextColor(ui::Color::secondaryLabel());
    // The text width is the popover's less the stack's side insets: 328 - 14 - 14 = 300. Change
    // these together, or the text wraps at a width other than the one it is given.
    body->setPreferredMaxLayoutWidth(helpTextWidth);
    auto stack = std::make_shared<ui::StackView>(ui::Axis::vertical,
                                                 std::vector<std::shared_ptr<ui::View>>{heading, body});
    stack->setAlignment(ui::StackAlignment::leading);
    stack->setSpacing(6);
    stack->setEdgeInsets({14, 14, 14, 14});
    auto container = std::make_shared<ui::View>();
    container->addSubview(stack);
    // The height depends on how the text wraps, so it is measured at the final width before the
    // container is sized; the stack then takes the container's bounds.
    const double height = stack->heightForWidth(helpPopoverWidth);
    container->setFrame({0, 0, helpPopoverWidth, height});
    stack->setFrame(container->bounds());
    stack->layoutSubtree();
    auto content = std::make_shared<ui::ViewController>();
    content->setView(container);
    auto popover = std::make_shared<ui::Popover>();
    popover->setContentViewController(content);
    popover->setBehavior(ui::PopoverBehavior::transient);
    // shared_from_this() needs the button to be owned by a shared_ptr already, which make()
    // provides.
    popover->show(bounds(), shared_from_this(), ui::RectEdge::maxY);
    popover_ = std::move(popover);
}

} // namespace quorvel
