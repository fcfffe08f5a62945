// The row builders and the building blocks every settings page is made of.

#include <cmath>
#include <cstdint>
#include <string>

#include "history/SnippetsEditor.hpp"
#include "platform/text/Text.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Control.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "platform/ui/TextField.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "ui/kit/CardView.hpp"
#include "ui/kit/ChipFlowView.hpp"
#include "ui/kit/CollapsibleRow.hpp"
#include "ui/kit/HelpButton.hpp"
#include "ui/kit/KernedLabel.hpp"
#include "ui/kit/WrappingLabel.hpp"
#include "ui/settings/DetailVC.hpp"

#include "platform/ui/Slider.hpp"
#include "ui/settings/SettingRow.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// A view that takes all free width of its row.

// What a row keeps for its control without `wraps`: a switch's room, or 200 points for any other.
double controlAllowance(const ui::View& control) {
    // compactRow uses these figures as they are, while settingRow measures the control and
    // reserves more when it turns out wider.
    return dynamic_cast<const ui::Switch*>(&control) ? 54 : 200;
}

// Makes the one-line title shared by settingRow and compactRow. Its low resistance of 250 lets it
// shorten with an ellipsis before the control beside it is squeezed.
std::shared_ptr<ui::Label> rowTitleLabel(const std::string& title, double room) {
    auto label = std::make_shared<ui::Label>(title);
    label->setFont(ui::Font::system(13));
    label->setTextColor(ui::Color::label());
    label->setLineBreak(ui::LineBreak::truncatingTail);
    label->setCompressionResistancePriority(250, ui::Axis::horizontal);
    // The tooltip gives the full title when it can't fit. A title exactly as wide as the room gets
    // none.
    if (ui::TextMetrics::width(title, label->font()) > room) label->setToolTip(title);
    return label;
}

// The row's least height: its text block's and 44 points.
class CompactRow final : public ui::StackView {
  public:
    // `label` sets the least height; with a title and a control the row reads out as one line.
    CompactRow(std::vector<std::shared_ptr<ui::View>> views, std::shared_ptr<ui::View> label,
               std::shared_ptr<ui::Label> title = nullptr, std::shared_ptr<ui::View> control = nullptr)
        : StackView(ui::Axis::horizontal, std::move(views)), label_(std::move(label)),
          title_(std::move(title)), control_(std::move(control)) {}
    // A control that reads out on its own is the row's line, titled and identified by the row, as
    // a setting row is; a group of controls is walked as it is.
    std::optional<ui::OutlineItem> outlineItem() const override {
        // Without both a title and a control, as in buttonRow, or when the control has no line of
        // its own, the stack's answer stands.
        auto item = title_ && control_ ? ui::outlineItemOf(*control_) : std::nullopt;
        if (!item) return StackView::outlineItem();
        // The control keeps its own state and role in the item; the title and identifier are
        // replaced so that the line is found under the row's key.
        item->title = title_->text();
        item->identifier = identifier();
        return item;
    }
    double heightForWidth(double width) const override {
        // The 18 points are compactRow's top and bottom insets, 9 each. A label 16 points high
        // gives 34, so 44 wins; one 30 high gives 48.
        return std::max({StackView::heightForWidth(width), label_->fittingSize().height + 18, 44.0});
    }
    ui::Size fittingSize() const override {
        ui::Size size = StackView::fittingSize();
        // The least height has to hold here too, or a parent that asks for the fitting size would
        // give the row less than one that asks by width.
        size.height = std::max(size.height, heightForWidth(size.width));
        return size;
    }

  private:
    // Must not be null, since heightForWidth reads it without a test. The title and the control
    // may both be null.
    std::shared_ptr<ui::View> label_;
    std::shared_ptr<ui::Label> title_;
    std::shared_ptr<ui::View> control_;
};

