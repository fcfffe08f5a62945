/*
 * Keeps a row of segments, turns clicks and steps into picks, and lays the row out and draws it.
 * Clicks (mouseDown, then mouseUp) and accessibility steps meet in userSelectSegment(), which
 * changes the selection by tracking mode and sends the action; the plain setters change the same
 * segments_ without sending it. Widths build up from contentWidth() through fittingWidth() to
 * segmentRect(), which both segmentAt() and drawContent() use, so what is drawn and what is
 * clicked agree sideways.
 */
#include "platform/ui/SegmentedControl.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

SegmentedControl::SegmentedControl(const std::vector<std::string>& labels, SegmentTracking tracking,
                                   Action action)
    : tracking_(tracking), action_(std::move(action)) {
    for (const auto& l : labels) segments_.push_back(Segment{l, nullptr, {}, true, 0, 0, false});
}

std::shared_ptr<SegmentedControl> SegmentedControl::withLabels(const std::vector<std::string>& labels,
                                                               SegmentTracking tracking, Action action) {
    return std::make_shared<SegmentedControl>(labels, tracking, std::move(action));
}

std::shared_ptr<SegmentedControl>
SegmentedControl::withImages(const std::vector<std::shared_ptr<const Image>>& images,
                             SegmentTracking tracking, Action action) {
    auto control =
        std::make_shared<SegmentedControl>(std::vector<std::string>{}, tracking, std::move(action));
    // The control is built without labels and filled here; a static member may reach the private
    // list.
    for (const auto& image : images) control->segments_.push_back(Segment{{}, image, {}, true, 0, 0, false});
    return control;
}

void SegmentedControl::setSegmentCount(int count) {
    // A negative count empties the list. Resizing can move the segments, so a pointer from
    // segment() or at() must not be kept across it.
    segments_.resize(static_cast<std::size_t>(std::max(0, count)));
}

const Segment* SegmentedControl::segment(int index) const {
    if (index < 0 || index >= segmentCount()) return nullptr;
    return &segments_[static_cast<std::size_t>(index)];
}

Segment* SegmentedControl::at(int index) {
    if (index < 0 || index >= segmentCount()) return nullptr;
    return &segments_[static_cast<std::size_t>(index)];
}

std::string SegmentedControl::label(int segment) const {
    // The parameter hides the method of the same name, hence this->. The getters below follow the
    // same pattern and answer an empty, null, zero or false value for an index outside the list.
    const Segment* s = this->segment(segment);
    return s ? s->label : std::string();
}
void SegmentedControl::setLabel(std::string label, int segment) {
    if (Segment* s = at(segment)) s->label = std::move(label);
}
std::shared_ptr<const Image> SegmentedControl::image(int segment) const {
    const Segment* s = this->segment(segment);
    return s ? s->image : nullptr;
}
void SegmentedControl::setImage(std::shared_ptr<const Image> image, int segment) {
    if (Segment* s = at(segment)) s->image = std::move(image);
}
std::string SegmentedControl::toolTip(int segment) const {
    const Segment* s = this->segment(segment);
    return s ? s->toolTip : std::string();
}
void SegmentedControl::setToolTip(std::string toolTip, int segment) {
    if (Segment* s = at(segment)) s->toolTip = std::move(toolTip);
}
bool SegmentedControl::isEnabled(int segment) const {
    const Segment* s = this->segment(segment);
    return s && s->enabled;
}
void SegmentedControl::setEnabled(bool enabled, int segment) {
    // Only the flag changes: a selected segment stays selected when it is disabled, and code can
    // still select it; the flag stops picks by the user.
    if (Segment* s = at(segment)) s->enabled = enabled;
}
double SegmentedControl::width(int segment) const {
    const Segment* s = this->segment(segment);
    return s ? s->width : 0;
}
void SegmentedControl::setWidth(double width, int segment) {
    // A negative width becomes 0, which means no fixed width.
    if (Segment* s = at(segment)) s->width = std::max(0.0, width);
}
int SegmentedControl::tag(int segment) const {
    const Segment* s = this->segment(segment);
    return s ? s->tag : 0;
}
void SegmentedControl::setTag(int tag, int segment) {
    if (Segment* s = at(segment)) s->tag = tag;
}
bool SegmentedControl::isSelected(int segment) const {
    const Segment* s = this->segment(segment);
    return s && s->selected;
}

