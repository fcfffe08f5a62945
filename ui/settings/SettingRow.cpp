/*
 * Lays out one row through the stack view it derives from, raising the height where the stack
 * alone would be too low, and describes the row to the outline by way of its control. textBlock_
 * and control_ are used without a check, so the constructor must be given both, while help_ may be
 * null.
 */
#include "ui/settings/SettingRow.hpp"

#include <algorithm>

#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"

namespace quorvel {

namespace ui = platform::ui;

SettingRow::SettingRow(std::string title, std::optional<std::string> subtitle,
                       std::vector<std::shared_ptr<ui::View>> views, std::shared_ptr<ui::View> textBlock,
                       std::shared_ptr<ui::View> control, std::shared_ptr<ui::View> help, double textExtra)
    : StackView(ui::Axis::horizontal, std::move(views)), title_(std::move(title)),
      subtitle_(std::move(subtitle)), textBlock_(std::move(textBlock)), control_(std::move(control)),
      help_(std::move(help)), textExtra_(textExtra) {}

// The text is measured at its own fitting width, so only the stack's part depends on the given
// one. Text of 34 with 16 extra gives 50 against a stack of 30; text of 18 gives 34, and the
// minimum of 44 wins.
double SettingRow::heightForWidth(double width) const {
    const double text = textBlock_->heightForWidth(textBlock_->fittingSize().width) + textExtra_;
    return std::max({StackView::heightForWidth(width), text, minimumHeight});
}

ui::Size SettingRow::fittingSize() const {
    ui::Size size = StackView::fittingSize();
    size.height = std::max(size.height, heightForWidth(size.width));
    return size;
}

std::optional<ui::OutlineItem> SettingRow::outlineItem() const {
    ui::OutlineItem item;
    if (auto own = ui::outlineItemOf(*control_)) {
        item = *own;
        // A label, or a borderless button reading as text, at the row's end is the row's value
        // ("Dictated by voice", "Version").
        const auto* button = dynamic_cast<const ui::Button*>(control_.get());
        const bool reads =
            dynamic_cast<const ui::Label*>(control_.get()) || (button && !button->isBordered());
        // Reads the control's title before the row's title replaces it below. A value the control
        // already reports is kept.
        if (reads && !item.value && own->title && !own->title->empty()) item.value = own->title;
    } else
        item.kind = ui::OutlineRole::row;
    item.title = title_;
    item.identifier = identifier();
    item.view = this;
    if (subtitle_) {
        auto& sub = item.details.emplace_back();
        sub.kind = ui::OutlineRole::text;
        sub.title = *subtitle_;
    }
    if (help_) {
        auto& help = item.details.emplace_back();
        help.kind = ui::OutlineRole::help;
        help.view = help_.get();
    }
    return item;
}

} // namespace quorvel
