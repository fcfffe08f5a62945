/*
 * Implements a clickable control that serves as push button, toggle, check box or radio button,
 * from input through measuring to drawing. Mouse releases, key equivalents and accessibility
 * presses meet in click, which stores the event type for performClick; that updates the state and
 * then runs the action. A non-empty attributed title takes precedence over the plain one wherever
 * text is measured or drawn. Measuring and drawing share titleLines, drawsBezel and the
 * ButtonMetrics values, so padding changed in one place must still agree with the others. Vertical
 * positions grow upward: text lines are laid out by subtracting from the top edge.
 */
#include "platform/ui/Button.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

namespace {
// A bordered image-only button keeps the push button's padding beside its image.
constexpr double kImageBezelPadding = 14;
} // namespace

std::shared_ptr<Button> Button::checkBox(std::string title, Action action) {
    auto button = std::make_shared<Button>(std::move(title));
    button->setButtonType(ButtonType::checkBox);
    button->setAction(std::move(action));
    return button;
}

std::shared_ptr<Button> Button::push(std::string title, Action action) {
    auto button = std::make_shared<Button>(std::move(title));
    button->setAction(std::move(action));
    return button;
}

// The attributed title has to go, since shownTitle would otherwise keep returning it instead of
// the new text.
void Button::setTitle(std::string title) {
    title_ = std::move(title);
    attributedTitle_.clear();
}

void Button::setAttributedTitle(AttributedString title) {
    attributedTitle_ = std::move(title);
    title_ = plainText(attributedTitle_);
}

std::string Button::shownTitle() const {
    return attributedTitle_.empty() ? title_ : plainText(attributedTitle_);
}

// An unknown symbol name returns false and leaves the current image and position untouched. If the
// size and weight cannot be applied, the unconfigured symbol is used.
bool Button::setSymbolImage(const std::string& name, double pointSize, FontWeight weight,
                            const std::string& accessibilityDescription) {
    auto symbol = Image::systemSymbol(name, accessibilityDescription);
    if (!symbol) return false;
    auto configured = symbol->withSymbolConfiguration({pointSize, weight, std::nullopt});
    image_ = configured ? configured : symbol;
    // With noImage the new symbol would stay invisible; any other position set earlier is kept.
    if (imagePosition_ == ImagePosition::noImage) imagePosition_ = ImagePosition::imageOnly;
    return true;
}

// Also true when the position leaves room for a title but the title is empty.
bool Button::isImageOnly() const {
    if (!image_ || imagePosition_ == ImagePosition::noImage) return false;
    return imagePosition_ == ImagePosition::imageOnly || shownTitle().empty();
}

// The modifiers must equal the mask exactly, so an extra modifier held down is no match. An empty
// key equivalent is refused first, or it would match an empty key.
bool Button::performKeyEquivalent(const std::string& key, std::uint64_t modifiers) {
    if (isHidden() || !isEnabled() || keyEquivalent_.empty()) return false;
    if (key != keyEquivalent_ || modifiers != keyMask_) return false;
    click(EventType::keyDown);
    return true;
}

void Button::click(std::optional<EventType> event) {
    // Taken before the call because no member may be read once the button is gone; the local token
    // can still be asked.
    auto alive = aliveToken();
    pendingEvent_ = event;
    performClick();
    // A subclass's performClick may not have used it, and the action may have dropped the button.
    if (!alive.expired()) pendingEvent_.reset();
}

// The event is moved to a local and cleared at once, so a performClick nested in the action does
// not see it again. Called directly rather than through click, it finds no event. A disabled
// button drops the event and does nothing else.
void Button::performClick() {
    auto event = pendingEvent_;
    pendingEvent_.reset();
    if (!isEnabled()) return;
    // The state changes before the action runs, so the action reads the new value. A mixed check
    // box turns on, then off at the next click; a radio button only turns itself on, and clicking
    // it again leaves it on.
    switch (type_) {
    case ButtonType::checkBox:
    case ButtonType::toggle:
    case ButtonType::pushOnPushOff:
    case ButtonType::onOff: state_ = state_ == ControlState::on ? ControlState::off : ControlState::on; break;
    case ButtonType::radio: state_ = ControlState::on; break;
    case ButtonType::momentaryLight:
    case ButtonType::momentaryChange:
    case ButtonType::momentaryPushIn: break;
    }
    if (!action_) return;
    auto action = action_; // the action may replace itself
    sendAction(event, [&] { action(*this); });
}