// Whether vstack makes the view as wide as the page.
bool fillsPageWidth(const ui::View& view) {
    // The stack case also takes in CompactRow, and the card case what card() returns. A view not
    // matched here, such as a spacer, keeps its own width at the leading edge.
    if (dynamic_cast<const ui::ScrollView*>(&view) || dynamic_cast<const ui::StackView*>(&view) ||
        dynamic_cast<const CardView*>(&view) || dynamic_cast<const ui::SegmentedControl*>(&view) ||
        dynamic_cast<const ui::Button*>(&view) || dynamic_cast<const ChipFlowView*>(&view) ||
        dynamic_cast<const ChipFieldView*>(&view) || dynamic_cast<const SnippetsEditor*>(&view))
        return true;
    // Zero means no line limit: such a label needs the full width to wrap in. A label with a limit
    // keeps its own width.
    if (const auto* label = dynamic_cast<const ui::Label*>(&view)) return label->maximumNumberOfLines() == 0;
    return dynamic_cast<const ui::TextField*>(&view) != nullptr;
}

} // namespace

// A negative height counts as zero. The frame is set along with the fixed height, so the view
// already has its size before the first layout.
std::shared_ptr<ui::View> DetailVC::spacer(double height) {
    height = std::max(0.0, height);
    auto view = std::make_shared<ui::View>();
    view->setFixedHeight(height);
    view->setFrame({0, 0, 0, height});
    return view;
}

// With both priorities at 1 this is the first view in a row to grow and the first to shrink, which
// pushes whatever follows it to the trailing end.
std::shared_ptr<ui::View> DetailVC::flexibleSpacer() {
    auto view = std::make_shared<ui::View>();
    view->setContentHuggingPriority(1, ui::Axis::horizontal);
    view->setCompressionResistancePriority(1, ui::Axis::horizontal);
    view->setFrame({0, 0, 0, 0});
    return view;
}

// Works out the text's width before anything is laid out: the control is measured, its share is
// taken off contentW, and the text block is built for what remains. The control must therefore
// have its final width when it is passed in, as showRoot does by fixing the widths first. The
// title also names the help button.
std::shared_ptr<ui::View> DetailVC::settingRow(const std::string& title,
                                               const std::optional<std::string>& subtitle,
                                               std::shared_ptr<ui::View> trailing,
                                               const std::optional<std::string>& help,
                                               const std::optional<std::string>& key, bool wraps) {
    // Rounded up, so that a fractional control width never leaves the text a sliver of the
    // control's space.
    const double controlWidth = std::ceil(trailing->fittingSize().width);
    // A control wider than its allowance still fits (with the spacer's second gap): the text gives
    // way rather than push it off the card.
    const double reserved =
        wraps ? std::max(54.0, controlWidth) : std::max(controlAllowance(*trailing), controlWidth + 10);
    // Without wraps, 28 is the two side insets and 10 the gap after the text. A 38-point switch
    // reserves 54, so the text gets contentW - 92, or contentW - 124 with help. A control 230 wide
    // reserves 240 and leaves contentW - 278; adding 28 of insets, 20 of gaps and the control's
    // 230 gives contentW exactly.
    const double room = contentW - 28 - reserved - 10 - (help ? 32 : 0);

    auto titleLabel = rowTitleLabel(title, room);
    // With no subtitle the title label is the whole text block. It gets no fixed width and relies
    // on its low compression resistance.
    std::shared_ptr<ui::View> textBlock = titleLabel;
    if (subtitle) {
        std::shared_ptr<ui::Label> sub;
        if (wraps) {
            auto wrapping = wrappingText(*subtitle, 11, ui::Color::secondaryLabel());
            // The same floor of 120 is used for the stack's fixed width below. The two must agree,
            // or the text would be measured for one width and broken into lines at another.
            wrapping->setPreferredMaxLayoutWidth(std::max(room, 120.0));
            sub = wrapping;
        } else {
            sub = std::make_shared<ui::Label>(*subtitle);
            sub->setFont(ui::Font::system(11));
            sub->setTextColor(ui::Color::secondaryLabel());
            sub->setLineBreak(ui::LineBreak::truncatingTail);
        }
        // Set whether or not the text fits, unlike the title's tooltip.
        sub->setToolTip(*subtitle);
        sub->setCompressionResistancePriority(250, ui::Axis::horizontal);
        auto stack = std::make_shared<ui::StackView>(ui::Axis::vertical,
                                                     std::vector<std::shared_ptr<ui::View>>{titleLabel, sub});
        stack->setAlignment(ui::StackAlignment::leading);
        stack->setSpacing(wraps ? 3 : 1);
        // Keeps a subtitle of several lines from being squashed when the page is short of height.
        stack->setCompressionResistancePriority(1000, ui::Axis::vertical);
        if (wraps) stack->setEdgeInsets({0, 0, 3, 0});
        // The text keeps to its room, so the control stays at the row's end.
        stack->setFixedWidth(std::max(room, wraps ? 120.0 : 0.0));
        stack->setOutlineRole(ui::OutlineRole::group);
        textBlock = stack;
    }
    std::shared_ptr<ui::View> helpButton;
    if (help) helpButton = HelpButton::make(*help, title);

    std::vector<std::shared_ptr<ui::View>> views{textBlock, DetailVC::flexibleSpacer()};
    // Goes between the spacer and the control, so it stands next to the control rather than the
    // text. A row without help has no such view and SettingRow gets a null pointer for it.
    if (helpButton) views.push_back(helpButton);
    views.push_back(trailing);
    // The last argument equals the top and bottom insets set below: 9.5 + 9.5 = 19 with wraps, 9 +
    // 9 = 18 without. Change them together.
    auto row = std::make_shared<SettingRow>(title, subtitle, std::move(views), textBlock, trailing,
                                            helpButton, wraps ? 19 : 18);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setSpacing(10);
    row->setCompressionResistancePriority(1000, ui::Axis::vertical);
    row->setEdgeInsets(wraps ? ui::EdgeInsets{9.5, 16, 9.5, 16} : ui::EdgeInsets{9, 14, 9, 14});
    if (key) row->setIdentifier(*key);
    return row;
}