int SegmentedControl::selectedSegment() const {
    for (int i = 0; i < segmentCount(); ++i)
        if (segments_[static_cast<std::size_t>(i)].selected) return i;
    return -1;
}

void SegmentedControl::setSelectedSegment(int segment) {
    // -1 is let through on purpose: it equals no index, so the loop below clears every segment.
    // The loop pays no heed to the tracking mode, so in select-any too this leaves at most one
    // selected.
    if (segment != -1 && (segment < 0 || segment >= segmentCount())) return;
    for (int i = 0; i < segmentCount(); ++i) segments_[static_cast<std::size_t>(i)].selected = i == segment;
}

void SegmentedControl::setSelected(bool selected, int segment) {
    if (segment < 0 || segment >= segmentCount()) return;
    // Outside select-any, selecting one segment has to clear the others. Deselecting falls through
    // and clears just this one, so select-one can end with none selected.
    if (selected && tracking_ != SegmentTracking::selectAny) {
        setSelectedSegment(segment);
        return;
    }
    segments_[static_cast<std::size_t>(segment)].selected = selected;
}

bool SegmentedControl::userSelectSegment(int segment, std::optional<EventType> event) {
    const Segment* s = this->segment(segment);
    if (!Control::isEnabled() || !s || !s->enabled) return false;
    auto index = static_cast<std::size_t>(segment);
    switch (tracking_) {
    case SegmentTracking::selectOne:
    // Picking the segment that is already selected isn't filtered out: the selection stays as it
    // is and the action is sent again.
    case SegmentTracking::momentary: setSelectedSegment(segment); break;
    case SegmentTracking::selectAny: segments_[index].selected = !segments_[index].selected; break;
    }
    auto alive = aliveToken();
    if (action_) {
        auto action = action_; // the action may replace itself
        sendAction(event, [&] { action(*this); });
    }
    if (tracking_ == SegmentTracking::momentary && !alive.expired() && index < segments_.size())
        segments_[index].selected = false;
    return true;
}

int SegmentedControl::indexOfSegment(const std::string& label) const {
    // The match is exact, and the first of several equal labels wins. An empty label finds the
    // first segment without one, such as an image segment.
    for (int i = 0; i < segmentCount(); ++i)
        if (segments_[static_cast<std::size_t>(i)].label == label) return i;
    return -1;
}

double SegmentedControl::contentWidth(const Segment& s) const {
    double w = 0;
    if (s.image) w = s.image->size().width;
    // The 4 point gap counts only between an image and a label. An image 16 wide with a label of
    // 30.2 gives 16 + 4 + 30.2 + 20 = 70.2, rounded up to 71; an empty segment is 20 wide.
    if (!s.label.empty()) w += (w > 0 ? 4 : 0) + TextMetrics::width(s.label, font_);
    return std::ceil(w + 2 * segmentPadding);
}

double SegmentedControl::fittingWidth(int segment) const {
    const Segment* s = this->segment(segment);
    if (!s) return 0;
    if (s->width > 0) return s->width;
    if (distribution_ != SegmentDistribution::fillEqually) return contentWidth(*s);
    // Fixed widths neither count toward the widest nor change with it: one segment fixed at 50 and
    // two with contents of 40 and 60 come out at 50, 60 and 60.
    double widest = 0;
    for (const auto& other : segments_)
        if (other.width <= 0) widest = std::max(widest, contentWidth(other));
    return widest;
}

Size SegmentedControl::intrinsicContentSize() const {
    double w = 0;
    for (int i = 0; i < segmentCount(); ++i) w += fittingWidth(i);
    return {w, heights[static_cast<std::size_t>(controlSize())]};
}