void Button::mouseDown(const MouseEvent&) {
    if (!isEnabled()) return;
    // Besides the pressed look, this flag arms mouseUp: a release counts only after a press on the
    // enabled button.
    highlighted_ = true;
}

void Button::mouseUp(const MouseEvent& event) {
    if (!highlighted_) return;
    // Cleared before the click, because the action may destroy the button. A release outside the
    // bounds ends here and so cancels the press.
    highlighted_ = false;
    if (!isEnabled() || !bounds().contains(convertFromWindow(event.locationInWindow))) return;
    click(EventType::leftMouseUp);
}

bool Button::accessibilityPerformPress() {
    if (!isEnabled() || isHidden()) return false;
    // Space or Return on the focused button (full keyboard access).
    click(EventType::keyDown);
    return true;
}

// Attributed runs keep their own colours. A plain title takes the tint first, then white on a
// bezel that is coloured or belongs to the default button, then the label colour.
AttributedString Button::titleRuns() const {
    if (!attributedTitle_.empty()) return attributedTitle_;
    if (title_.empty()) return {};
    Color color = Color::label();
    if (tint_)
        color = *tint_;
    else if (drawsBezel() && (bezelColor_ || ControlLook::isDefaultButton(keyEquivalent_)))
        color = Color::white(1);
    return {{title_, font_, color}};
}

// A bordered button showing only an image, or having no title, gets no bezel here, yet
// intrinsicContentSize still pads it at the sides.
bool Button::drawsBezel() const {
    if (!bordered_ || type_ == ButtonType::checkBox || type_ == ButtonType::radio) return false;
    return imagePosition_ != ImagePosition::imageOnly && !shownTitle().empty();
}

// The room is the width less the box and its gap, or less the bezel padding on both sides: with a
// padding of 10, a width of 100 leaves 80. An attributed title is measured in the font of its
// first run. Clipping returns the whole text as one line.
std::vector<std::string> Button::titleLines(double width) const {
    std::string text = shownTitle();
    Font font = attributedTitle_.empty() ? font_ : attributedTitle_.front().font;
    double room = width;
    if (type_ == ButtonType::checkBox || type_ == ButtonType::radio)
        room -= ButtonMetrics::checkBoxSide[sizeIndex()] + ButtonMetrics::checkBoxGap;
    else if (drawsBezel())
        room -= 2 * (bezelStyle_ == BezelStyle::inlinePill ? ButtonMetrics::inlinePadding
                                                           : ButtonMetrics::pushPadding[sizeIndex()]);
    // Bounds narrower than the padding would otherwise give a negative room.
    room = std::max(0.0, room);
    switch (lineBreak_) {
    case LineBreak::wordWrapping: return TextMetrics::wrap(text, font, room);
    case LineBreak::truncatingTail: return {TextMetrics::truncatedTail(text, font, room)};
    case LineBreak::truncatingHead: return {TextMetrics::truncatedHead(text, font, room)};
    case LineBreak::truncatingMiddle: return {TextMetrics::truncatedMiddle(text, font, room)};
    case LineBreak::clipping: break;
    }
    return {text};
}

