#include "ui/kit/ChipFlowView.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/L10n.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr double chipFlowMinHeight = 24;

// The chip's box: the stack of word and button, pinned to its edges.
// Its size is the word's and the button's, so it is measured once.
class ChipBox : public ui::View {
  public:
    explicit ChipBox(std::shared_ptr<ui::StackView> stack)
        : stack_(std::move(stack)), size_(stack_->fittingSize()) {
        addSubview(stack_);
    }
    ui::Size fittingSize() const override { return size_; }
    double heightForWidth(double) const override { return size_.height; }
    void layout() override { stack_->setFrame(bounds()); }
    // A chip kept across set() follows the appearance itself.
    void viewDidChangeEffectiveAppearance() override { applyColors(); }
    void applyColors() {
        auto& style = layer();
        style.backgroundColor = resolvedColor(ui::Color::label().withAlpha(0.08));
        style.borderColor = resolvedColor(ui::Color::label().withAlpha(0.07));
    }

  private:
    std::shared_ptr<ui::StackView> stack_;
    ui::Size size_;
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
    style.cornerRadius = 7;
    style.borderWidth = 1;
    return chip;
}

void ChipFlowView::set(std::vector<std::string> list) {
    words = std::move(list);
    // A word that stays keeps its chip: a list of hundreds changes by one word at a time.
    std::unordered_multimap<std::string, std::shared_ptr<ui::View>> kept;
    if (!emptyLabel_)
        for (const auto& chip : subviews()) kept.emplace(chip->accessibilityLabel(), chip);
    while (!subviews().empty()) subviews().back()->removeFromSuperview();
    emptyLabel_.reset();
    measured_.reset();
    if (words.empty()) {
        emptyLabel_ = std::make_shared<ui::Label>(emptyText);
        emptyLabel_->setFont(ui::Font::system(12));
        emptyLabel_->setTextColor(ui::Color::tertiaryLabel());
        addSubview(emptyLabel_);
    } else {
        for (const auto& word : words) {
            auto found = kept.find(word);
            if (found == kept.end()) {
                auto chip = makeChip(word);
                addSubview(chip);
                static_cast<ChipBox&>(*chip).applyColors(); // in the flow's appearance
            } else {
                addSubview(std::move(found->second));
                kept.erase(found);
            }
        }
    }
    setNeedsDisplay(true);
}

double ChipFlowView::place(double width, bool move) const {
    if (emptyLabel_) {
        const double h = std::max(emptyLabel_->fittingSize().height, 16.0);
        if (move) emptyLabel_->setFrame({0, 5, width, h});
        return std::max(chipFlowMinHeight, h + 8);
    }
    // A layout pass asks for the height at one width several times; the chips change only in set().
    if (!move && measured_ && measured_->first == width) return measured_->second;
    double x = 0, y = 0, rowHeight = 0;
    for (const auto& chip : subviews()) {
        const ui::Size size = chip->fittingSize();
        if (x > 0 && x + size.width > width) {
            y += rowHeight + rowGap;
            x = 0;
            rowHeight = 0;
        }
        // The chips are laid out inside by the pass that placed them.
        if (move) chip->setFrame({x, y, size.width, size.height});
        x += size.width + chipGap;
        rowHeight = std::max(rowHeight, size.height);
    }
    const double height = subviews().empty() ? chipFlowMinHeight : std::max(chipFlowMinHeight, y + rowHeight);
    measured_ = std::pair{width, height};
    return height;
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
    // The flow and its chips are laid out next by the same pass (layoutSubtree goes on to them).
    flow_->setFrame({10, 10, std::max(0.0, b.width - 20), std::max(0.0, b.height - 20)});
}

ui::Size ChipFieldView::intrinsicContentSize() const {
    return {noIntrinsicMetric, flow_->intrinsicContentSize().height + 20};
}

double ChipFieldView::heightForWidth(double width) const { return flow_->heightForWidth(width - 20) + 20; }

} // namespace quorvel