Rect SegmentedControl::segmentRect(int segment) const {
    if (segment < 0 || segment >= segmentCount()) return {};
    Rect b = bounds();
    std::vector<double> widths;
    double total = 0;
    int flexible = 0;
    for (int i = 0; i < segmentCount(); ++i) {
        // All widths are worked out on each call, since the share of one segment depends on the
        // others. Nothing is cached, so a changed label, font or width shows at the next call.
        widths.push_back(fittingWidth(i));
        total += widths.back();
        if (segments_[static_cast<std::size_t>(i)].width <= 0) ++flexible;
    }
    // Room beyond the fitting width goes to the segments without a fixed width, in equal shares
    // (a fitting distribution leaves it free at the trailing end); too little room shrinks them all.
    double extra = b.width - total;
    // Fitting widths of 40 and 60 in a bounds width of 50 are halved to 20 and 30, fixed widths
    // included. In a width of 200 the spare 100 is split in two, giving 90 and 110; the check on
    // flexible avoids a division by zero when all widths are fixed.
    if (extra < 0 && total > 0) {
        for (auto& w : widths) w *= b.width / total;
    } else if (extra > 0 && flexible > 0 && distribution_ != SegmentDistribution::fit) {
        for (int i = 0; i < segmentCount(); ++i)
            if (segments_[static_cast<std::size_t>(i)].width <= 0)
                widths[static_cast<std::size_t>(i)] += extra / flexible;
    }
    double x = 0;
    for (int i = 0; i < segment; ++i) x += widths[static_cast<std::size_t>(i)];
    return {x, 0, widths[static_cast<std::size_t>(segment)], b.height};
}

int SegmentedControl::segmentAt(Point local) const {
    // The first segment that contains the point wins. With a fitting distribution a point in the
    // free room at the trailing end finds none.
    for (int i = 0; i < segmentCount(); ++i)
        if (segmentRect(i).contains(local)) return i;
    return -1;
}

void SegmentedControl::mouseDown(const MouseEvent& event) {
    // A press on a disabled segment is remembered as well; userSelectSegment() turns it down on
    // release.
    pressed_ = Control::isEnabled() ? segmentAt(convertFromWindow(event.locationInWindow)) : -1;
}

void SegmentedControl::mouseUp(const MouseEvent& event) {
    int pressed = pressed_;
    // Cleared before anything else, so a release is used once and no press is left over while the
    // action runs. Letting go over another segment, or outside them, picks nothing.
    pressed_ = -1;
    if (pressed < 0 || segmentAt(convertFromWindow(event.locationInWindow)) != pressed) return;
    userSelectSegment(pressed, EventType::leftMouseUp);
}

bool SegmentedControl::step(int direction) {
    if (!Control::isEnabled()) return false;
    int from = selectedSegment();
    // With nothing selected the search starts just outside the list, so a step forward tries the
    // first segment and a step back the last.
    if (from < 0) from = direction > 0 ? -1 : segmentCount();
    // Disabled segments are passed over without wrapping round: from 1 with 2 disabled, a step
    // forward picks 3.
    for (int i = from + direction; i >= 0 && i < segmentCount(); i += direction)
        if (segments_[static_cast<std::size_t>(i)].enabled) return userSelectSegment(i, EventType::keyDown);
    return false;
}

bool SegmentedControl::accessibilityPerformIncrement() { return step(1); }
bool SegmentedControl::accessibilityPerformDecrement() { return step(-1); }

std::optional<OutlineItem> SegmentedControl::outlineItem() const {
    OutlineItem item;
    item.kind = OutlineRole::segmented;
    item.title = accessibilityLabel();
    std::string value;
    for (const auto& s : segments_) {
        // The selected segments are named in list order, such as "Bold, Italic" for two in
        // select-any. The value stays unset when there is no text to show.
        if (!s.selected) continue;
        if (!value.empty()) value += ", ";
        std::string name = s.label.empty() && s.image ? s.image->accessibilityDescription() : s.label;
        // An image segment without a description is named by its tool tip, as a person hovering sees.
        if (name.empty()) name = s.toolTip;
        value += name;
    }
    if (!value.empty()) item.value = value;
    item.disabled = !Control::isEnabled();
    item.identifier = identifier();
    return item;
}