Size Button::intrinsicContentSize() const {
    double textWidth =
        attributedTitle_.empty() ? TextMetrics::width(title_, font_) : TextMetrics::width(attributedTitle_);
    // An attributed title is as high as its tallest run, a plain one as the button's font.
    double textHeight = attributedTitle_.empty() ? font_.lineHeight() : 0;
    for (const auto& run : attributedTitle_) textHeight = std::max(textHeight, run.font.lineHeight());
    if (type_ == ButtonType::checkBox || type_ == ButtonType::radio) {
        double side = ButtonMetrics::checkBoxSide[sizeIndex()];
        double w = side + (textWidth > 0 ? ButtonMetrics::checkBoxGap + textWidth : 0);
        return {std::ceil(w), std::max(side, textHeight)};
    }
    bool showsImage = image_ && imagePosition_ != ImagePosition::noImage;
    bool showsText = imagePosition_ != ImagePosition::imageOnly && textWidth > 0;
    Size s;
    if (showsImage) s = image_->size();
    if (showsText) {
        s.width += textWidth + (showsImage ? ButtonMetrics::imageGap : 0);
        s.height = std::max(s.height, textHeight);
    }
    if (drawsBezel()) {
        if (bezelStyle_ == BezelStyle::inlinePill) {
            s.width += 2 * ButtonMetrics::inlinePadding;
            s.height = std::max(s.height, textHeight + ButtonMetrics::inlineExtraHeight);
        } else {
            s.width += 2 * ButtonMetrics::pushPadding[sizeIndex()];
            s.height = std::max(s.height, ButtonMetrics::pushHeight[sizeIndex()]);
        }
    } else if (bordered_ && type_ != ButtonType::checkBox && type_ != ButtonType::radio) {
        s.width += 2 * kImageBezelPadding;
    }
    // Rounded up so that a fractional text width still fits in whole points.
    s.width = std::ceil(s.width);
    return s;
}

// A fixed height wins over everything, and without word wrapping the width has no influence.
// Otherwise the height is the number of wrapped lines times the line height, but at least the box
// side or the fitting height: three lines of 16 need 48.
double Button::heightForWidth(double width) const {
    if (auto h = fixedHeight()) return *h;
    if (lineBreak_ != LineBreak::wordWrapping) return fittingSize().height;
    Font font = attributedTitle_.empty() ? font_ : attributedTitle_.front().font;
    double text = static_cast<double>(titleLines(width).size()) * font.lineHeight();
    if (type_ == ButtonType::checkBox || type_ == ButtonType::radio)
        return std::max(ButtonMetrics::checkBoxSide[sizeIndex()], text);
    return std::max(fittingSize().height, text);
}

// Needs an image, so callers check for one first. A 40 by 20 image in bounds of 20 by 20 gets k =
// min(0.5, 1) and becomes 20 by 10. In 100 by 100, k is 2.5: proportionallyDown caps it at 1,
// proportionallyUpOrDown yields 100 by 50. Empty images return early, which avoids dividing by
// zero.
Size Button::shownImageSize(Rect b) const {
    Size s = image_->size();
    bool shrink = imageScaling_ == ImageScaling::proportionallyDown ||
                  imageScaling_ == ImageScaling::proportionallyUpOrDown;
    if (!shrink || s.width <= 0 || s.height <= 0) return s;
    double k = std::min(b.width / s.width, b.height / s.height);
    if (imageScaling_ == ImageScaling::proportionallyDown) k = std::min(1.0, k);
    return {s.width * k, s.height * k};
}

// A check box reports its state through on, where mixed counts as not on; a radio button is listed
// as a button, or as a link if it has that role, and reports through selected. Without a visible
// title the image's description is preferred to the accessibility label.
std::optional<OutlineItem> Button::outlineItem() const {
    OutlineItem item;
    if (type_ == ButtonType::checkBox) {
        item.kind = OutlineRole::check;
        item.on = state_ == ControlState::on;
    } else if (accessibilityRole() == AccessibilityRole::link) {
        item.kind = OutlineRole::link;
    } else {
        item.kind = OutlineRole::button;
    }
    std::string title = shownTitle();
    if (isImageOnly() || title.empty()) {
        if (image_ && !image_->accessibilityDescription().empty())
            title = image_->accessibilityDescription();
        else if (!accessibilityLabel().empty())
            title = accessibilityLabel();
    }
    item.title = title;
    item.disabled = !isEnabled();
    item.selected = type_ != ButtonType::checkBox && state_ == ControlState::on &&
                    (type_ == ButtonType::toggle || type_ == ButtonType::pushOnPushOff ||
                     type_ == ButtonType::onOff || type_ == ButtonType::radio);
    item.identifier = identifier();
    return item;
}

