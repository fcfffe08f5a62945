/*
 * Places an image in the view's bounds and draws it there. The rectangle comes from imageRect, for
 * tinted symbols and other images alike.
 */
#include "platform/ui/ImageView.hpp"

#include <algorithm>

#include "platform/ui/Canvas.hpp"

namespace platform::ui {

Size ImageView::intrinsicContentSize() const {
    if (!image_) return {noIntrinsicMetric, noIntrinsicMetric};
    return image_->size();
}

Rect ImageView::imageRect() const {
    Rect b = bounds();
    if (!image_ || image_->isEmpty()) return b;
    Size s = image_->size();
    double k = 1;
    switch (scaling_) {
    case ImageScaling::axesIndependently: return b;
    case ImageScaling::none: break;
    // The smaller ratio keeps the whole image visible in its proportions. A 32 by 16 image in 100
    // by 100 bounds stays at k = 1 here; the next case gives 3.125, so 100 by 50.
    case ImageScaling::proportionallyDown: k = std::min({1.0, b.width / s.width, b.height / s.height}); break;
    case ImageScaling::proportionallyUpOrDown: k = std::min(b.width / s.width, b.height / s.height); break;
    }
    double w = s.width * k, h = s.height * k;
    return {(b.width - w) / 2, (b.height - h) / 2, w, h};
}

void ImageView::drawContent(Canvas& canvas) const {
    if (!image_ || image_->isEmpty()) return;
    // The tint reaches symbols only; other images keep their colours.
    if (tint_ && !image_->symbolName().empty()) {
        canvas.drawSymbol(image_->symbolName(), imageRect(), *tint_);
        return;
    }
    image_->draw(canvas, imageRect());
}

} // namespace platform::ui