void SegmentedControl::drawContent(Canvas& canvas) const {
    Rect b = bounds();
    if (b.width <= 0 || b.height <= 0 || segments_.empty()) return;
    bool dark = effectiveAppearanceIsDark();
    canvas.save();
    if (!Control::isEnabled()) canvas.setAlpha(ControlLook::disabledAlpha);
    // The well keeps the control size's height and is centred in taller bounds, while
    // segmentRect() spans the full height, so clicks above and below the well still count.
    double h = std::min(b.height, heights[static_cast<std::size_t>(controlSize())]);
    double y = (b.height - h) / 2;
    double radius = std::min(ControlLook::segmentedCornerRadius, h / 2);
    Rect well{0, y, b.width, h};
    canvas.setFillColor(ControlLook::segmentedWell(dark));
    canvas.fill(Path::roundedRect(well, radius, radius));
    for (int i = 0; i < segmentCount(); ++i) {
        const Segment& s = segments_[static_cast<std::size_t>(i)];
        Rect r = segmentRect(i);
        // Sideways the rectangle is the one used for clicks; only its height is cut down to the
        // well.
        r.y = y;
        r.height = h;
        if (s.selected) {
            // The pill sits 1.5 inside the segment on each side, and its radius shrinks by as much
            // so that its corners run parallel to the well's.
            Rect pill{r.x + 1.5, r.y + 1.5, std::max(0.0, r.width - 3), std::max(0.0, r.height - 3)};
            double pr = std::max(0.0, radius - 1.5);
            canvas.setFillColor(ControlLook::segmentSelected(dark));
            canvas.fill(Path::roundedRect(pill, pr, pr));
            if (!dark) {
                canvas.setStrokeColor(Color::black().withAlpha(0.12));
                canvas.stroke(Path::roundedRect(pill, pr, pr), {0.5});
            }
        } else if (i > 0 && !segments_[static_cast<std::size_t>(i) - 1].selected) {
            // Each segment draws the divider on its left, and only when neither it nor its left
            // neighbour is selected. With the middle one of three selected there are no dividers.
            canvas.setStrokeColor(Color::separator());
            Path divider;
            divider.moveTo({r.x, r.y + h * 0.25});
            divider.lineTo({r.x, r.maxY() - h * 0.25});
            canvas.stroke(divider, {1});
        }
        // Saved for each segment, so the fainter look of a disabled one ends with it.
        canvas.save();
        if (!s.enabled) canvas.setAlpha(0.35);
        double imageWidth = s.image ? s.image->size().width : 0;
        double textWidth = s.label.empty() ? 0 : TextMetrics::width(s.label, font_);
        double gap = imageWidth > 0 && textWidth > 0 ? 4 : 0;
        // Image, gap and text are centred as one group. When they are wider than the segment, x
        // falls left of it; the text start is then held 4 inside the edge.
        double x = r.x + (r.width - imageWidth - gap - textWidth) / 2;
        if (s.image) {
            Size is = s.image->size();
            Rect ir{x, r.y + (h - is.height) / 2, is.width, is.height};
            if (!s.image->symbolName().empty())
                canvas.drawSymbol(s.image->symbolName(), ir, Color::label());
            else
                s.image->drawTinted(canvas, ir, Color::label());
            x += imageWidth + gap;
        }
        if (textWidth > 0) {
            // Baseline height: with h = 22, a line height of 16 and an ascender of 12 it is 3 + 16
            // - 12 = 7 above the well's bottom.
            double lh = font_.lineHeight();
            std::string text = TextMetrics::truncatedTail(s.label, font_, std::max(0.0, r.width - 2 * 4));
            canvas.drawText(text, font_, Color::label(),
                            {std::max(r.x + 4, x), r.y + (h - lh) / 2 + lh - font_.ascender()});
        }
        canvas.restore();
    }
    canvas.restore();
}

} // namespace platform::ui