void Button::drawBezel(Canvas& canvas) const {
    Rect b = bounds();
    bool dark = effectiveAppearanceIsDark();
    double height = std::min(
        b.height, bezelStyle_ == BezelStyle::inlinePill ? b.height : ButtonMetrics::pushHeight[sizeIndex()]);
    // The bezel is centred when the bounds are taller than it: a height of 22 in bounds of 100 by
    // 30 gives y = 4.5 and a size of 99 by 21. The half-point inset keeps the outline inside the
    // bounds.
    Rect r{0.5, (b.height - height) / 2 + 0.5, std::max(0.0, b.width - 1), std::max(0.0, height - 1)};
    double radius = bezelStyle_ == BezelStyle::inlinePill || bezelStyle_ == BezelStyle::circular
                        ? r.height / 2
                        : ControlLook::pushCornerRadius;
    std::optional<Color> fill = bezelColor_;
    if (!fill && ControlLook::isDefaultButton(keyEquivalent_)) fill = Color::controlAccent();
    if (fill) {
        canvas.setFillColor(*fill);
        canvas.fill(Path::roundedRect(r, radius, radius));
    } else {
        canvas.setFillColor(ControlLook::bezelFill(dark, bezelStyle_ == BezelStyle::inlinePill));
        canvas.fill(Path::roundedRect(r, radius, radius));
        if (!dark) {
            canvas.setStrokeColor(ControlLook::bezelBorder(dark));
            canvas.stroke(Path::roundedRect(r, radius, radius), {0.5});
        }
    }
    // Laid over the finished bezel, so one overlay serves every fill: it lightens in dark
    // appearance and darkens in light.
    if (highlighted_) {
        canvas.setFillColor(dark ? Color::white(1, 0.12) : Color::black().withAlpha(0.1));
        canvas.fill(Path::roundedRect(r, radius, radius));
    }
}

void Button::drawCheckBox(Canvas& canvas) const {
    Rect b = bounds();
    bool dark = effectiveAppearanceIsDark();
    double side = ButtonMetrics::checkBoxSide[sizeIndex()];
    Font font = attributedTitle_.empty() ? font_ : attributedTitle_.front().font;
    double lh = font.lineHeight();
    auto lines = titleLines(b.width);
    double textHeight = static_cast<double>(lines.size()) * lh;
    // The box sits beside the first line; a one-line check box is centred in its bounds.
    double top = b.height - std::max(0.0, (b.height - std::max(side, textHeight)) / 2);
    double firstLineMid = top - std::max(side, lh) / 2;
    Rect box{0.5, firstLineMid - side / 2 + 0.5, side - 1, side - 1};
    bool radio = type_ == ButtonType::radio;
    double radius = radio ? box.width / 2 : ControlLook::checkBoxCornerRadius;
    // Mixed counts as marked, so it gets the accent fill too; a radio button then shows its dot.
    bool marked = state_ != ControlState::off;
    if (marked) {
        canvas.setFillColor(Color::controlAccent());
        canvas.fill(Path::roundedRect(box, radius, radius));
        canvas.setStrokeColor(Color::white(1));
        if (radio) {
            canvas.setFillColor(Color::white(1));
            double dot = side * 0.18;
            canvas.fill(Path::roundedRect(
                {box.x + box.width / 2 - dot, box.y + box.height / 2 - dot, 2 * dot, 2 * dot}, dot, dot));
        } else if (state_ == ControlState::mixed) {
            Path dash;
            dash.moveTo({box.x + side * 0.25, box.y + box.height / 2});
            dash.lineTo({box.maxX() - side * 0.25, box.y + box.height / 2});
            canvas.stroke(dash, {std::max(1.5, side / 8), LineCap::round, LineJoin::round});
        } else {
            Path tick;
            // The stroke starts at the left, dips to 0.28 of the side and rises to 0.72, since y
            // grows upward.
            tick.moveTo({box.x + side * 0.22, box.y + side * 0.5});
            tick.lineTo({box.x + side * 0.42, box.y + side * 0.28});
            tick.lineTo({box.x + side * 0.76, box.y + side * 0.72});
            canvas.stroke(tick, {std::max(1.5, side / 8), LineCap::round, LineJoin::round});
        }
    } else {
        canvas.setFillColor(ControlLook::checkBoxFill(dark));
        canvas.fill(Path::roundedRect(box, radius, radius));
        canvas.setStrokeColor(ControlLook::checkBoxBorder(dark));
        canvas.stroke(Path::roundedRect(box, radius, radius), {1});
    }
    if (lines.empty()) return;
    Color color = !attributedTitle_.empty() ? attributedTitle_.front().color : tint_.value_or(Color::label());
    bool underline = !attributedTitle_.empty() && attributedTitle_.front().underline;
    double x = side + ButtonMetrics::checkBoxGap;
    // Text shorter than the box is lowered by half the difference to share its middle: a side of
    // 18 and text of 14 move it by 2.
    double lineTop = top - (textHeight < side ? (side - textHeight) / 2 : 0);
    for (const auto& line : lines) {
        Point at{x, lineTop - font.ascender()};
        if (underline)
            canvas.drawUnderlinedText(line, font, color, at);
        else
            canvas.drawText(line, font, color, at);
        lineTop -= lh;
    }
}

