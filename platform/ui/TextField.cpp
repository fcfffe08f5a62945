/*
 * Models a one-line text field: focus, editing sessions, the user's edits and the drawing. User
 * edits first take the focus through focusForTyping, then alter the text and pass through changed,
 * which opens an editing session at the first change. endEditing closes that session, on Return or
 * when the focus leaves. Measuring, cutting and drawing use the same cell padding, so a label at
 * its own width has room for its text.
 */
#include "platform/ui/TextField.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/Text.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

namespace {

// The line's distance from the cell's top and bottom.
constexpr double textFieldVerticalPadding = 1;
constexpr Color textFieldPlaceholderColor = Color::placeholderText();

} // namespace

TextField::TextField(std::string value) : value_(std::move(value)) {}

// Focus alone starts no editing session; that waits for the first change.
bool TextField::becomeFirstResponder() {
    focused_ = true;
    return true;
}

bool TextField::resignFirstResponder() {
    focused_ = false;
    endEditing();
    return true;
}

bool TextField::focusForTyping() {
    if (!editable_ || !isEnabled()) return false;
    if (focused_) return true;
    // The focused_ check covers a window that accepts the request while the field does not end up
    // with the focus.
    if (auto* w = window()) return w->makeFirstResponder(this) && focused_;
    // Outside a window there is nothing to take the focus from.
    focused_ = true;
    return true;
}

// The subclass hook runs first, then the begin notice once per session, then the change notice.
// Typing "ab" into an idle field gives begin, change, change. The local pointer keeps the delegate
// alive across both notices.
void TextField::changed() {
    textChanged();
    auto d = delegate();
    if (!editing_) {
        editing_ = true;
        if (d) d->controlTextDidBeginEditing(*this);
    }
    if (d) d->controlTextDidChange(*this);
}

void TextField::endEditing() {
    if (!editing_) return;
    // Cleared before the delegate is told, so a delegate that moves the focus away and comes back
    // here finds nothing left to end.
    editing_ = false;
    if (auto d = delegate()) d->controlTextDidEndEditing(*this);
}

void TextField::userType(std::string_view text) {
    if (!focusForTyping()) return;
    for (const auto& c : text::characters(text)) {
        value_ += c;
        changed();
        // The delegate may have taken the field out of editing.
        if (!focused_) return;
    }
}

void TextField::userReplaceText(std::string text) {
    // Replacing the text with the same text still takes the focus, but reports no change.
    if (!focusForTyping() || text == value_) return;
    value_ = std::move(text);
    changed();
}

void TextField::userEndEditing() {
    if (!editable_ || !isEnabled()) return;
    auto alive = aliveToken();
    endEditing();
    // The delegate may have destroyed the field while editing ended, so the token must be tested
    // before action_ is read.
    if (alive.expired() || !action_) return;
    auto action = action_; // the action may replace itself
    sendAction(EventType::keyDown, [&] { action(*this); });
}

std::optional<OutlineItem> TextField::outlineItem() const {
    OutlineItem item;
    item.identifier = identifier();
    item.disabled = !isEnabled();
    if (!editable_) {
        item.kind = OutlineRole::text;
        item.title = value_;
        return item;
    }
    item.kind = OutlineRole::field;
    item.title = accessibilityLabel().empty() ? placeholder_ : accessibilityLabel();
    if (!value_.empty()) item.value = value_;
    return item;
}

Size TextField::intrinsicContentSize() const {
    double height = font_.lineHeight() + 2 * textFieldVerticalPadding;
    // An editable field grows with its text: it has no width of its own.
    if (editable_) return {noIntrinsicMetric, height};
    double text = std::max(TextMetrics::width(value_, font_), TextMetrics::width(placeholder_, font_));
    // Rounded up so that a fraction of a point is not missing when shownText takes the padding off
    // again.
    return {std::ceil(text) + 2 * TextMetrics::cellPadding, height};
}

std::string TextField::shownText() const {
    const std::string& text = value_.empty() ? placeholder_ : value_;
    double room = std::max(0.0, frame().width - 2 * TextMetrics::cellPadding);
    switch (lineBreak_) {
    case LineBreak::truncatingTail: return TextMetrics::truncatedTail(text, font_, room);
    case LineBreak::truncatingHead: return TextMetrics::truncatedHead(text, font_, room);
    case LineBreak::truncatingMiddle: return TextMetrics::truncatedMiddle(text, font_, room);
    case LineBreak::clipping:
    case LineBreak::wordWrapping: break;
    }
    // Clipping and word wrapping return the whole text; the clip in drawContent cuts it at the
    // bounds.
    return text;
}

void TextField::drawContent(Canvas& canvas) const {
    Rect b = bounds();
    canvas.save();
    if (!isEnabled()) canvas.setAlpha(ControlLook::disabledAlpha);
    if (drawsBackground_) {
        canvas.setFillColor(background_);
        canvas.fillRect(b);
    }
    if (bordered_) {
        canvas.setStrokeColor(ControlLook::fieldBorder(effectiveAppearanceIsDark()));
        canvas.stroke(Path::rect({0.5, 0.5, std::max(0.0, b.width - 1), std::max(0.0, b.height - 1)}), {});
    }
    std::string line = shownText();
    if (!line.empty()) {
        double lh = font_.lineHeight();
        canvas.save();
        canvas.clip(Path::rect(b));
        // The line is centred and its baseline lies above the lower edge by what the ascender
        // leaves: height 22, line height 16 and ascender 12 give 3 + 16 - 12 = 7.
        canvas.drawText(line, font_, value_.empty() ? textFieldPlaceholderColor : textColor_,
                        {TextMetrics::cellPadding, (b.height - lh) / 2 + lh - font_.ascender()});
        canvas.restore();
    }
    canvas.restore();
}

} // namespace platform::ui