// The key serves twice, as the text to look up and as the row's identifier. The control isn't
// measured: a switch leaves the title contentW - 92 and any other control contentW - 238. That
// room decides just the tooltip, since no width is fixed here.
std::shared_ptr<ui::View> DetailVC::compactRow(const std::string& key, std::shared_ptr<ui::View> control) {
    const std::string text = L10n::t(key);
    const double room = contentW - 28 - controlAllowance(*control) - 10;
    auto label = rowTitleLabel(text, room);
    // The label is passed twice, first as the view that sets the least height and then as the
    // title the row reads out.
    auto row = std::make_shared<CompactRow>(
        std::vector<std::shared_ptr<ui::View>>{label, DetailVC::flexibleSpacer(), control}, label, label,
        control);
    row->setAlignment(ui::StackAlignment::centerY);
    row->setSpacing(10);
    row->setCompressionResistancePriority(1000, ui::Axis::vertical);
    row->setEdgeInsets({9, 14, 9, 14});
    row->setIdentifier(key);
    return row;
}

std::shared_ptr<ui::Button> DetailVC::check(const std::string& key, bool on,
                                            std::function<void(ui::Button&)> action) {
    auto box = ui::Button::checkBox(L10n::t(key), std::move(action));
    box->setState(on ? ui::ControlState::on : ui::ControlState::off);
    box->setFont(ui::Font::system(13));
    // Together with the two priorities of 250 this lets a long caption wrap onto more lines
    // instead of widening the page.
    box->setLineBreakMode(ui::LineBreak::wordWrapping);
    box->setCompressionResistancePriority(250, ui::Axis::horizontal);
    box->setContentHuggingPriority(250, ui::Axis::horizontal);
    box->setIdentifier(key);
    return box;
}

// The action is a member function called through a weak reference, so a press after the controller
// is gone does nothing. With identified false the button carries no identifier, which suits a key
// that appears on the page elsewhere.
std::shared_ptr<ui::Button> DetailVC::pushButton(const std::string& key, void (DetailVC::*action)(),
                                                 bool identified) {
    auto button = ui::Button::push(L10n::t(key), [weak = weakSelf(), action](ui::Button&) {
        if (auto self = weak.lock()) ((*self).*action)();
    });
    button->setBezelStyle(ui::BezelStyle::rounded);
    button->setControlSize(ui::ControlSize::regular);
    if (identified) button->setIdentifier(key);
    return button;
}