// Check boxes and radio buttons are drawn entirely by drawCheckBox. The rest get the bezel first,
// then image and title centred as one group. Both ways out must restore the canvas, or the
// disabled alpha would leak into later drawing.
void Button::drawContent(Canvas& canvas) const {
    canvas.save();
    if (!isEnabled()) canvas.setAlpha(ControlLook::disabledAlpha);
    if (type_ == ButtonType::checkBox || type_ == ButtonType::radio) {
        drawCheckBox(canvas);
        canvas.restore();
        return;
    }
    if (drawsBezel()) drawBezel(canvas);
    Rect b = bounds();
    bool showsImage = image_ && imagePosition_ != ImagePosition::noImage;
    bool showsText = imagePosition_ != ImagePosition::imageOnly;
    AttributedString text = showsText ? titleRuns() : AttributedString{};
    if (showsText && lineBreak_ != LineBreak::clipping && attributedTitle_.empty() && !text.empty()) {
        // A plain title cut to the room the bezel leaves (one line; wrapping buttons show the first).
        auto lines = titleLines(b.width);
        text.front().text = lines.empty() ? std::string() : lines.front();
    }
    double textWidth = showsText ? TextMetrics::width(text) : 0;
    double imageWidth = showsImage ? shownImageSize(b).width : 0;
    double gap = showsImage && textWidth > 0 ? ButtonMetrics::imageGap : 0;
    // The title is measured after cutting, so the group is centred as shown: in a width of 100, an
    // image of 16, a gap of 4 and text of 40 start at 20, the text at 40. A group wider than the
    // bounds starts at a negative x and overflows both sides equally.
    double x = (b.width - imageWidth - gap - textWidth) / 2;
    auto drawRuns = [&](double at) {
        for (const auto& run : text) {
            double lh = run.font.lineHeight();
            // Each run is centred by its own line height: height 30, line height 16 and ascender
            // 12 put the baseline at 7 + 16 - 12 = 11.
            Point baseline{at, (b.height - lh) / 2 + lh - run.font.ascender()};
            if (run.underline)
                canvas.drawUnderlinedText(run.text, run.font, run.color, baseline);
            else
                canvas.drawText(run.text, run.font, run.color, baseline);
            at += TextMetrics::width(run.text, run.font);
        }
    };
    auto drawImage = [&](double at) {
        Size s = shownImageSize(b);
        Rect r{at, (b.height - s.height) / 2, s.width, s.height};
        bool symbol = !image_->symbolName().empty();
        bool palette = image_->symbolConfiguration() && image_->symbolConfiguration()->palette;
        // A tint overrides even a palette. Without one, only template symbols lacking a palette
        // take the label colour; other images draw themselves.
        if (symbol && tint_)
            canvas.drawSymbol(image_->symbolName(), r, *tint_);
        else if (symbol && !palette && image_->isTemplate())
            canvas.drawSymbol(image_->symbolName(), r, Color::label());
        else
            image_->draw(canvas, r);
    };
    // Every other position puts the image first; for an image-only button the runs are empty and
    // drawRuns adds nothing.
    if (imagePosition_ == ImagePosition::imageTrailing) {
        drawRuns(x);
        if (showsImage) drawImage(x + textWidth + gap);
    } else {
        if (showsImage) {
            drawImage(x);
            x += imageWidth + gap;
        }
        drawRuns(x);
    }
    canvas.restore();
}

} // namespace platform::ui
