#include "platform/ui/Label.hpp"

#include <cmath>

#include "platform/ui/Canvas.hpp"

namespace platform::ui {

Label::Label(std::string text) : text_(std::move(text)) {}

Size Label::intrinsicContentSize() const {
    return {std::ceil(TextMetrics::width(text_, font_)), font_.lineHeight()};
}

std::vector<std::string> Label::lines(double width) const {
    if (lineBreak_ == LineBreak::wordWrapping) return TextMetrics::wrap(text_, font_, width, maxLines_);
    return {TextMetrics::truncatedTail(text_, font_, width)};
}

double Label::heightForWidth(double width) const {
    if (fixedHeight()) return *fixedHeight();
    return static_cast<double>(lines(width).size()) * font_.lineHeight();
}

void Label::drawContent(Canvas& canvas) const {
    Rect b = bounds();
    double top = b.height;
    for (const auto& line : lines(b.width)) {
        canvas.drawText(line, font_, color_, {0, top - font_.ascender()});
        top -= font_.lineHeight();
    }
}

} // namespace platform::ui