// Unlike pushButton this runs the closure as it was given, so a caller that captures the
// controller has to capture it weakly itself. An empty action is allowed and makes the click do
// nothing.
std::shared_ptr<ui::View> DetailVC::flatLink(const std::string& title, std::function<void()> action) {
    auto link = std::make_shared<ui::Button>();
    link->setBordered(false);
    link->setButtonType(ui::ButtonType::momentaryChange);
    link->setAttributedTitle(
        {ui::TextRun{title, ui::Font::system(12, ui::FontWeight::medium), DS::coral, false}});
    link->setContentHuggingPriority(1000, ui::Axis::horizontal);
    link->setOutlineRole(ui::OutlineRole::link);
    link->setAction([action = std::move(action)](ui::Button&) {
        if (action) action();
    });
    // The empty view takes the rest of the line, so the clickable area stays as wide as the text.
    auto line = std::make_shared<ui::StackView>(
        ui::Axis::horizontal, std::vector<std::shared_ptr<ui::View>>{link, std::make_shared<ui::View>()});
    line->setSpacing(0);
    line->setAlignment(ui::StackAlignment::centerY);
    line->setEdgeInsets({0, 2, 0, 0});
    line->setOutlineRole(ui::OutlineRole::group);
    return line;
}

// False during a drag, which lets a caller wait for the release before acting on the final value.
// A key press counts as an end in itself, because each press is a complete step.
bool DetailVC::endsVolumeChange(const ui::Slider& slider) {
    const auto event = slider.currentEventType();
    return event == ui::EventType::leftMouseUp || event == ui::EventType::keyDown;
}

// Walks the whole tree, passing through containers that are not controls. It touches the views
// present at the time of the call, so the control must be fully built first. Enabling sets every
// control in the tree, including one that had been disabled by itself.
void DetailVC::setEnabledDeep(ui::View& view, bool enabled) {
    if (auto* control = dynamic_cast<ui::Control*>(&view)) control->setEnabled(enabled);
    for (const auto& sub : view.subviews()) setEnabledDeep(*sub, enabled);
}

std::shared_ptr<ui::Label> DetailVC::title(const std::string& text) {
    auto label = std::make_shared<ui::Label>(text);
    label->setFont(ui::Font::system(20, ui::FontWeight::semibold));
    label->setTextColor(ui::Color::label());
    label->setAlignment(ui::TextAlignment::left);
    return label;
}

// Sets no wrap width. settingRow adds one because it knows its room; on a page the width comes
// from the layout.
std::shared_ptr<WrappingLabel> DetailVC::wrappingText(const std::string& text, double size, ui::Color color) {
    auto label = std::make_shared<WrappingLabel>(text);
    label->setFont(ui::Font::system(size));
    label->setTextColor(color);
    return label;
}

// Callers pass the text in its ordinary case; the capitals are made here.
std::shared_ptr<ui::Label> DetailVC::eyebrowLabel(const std::string& text) {
    auto label = std::make_shared<KernedLabel>(platform::text::uppercased(text), 1.1);
    label->setFont(ui::Font::system(11.5, ui::FontWeight::semibold));
    label->setTextColor(DS::coral);
    label->setAlignment(ui::TextAlignment::left);
    label->setContentHuggingPriority(1000, ui::Axis::horizontal);
    return label;
}

// Hugs its text at 1000, so spare width in the row goes to a neighbour and the value stays beside
// it.
std::shared_ptr<ui::Label> DetailVC::valueText(const std::string& text) {
    auto label = std::make_shared<ui::Label>(text);
    label->setFont(ui::Font::system(13));
    label->setTextColor(ui::Color::secondaryLabel());
    label->setContentHuggingPriority(1000, ui::Axis::horizontal);
    return label;
}

std::shared_ptr<ui::View> DetailVC::hairline() {
    // A container one point high with the line inset 14 points from its leading edge.
    class HairlineContainer final : public ui::View {
      public:
        HairlineContainer() : line_(std::make_shared<HairlineView>()) {
            line_->setWantsLayer(true);
            addSubview(line_);
            setFixedHeight(1);
            // A mere decoration, so it is left out of the outline.
            setOutlineRole(ui::OutlineRole::omitted);
        }
        // Worked out again on every layout, so the line follows the card's width: at 300 points it
        // runs from 14 to 300 and is 286 long. Under 14 points its width is zero, not negative.
        void layout() override { line_->setFrame({14, 0, std::max(0.0, bounds().width - 14), 1}); }
        // A width of zero keeps the line from widening the card. The height agrees with the fixed
        // height and with heightForWidth.
        ui::Size fittingSize() const override { return {0, 1}; }
        double heightForWidth(double) const override { return 1; }

      private:
        std::shared_ptr<HairlineView> line_;
    };
    return std::make_shared<HairlineContainer>();
}

