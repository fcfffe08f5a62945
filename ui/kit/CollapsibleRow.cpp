/*
 * Stacks the separator over the row in one view, so a single hidden flag and one alpha govern
 * both. setVisible changes the hidden flag at the end where the row is transparent: before the
 * fade when showing, in the completion when hiding.
 */
#include "ui/kit/CollapsibleRow.hpp"

#include "platform/ui/Animation.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// The page lays itself out again from its top, so the room follows the row at once.
void layOutAgain(const std::shared_ptr<ui::View>& container) {
    if (container) container->layoutSubtree();
}

} // namespace

std::shared_ptr<CollapsibleRow> CollapsibleRow::make(std::shared_ptr<ui::View> row,
                                                     std::shared_ptr<ui::View> separator, bool visible) {
    return std::make_shared<CollapsibleRow>(std::move(row), std::move(separator), visible);
}

// The base is built before row_, so the stack's list copies the row pointer before the member
// moves it away.
CollapsibleRow::CollapsibleRow(std::shared_ptr<ui::View> row, std::shared_ptr<ui::View> separator,
                               bool visible)
    : StackView(ui::Axis::vertical, {std::move(separator), row}), row_(std::move(row)) {
    setAlignment(ui::StackAlignment::width);
    setSpacing(0);
    setHidden(!visible);
}

void CollapsibleRow::setVisible(bool visible, const std::shared_ptr<ui::View>& container) {
    auto self = shared_from_this();
    if (visible) {
        // Cleared before the row is unhidden, so the layout that opens the space doesn't show it
        // at full strength.
        setAlphaValue(0);
        setHidden(false);
        layOutAgain(container);
        ui::runAnimationGroup([self](ui::AnimationContext& context) {
            context.duration = showSeconds;
            context.timing = ui::TimingFunction::easeOut;
            ui::animator(std::static_pointer_cast<ui::View>(self)).setAlphaValue(1);
        });
        return;
    }
    // The completion takes weak pointers and copes with either view being gone; the fade block
    // itself captures the row strongly.
    std::weak_ptr<CollapsibleRow> weakRow = self;
    std::weak_ptr<ui::View> weakContainer = container;
    ui::runAnimationGroup(
        [self](ui::AnimationContext& context) {
            context.duration = hideSeconds;
            context.timing = ui::TimingFunction::easeIn;
            ui::animator(std::static_pointer_cast<ui::View>(self)).setAlphaValue(0);
        },
        [weakRow, weakContainer] {
            if (auto row = weakRow.lock()) {
                row->setHidden(true);
                // Restored once hidden, so the faded-out alpha doesn't outlast the fade.
                row->setAlphaValue(1);
            }
            layOutAgain(weakContainer.lock());
        });
}

} // namespace quorvel
