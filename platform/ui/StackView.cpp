/*
 * Measures and places the arranged views in a row or column, skipping the hidden ones. The
 * measuring methods and layout() each start from the same list of shown views and deduct the same
 * insets and spacing, so a change to one has to be matched in the others. In a row a single view
 * absorbs all surplus or shortage of width; in a column the views keep their own heights and stack
 * from the top. The list of stretched views holds bare pointers used for comparison.
 */
#include "platform/ui/StackView.hpp"

#include <algorithm>

namespace platform::ui {

StackView::StackView(Axis orientation, std::vector<std::shared_ptr<View>> views)
    : orientation_(orientation),
      alignment_(orientation == Axis::horizontal ? StackAlignment::centerY : StackAlignment::center) {
    for (auto& v : views) addArrangedSubview(std::move(v));
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
    if (!view) return;
    // Must come before the push, which moves the pointer away.
    addSubview(view);
    arranged_.push_back(std::move(view));
}

void StackView::insertArrangedSubview(std::shared_ptr<View> view, std::size_t index) {
    if (!view) return;
    addSubview(view);
    arranged_.insert(arranged_.begin() + static_cast<std::ptrdiff_t>(std::min(index, arranged_.size())),
                     std::move(view));
}

void StackView::removeArrangedSubview(const View* view) {
    std::erase_if(arranged_, [view](const std::shared_ptr<View>& v) { return v.get() == view; });
    // The stretch mark goes too, so no pointer to a view that has left the stack stays behind.
    std::erase(filling_, view);
}

void StackView::setFillsAcross(const View* view, bool fills) {
    // Removing first keeps a view from being listed twice when it is marked again.
    std::erase(filling_, view);
    if (fills) filling_.push_back(view);
}

bool StackView::fillsAcross(const View* view) const {
    // Each stretching alignment counts in one direction: `width` stretches in a column and
    // `height` in a row, while the other pairing falls through to the views marked one by one.
    if (alignment_ == (orientation_ == Axis::vertical ? StackAlignment::width : StackAlignment::height))
        return true;
    return std::find(filling_.begin(), filling_.end(), view) != filling_.end();
}

std::vector<View*> StackView::shown() const {
    std::vector<View*> out;
    for (const auto& v : arranged_)
        if (!v->isHidden()) out.push_back(v.get());
    return out;
}

Size StackView::fittingSize() const {
    auto views = shown();
    Size out;
    for (std::size_t i = 0; i < views.size(); ++i) {
        Size s = views[i]->fittingSize();
        if (orientation_ == Axis::horizontal) {
            // Spacing goes between views, not before the first: three views 50 wide with spacing 8
            // need 166.
            out.width += s.width + (i ? spacing_ : 0);
            out.height = std::max(out.height, s.height);
        } else {
            out.height += s.height + (i ? spacing_ : 0);
            out.width = std::max(out.width, s.width);
        }
    }
    out.width += insets_.left + insets_.right;
    out.height += insets_.top + insets_.bottom;
    // A fixed size replaces the measured one outright, insets included.
    if (auto w = fixedWidth()) out.width = *w;
    if (auto h = fixedHeight()) out.height = *h;
    return out;
}

double StackView::heightForWidth(double width) const {
    if (auto h = fixedHeight()) return *h;
    auto views = shown();
    double out = insets_.top + insets_.bottom;
    width = std::max(0.0, width - insets_.left - insets_.right);
    if (orientation_ == Axis::vertical) {
        for (std::size_t i = 0; i < views.size(); ++i) {
            // The same width that layout() will give the view, so that wrapping text is measured
            // with the lines it will really have.
            const double w = fillsAcross(views[i]) ? width : std::min(width, views[i]->fittingSize().width);
            out += views[i]->heightForWidth(w) + (i ? spacing_ : 0);
        }
        return out;
    }
    double tallest = 0;
    for (const auto* v : views) tallest = std::max(tallest, v->heightForWidth(v->fittingSize().width));
    return out + tallest;
}

void StackView::layout() {
    auto views = shown();
    if (views.empty()) return;
    Rect b = bounds();
    // The room inside the insets; frames are offset by the left and bottom ones.
    double dx = insets_.left, dy = insets_.bottom;
    b.width = std::max(0.0, b.width - insets_.left - insets_.right);
    b.height = std::max(0.0, b.height - insets_.top - insets_.bottom);
    if (orientation_ == Axis::horizontal) {
        std::vector<double> widths;
        double total = 0;
        for (std::size_t i = 0; i < views.size(); ++i) {
            widths.push_back(views[i]->fittingSize().width);
            total += widths.back() + (i ? spacing_ : 0);
        }
        // Extra room goes to the loosest view; too little room is taken from the least resistant.
        // A view pinned to its width keeps it while another can give.
        double extra = b.width - total;
        // The search settles on one view. An unpinned view beats a pinned one whatever their
        // priorities; between two alike the lower priority wins, and a tie stays with the earlier
        // view.
        std::size_t pick = 0;
        for (std::size_t i = 1; i < views.size(); ++i) {
            bool pinned = views[i]->fixedWidth().has_value(),
                 pickPinned = views[pick]->fixedWidth().has_value();
            if (pinned != pickPinned) {
                if (pickPinned) pick = i;
                continue;
            }
            bool better = extra >= 0 ? views[i]->contentHuggingPriority(Axis::horizontal) <
                                           views[pick]->contentHuggingPriority(Axis::horizontal)
                                     : views[i]->compressionResistancePriority(Axis::horizontal) <
                                           views[pick]->compressionResistancePriority(Axis::horizontal);
            if (better) pick = i;
        }
        // Three views 50 wide with spacing 8 in a room of 200 leave 34 over, so the picked one
        // becomes 84. A shortage greater than its width stops at zero, and the others keep theirs.
        widths[pick] = std::max(0.0, widths[pick] + extra);
        double x = 0;
        for (std::size_t i = 0; i < views.size(); ++i) {
            // Heights are asked for after the widths are settled, since a view made narrower may
            // need to be taller.
            double h =
                fillsAcross(views[i]) ? b.height : std::min(b.height, views[i]->heightForWidth(widths[i]));
            double y = alignment_ == StackAlignment::top      ? b.height - h
                       : alignment_ == StackAlignment::bottom ? 0
                                                              : (b.height - h) / 2;
            views[i]->setFrame({dx + x, dy + y, widths[i], h});
            x += widths[i] + spacing_;
        }
        return;
    }
    // Columns run from the top down (y grows upwards).
    double top = b.height;
    for (auto* v : views) {
        // A view wider than the column (wrapping text) gets the column's width.
        double w = fillsAcross(v) ? b.width : std::min(b.width, v->fittingSize().width);
        double h = v->heightForWidth(w);
        double x = alignment_ == StackAlignment::trailing ? b.width - w
                   : alignment_ == StackAlignment::center ? (b.width - w) / 2
                                                          : 0;
        // In a column 100 high with spacing 8, a view 20 high sits at y 80 and the top moves to
        // 72, so a next one 30 high sits at 42; the bottom inset is added to each.
        v->setFrame({dx + x, dy + top - h, w, h});
        top -= h + spacing_;
    }
}

} // namespace platform::ui
