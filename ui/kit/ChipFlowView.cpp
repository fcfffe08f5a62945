#include "ui/kit/ChipFlowView.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/L10n.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr double chipFlowMinHeight = 24;

// The chip's box: the stack of word and button, pinned to its edges.
class ChipBox : public ui::View {
  public:
    explicit ChipBox(std::shared_ptr<ui::StackView> stack) : stack_(std::move(stack)) { addSubview(stack_); }
    ui::Size fittingSize() const override { return stack_->fittingSize(); }
    double heightForWidth(double) const override { return stack_->fittingSize().height; }
    void layout() override { stack_->setFrame(bounds()); }

  private:
    std::shared_ptr<ui::StackView> stack_;
};

} // namespace

ChipFlowView::ChipFlowView(ui::Rect frame) : View(frame) { setOutlineRole(ui::OutlineRole::group); }

std::shared_ptr<ui::View> ChipFlowView::makeChip(const std::string& word) {
    auto label = std::make_shared<ui::Label>(word);
    label->setFont(ui::Font::system(12.5));
    label->setTextColor(ui::Color::label());
    auto remove = std::make_shared<ui::Button>();
    remove->setBordered(false);
    remove->setBezelStyle(ui::BezelStyle::regularSquare);
    remove->setSymbolImage("xmark.circle.fill", 13, ui::FontWeight::regular, L10n::t("act.delete"));
    remove->setImagePosition(ui::ImagePosition::imageOnly);
    remove->setContentTintColor(ui::Color::tertiaryLabel());
    remove->setFixedWidth(13);
    remove->setFixedHeight(13);
    remove->setIdentifier(word);
    remove->setAction([this](ui::Button& button) { deleteTapped(button); });
    auto stack = std::make_shared<ui::StackView>(ui::Axis::horizontal,
                                                 std::vector<std::shared_ptr<ui::View>>{label, remove});
    stack->setSpacing(5);
    stack->setAlignment(ui::StackAlignment::centerY);
    stack->setEdgeInsets({4, 10, 4, 8});
    auto chip = std::make_shared<ChipBox>(stack);
    chip->setOutlineRole(ui::OutlineRole::chip);
    chip->setAccessibilityLabel(word);
    auto& style = chip->layer();
    style.backgroundColor = resolvedColor(ui::Color::label().withAlpha(0.08));
    style.cornerRadius = 7;
    style.borderWidth = 1;
    style.borderColor = resolvedColor(ui::Color::label().withAlpha(0.07));
    return chip;
}

void ChipFlowView::set(std::vector<std::string> list) {
    words = std::move(list);
    while (!subviews().empty()) subviews().back()->removeFromSuperview();
    emptyLabel_.reset();
    if (words.empty()) {
        emptyLabel_ = std::make_shared<ui::Label>(emptyText);
        emptyLabel_->setFont(ui::Font::system(12));
        emptyLabel_->setTextColor(ui::Color::tertiaryLabel());
        addSubview(emptyLabel_);
    } else {
        for (const auto& word : words) addSubview(makeChip(word));
    }
    setNeedsDisplay(true);
}

double ChipFlowView::place(double width, bool move) const {
    if (emptyLabel_) {
        const double h = std::max(emptyLabel_->fittingSize().height, 16.0);
        if (move) emptyLabel_->setFrame({0, 5, width, h});
        return std::max(chipFlowMinHeight, h + 8);
    }
    double x = 0, y = 0, rowHeight = 0;
    for (const auto& chip : subviews()) {
        chip->layoutSubtree();
        const ui::Size size = chip->fittingSize();
        if (x > 0 && x + size.width > width) {
            y += rowHeight + rowGap;
            x = 0;
            rowHeight = 0;
        }
        if (move) {
            chip->setFrame({x, y, size.width, size.height});
            chip->layoutSubtree();
        }
        x += size.width + chipGap;
        rowHeight = std::max(rowHeight, size.height);
    }
    return subviews().empty() ? chipFlowMinHeight : std::max(chipFlowMinHeight, y + rowHeight);
}

void ChipFlowView::layout() {
    const double width = bounds().width;
    if (width <= 1) return;
    const double wanted = place(width, true);
    // Only a real change: a layout pass must not ask for another one for nothing.
    if (std::fabs(wanted - heightConstant_) > 0.5) heightConstant_ = wanted;
}

ui::Size ChipFlowView::intrinsicContentSize() const { return {noIntrinsicMetric, heightConstant_}; }

double ChipFlowView::heightForWidth(double width) const {
    return width <= 1 ? heightConstant_ : place(width, false);
}

void ChipFlowView::deleteTapped(const ui::View& button) {
    if (button.identifier().empty() || !onDelete) return;
    onDelete(button.identifier());
}

ChipFieldView::ChipFieldView(std::shared_ptr<ChipFlowView> flow) : flow_(std::move(flow)) {
    addSubview(flow_);
    auto& style = layer();
    style.cornerRadius = 8;
    style.borderWidth = 1;
    applyColors();
}

void ChipFieldView::applyColors() {
    layer().backgroundColor = resolvedColor(ui::Color::label().withAlpha(0.04));
    layer().borderColor = resolvedColor(ui::Color::separator());
}

void ChipFieldView::layout() {
    const ui::Rect b = bounds();
    flow_->setFrame({10, 10, std::max(0.0, b.width - 20), std::max(0.0, b.height - 20)});
    flow_->layoutSubtree();
}

ui::Size ChipFieldView::intrinsicContentSize() const {
    return {noIntrinsicMetric, flow_->intrinsicContentSize().height + 20};
}

double ChipFieldView::heightForWidth(double width) const { return flow_->heightForWidth(width - 20) + 20; }

} // namespace quorvel