// An empty list still gives a card, 2 * vPad points high.
std::shared_ptr<ui::View> DetailVC::card(const std::vector<std::shared_ptr<ui::View>>& views, double vPad) {
    // The card holds a width-filling column of its rows, vPad in from its top and bottom.
    class CardBox final : public CardView {
      public:
        CardBox(std::shared_ptr<ui::StackView> stack, double vPad) : stack_(std::move(stack)), vPad_(vPad) {
            addSubview(stack_);
            setOutlineRole(ui::OutlineRole::card);
        }
        double heightForWidth(double width) const override {
            // layout() takes off the same 2 * vPad. With rows 150 high and vPad 8 the card asks
            // for 166 and hands the column 150 again.
            return stack_->heightForWidth(width) + 2 * vPad_;
        }
        ui::Size fittingSize() const override {
            const ui::Size inner = stack_->fittingSize();
            // The height is asked for at that width instead of taken from inner, so that rows
            // whose height depends on their width are counted properly.
            return {inner.width, heightForWidth(inner.width)};
        }
        void layout() override {
            const ui::Rect b = bounds();
            stack_->setFrame({0, vPad_, b.width, std::max(0.0, b.height - 2 * vPad_)});
        }

      private:
        std::shared_ptr<ui::StackView> stack_;
        double vPad_;
    };
    auto stack = std::make_shared<ui::StackView>(ui::Axis::vertical);
    // Stretches the rows across the card; with leading alignment each would keep its own width and
    // the controls would not line up at the end.
    stack->setAlignment(ui::StackAlignment::width);
    stack->setSpacing(0);
    stack->setOutlineRole(ui::OutlineRole::group);
    bool first = true;
    for (const auto& view : views) {
        // The line goes above a row, never above the first and never above a CollapsibleRow. Rows
        // a, collapsible, b give a, collapsible, line, b: the row after a collapsible one still
        // gets its line.
        if (!first && !dynamic_cast<CollapsibleRow*>(view.get())) stack->addArrangedSubview(hairline());
        stack->addArrangedSubview(view);
        first = false;
    }
    return std::make_shared<CardBox>(stack, vPad);
}

// Leading alignment is the default for the page's views, and fillsPageWidth picks those that are
// stretched instead. The 10-point spacing applies around spacers too, so spacer(8) between two
// views sets them 28 points apart.
std::shared_ptr<ui::StackView> DetailVC::vstack(const std::vector<std::shared_ptr<ui::View>>& views) {
    auto stack = std::make_shared<ui::StackView>(ui::Axis::vertical);
    stack->setAlignment(ui::StackAlignment::leading);
    stack->setSpacing(10);
    for (const auto& view : views) {
        stack->addArrangedSubview(view);
        if (fillsPageWidth(*view)) stack->setFillsAcross(view.get(), true);
    }
    return stack;
}

std::shared_ptr<ui::View> DetailVC::buttonRow(const std::vector<std::shared_ptr<ui::View>>& buttons) {
    auto inner = std::make_shared<ui::StackView>(ui::Axis::horizontal, buttons);
    inner->setSpacing(8);
    // Added last, so the buttons gather at the leading edge.
    inner->addArrangedSubview(DetailVC::flexibleSpacer());
    inner->setOutlineRole(ui::OutlineRole::group);
    // The outer row supplies the insets and the least height. It gets no title or control, so the
    // buttons are read out one by one instead of as a single line.
    auto outer = std::make_shared<CompactRow>(std::vector<std::shared_ptr<ui::View>>{inner}, inner);
    outer->setAlignment(ui::StackAlignment::centerY);
    outer->setEdgeInsets({8, 14, 8, 14});
    outer->setOutlineRole(ui::OutlineRole::group);
    return outer;
}

std::string DetailVC::grouped(std::int64_t value) {
    // Groups of three digits with a plain space between them.
    const bool negative = value < 0;
    // Through the unsigned magnitude: the most negative value has no positive twin.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come, so the short group falls at the front. For 1234567 a
        // space goes in at i = 1 (six left) and i = 4 (three left), giving 1 234 567. The test i >
        // 0 keeps 123456 from starting with a space.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    // The sign is put on last so that it isn't counted as a digit: -1234 gives -1 234.
    return negative ? "-" + out : out;
}

} // namespace quorvel
