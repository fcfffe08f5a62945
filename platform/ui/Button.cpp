#include "platform/ui/Button.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Canvas.hpp"

namespace platform::ui {

namespace {
constexpr double kImageGap = 4;
constexpr double kBezelPadding = 14;
} // namespace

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

void Button::performClick() {
    if (!enabled_ || !action_) return;
    auto action = action_; // the action may replace itself
    action(*this);
}

Size Button::intrinsicContentSize() const {
    double textWidth =
        attributedTitle_.empty() ? TextMetrics::width(title_, font_) : TextMetrics::width(attributedTitle_);
    double textHeight = font_.lineHeight();
    for (const auto& run : attributedTitle_) textHeight = std::max(textHeight, run.font.lineHeight());
    bool showsImage = image_ && imagePosition_ != ImagePosition::noImage;
    bool showsText = imagePosition_ != ImagePosition::imageOnly && textWidth > 0;
    Size s;
    if (showsImage) s = image_->size();
    if (showsText) {
        s.width += textWidth + (showsImage ? kImageGap : 0);
        s.height = std::max(s.height, textHeight);
    }
    if (bordered_) s.width += 2 * kBezelPadding;
    s.width = std::ceil(s.width);
    return s;
}

Size Button::shownImageSize(Rect b) const {
    Size s = image_->size();
    bool shrink = imageScaling_ == ImageScaling::proportionallyDown ||
                  imageScaling_ == ImageScaling::proportionallyUpOrDown;
    if (!shrink || s.width <= 0 || s.height <= 0) return s;
    double k = std::min(b.width / s.width, b.height / s.height);
    if (imageScaling_ == ImageScaling::proportionallyDown) k = std::min(1.0, k);
    return {s.width * k, s.height * k};
}

void Button::drawContent(Canvas& canvas) const {
    Rect b = bounds();
    bool showsImage = image_ && imagePosition_ != ImagePosition::noImage;
    bool showsText = imagePosition_ != ImagePosition::imageOnly;
    AttributedString text = attributedTitle_;
    if (text.empty() && !title_.empty()) text.push_back({title_, font_, Color::label()});
    double textWidth = showsText ? TextMetrics::width(text) : 0;
    double imageWidth = showsImage ? shownImageSize(b).width : 0;
    double gap = showsImage && textWidth > 0 ? kImageGap : 0;
    double x = (b.width - imageWidth - gap - textWidth) / 2;
    if (imagePosition_ == ImagePosition::imageTrailing) {
        double tx = x;
        for (const auto& run : text) {
            canvas.drawText(
                run.text, run.font, run.color,
                {tx, (b.height - run.font.lineHeight()) / 2 + run.font.lineHeight() - run.font.ascender()});
            tx += TextMetrics::width(run.text, run.font);
        }
        if (showsImage) {
            Size s = shownImageSize(b);
            image_->draw(canvas, {x + textWidth + gap, (b.height - s.height) / 2, s.width, s.height});
        }
        return;
    }
    if (showsImage) {
        Size s = shownImageSize(b);
        Rect r{x, (b.height - s.height) / 2, s.width, s.height};
        if (tint_ && !image_->symbolName().empty())
            canvas.drawSymbol(image_->symbolName(), r, *tint_);
        else
            image_->draw(canvas, r);
        x += s.width + gap;
    }
    for (const auto& run : text) {
        double lh = run.font.lineHeight();
        canvas.drawText(run.text, run.font, run.color, {x, (b.height - lh) / 2 + lh - run.font.ascender()});
        x += TextMetrics::width(run.text, run.font);
    }
}

} // namespace platform::ui
