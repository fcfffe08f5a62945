/*
 * Draws a row of titled segments from layers and turns clicks, accessibility steps and presses
 * into one selected index. The drawing goes through restyle, which reads the bounds, titles,
 * selection and hover again and sets the layers to match, so the event methods change the state
 * and then call it. Positions come from segmentRect, which drawing, sizing and hit testing share.
 * User actions end in pick, which calls onSelect; setSelected changes the same state without that
 * call.
 */
#include "ui/settings/ModePicker.hpp"

#include <cmath>
#include <cstdlib>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/Layer.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr double modePickerAnimation = 0.22;
constexpr double modePickerHaloGrow = 7;

} // namespace

// Labels are made here, one per title, and no later method adds or removes one, so labels_ and
// titles_ keep the same length. The order of adding stacks the layers: halo, then track with the
// thumb inside it, then the labels. The frame is set before the tracking area and the first
// restyle, as both read bounds().
ModePicker::ModePicker(const std::vector<std::string>& titles)
    : titles_(titles), font_(ui::Font::system(12, ui::FontWeight::medium)),
      halo_(std::make_shared<ui::Layer>()), track_(std::make_shared<ui::Layer>()),
      thumb_(std::make_shared<ui::Layer>()) {
    setWantsLayer(true);
    addSublayer(halo_);
    addSublayer(track_);
    track_->addSublayer(thumb_);
    for (const auto& title : titles_) {
        auto label = std::make_shared<ui::TextLayer>();
        label->setString(title);
        label->setFont(font_);
        label->setFontSize(font_.pointSize);
        label->setAlignmentMode(ui::TextLayerAlignment::center);
        label->setTruncates(false);
        labels_.push_back(label);
        addSublayer(label);
    }
    setIdentifier("mode");
    if (const auto pinned = platform::foundation::ProcessInfo::environment("QUORVEL_MODEHOVER");
        pinned && !pinned->empty()) {
        // atoi gives 0 for text without a leading number, so that hovers segment 0; 9 with two
        // titles matches no segment.
        hover_ = std::atoi(pinned->c_str());
        hoverPinned_ = true;
    }
    setFrame({0, 0, totalWidth(), barH});
    updateTrackingAreas();
    restyle(false);
}

double ModePicker::totalWidth() const {
    double width = 0;
    for (std::size_t i = 0; i < titles_.size(); ++i) width += segmentRect(static_cast<int>(i)).width;
    return width;
}

// Walks the titles from the left and adds up their widths. Text widths of 38.2 and 20.5 give
// segments of 39 + 24 = 63 and 21 + 24 = 45, so segment 1 starts at x 63 and totalWidth is 108. An
// index outside the titles gets a rectangle of no width at the right end, here x 108.
ui::Rect ModePicker::segmentRect(int index) const {
    double x = 0;
    for (int i = 0; i < static_cast<int>(titles_.size()); ++i) {
        const double width =
            std::ceil(ui::TextMetrics::width(titles_[static_cast<std::size_t>(i)], font_)) + 2 * padX;
        if (i == index) return {x, 0, width, barH};
        x += width;
    }
    return {x, 0, 0, barH};
}

std::optional<int> ModePicker::indexAt(ui::Point point) const {
    for (int i = 0; i < static_cast<int>(titles_.size()); ++i)
        if (segmentRect(i).contains(point)) return i;
    return std::nullopt;
}

void ModePicker::setSelected(int index) {
    if (index == selected_) return;
    selected_ = index;
    restyle(true);
}

void ModePicker::setTitles(const std::vector<std::string>& titles) {
    // The number of labels is fixed, so a list of another length is ignored as a whole.
    if (titles.size() != titles_.size() || titles == titles_) return;
    titles_ = titles;
    for (std::size_t i = 0; i < titles_.size(); ++i) labels_[i]->setString(titles_[i]);
    const ui::Rect f = frame();
    setFrame({f.x, f.y, totalWidth(), barH});
    restyle(false);
}

ui::Size ModePicker::intrinsicContentSize() const { return {totalWidth(), barH}; }

void ModePicker::layout() { restyle(false); }

void ModePicker::viewDidAppear() {
    // In a window the labels take its backing scale.
    restyle(false);
}

void ModePicker::viewDidChangeEffectiveAppearance() { restyle(false); }

void ModePicker::restyle(bool animated) {
    // The optional lives to the end of the function, so the layer changes below fall within one
    // transaction, animated or not.
    std::optional<ui::Transaction> transaction;
    if (animated)
        transaction.emplace(modePickerAnimation, ui::TimingFunction::easeOut);
    else
        transaction.emplace(true);

    const ui::Rect b = bounds();
    const ui::Color background = resolvedColor(ui::Color::windowBackground());
    const ui::Color label = resolvedColor(ui::Color::label());

    // The halo dims and blurs what lies behind the control, fading out toward its edge.
    const ui::Rect haloFrame{b.x - modePickerHaloGrow, b.y - modePickerHaloGrow,
                             b.width + 2 * modePickerHaloGrow, b.height + 2 * modePickerHaloGrow};
    halo_->setFrame(haloFrame);
    halo_->setCornerRadius(haloFrame.height / 2);
    halo_->setMasksToBounds(true);
    // The filter is set once and then kept, and so is the mask below; later calls only adjust the
    // mask's frame and gradient.
    if (halo_->backgroundFilters().empty()) halo_->setBackgroundFilters({{ui::LayerFilter::gaussianBlur, 5}});
    halo_->setBackgroundColor(background.withAlpha(0.45));
    auto fade = std::dynamic_pointer_cast<ui::GradientLayer>(halo_->mask());
    if (!fade) {
        fade = std::make_shared<ui::GradientLayer>();
        halo_->setMask(fade);
    }
    fade->setFrame({0, 0, haloFrame.width, haloFrame.height});
    const ui::Color black = ui::Color::black();
    // The stops share black and differ in alpha: full at the start, 0.9 at 0.55, 0.45 at 0.8 and
    // clear at the end.
    fade->setColors({black, black.withAlpha(0.9), black.withAlpha(0.45), ui::Color::clear()});
    fade->setLocations({0, 0.55, 0.8, 1});
    fade->setStartPoint({0.5, 0.5});
    fade->setEndPoint({1, 1});

    // The track is mixed from the background toward the label colour, and the thumb from the
    // track, so the same fractions serve a light and a dark appearance. The base colours are
    // resolved on each call, which is why an appearance change must restyle.
    const ui::Color trackColor = background.blended(0.07, label);
    const ui::Color thumbColor = trackColor.blended(0.13, label);
    track_->setFrame(b);
    track_->setCornerRadius(b.height / 2);
    track_->setBackgroundColor(trackColor);
    const ui::Rect chosen = segmentRect(selected_);
    thumb_->setFrame({chosen.x, 0, chosen.width, barH});
    thumb_->setCornerRadius(b.height / 2);
    thumb_->setBackgroundColor(thumbColor);

    const auto* win = window();
    const double scale = win ? win->backingScaleFactor() : 2;
    const double lineHeight = std::ceil(font_.lineHeight());
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const int index = static_cast<int>(i);
        const ui::Rect segment = segmentRect(index);
        auto& text = *labels_[i];
        text.setContentsScale(scale);
        // A line height of 15 puts the text at (19 - 15) / 2 = 2; a height of 16 gives 1.5,
        // rounded to 2, so the text stays on whole points.
        text.setFrame({segment.x, std::round((barH - lineHeight) / 2), segment.width, lineHeight});
        // Selection is tested first, so hovering the selected segment leaves its colour alone. An
        // empty hover_ equals no index.
        ui::Color color = index == selected_ ? thumbColor.blended(0.85, label)
                          : hover_ == index  ? trackColor.blended(0.55, label)
                                             : trackColor.blended(0.35, label);
        text.setForegroundColor(color);
    }
    setNeedsDisplay(true);
}

void ModePicker::pick(int index) {
    // The selected segment is refused too, so onSelect runs only on a real change.
    if (index == selected_ || index < 0 || index >= static_cast<int>(titles_.size())) return;
    // Set before onSelect runs, so a callback that answers with setSelected(index) finds nothing
    // to change and starts no second restyle.
    selected_ = index;
    restyle(true);
    if (onSelect) onSelect(index);
}

void ModePicker::mouseDown(const ui::MouseEvent& event) {
    QV_ASSERT_MAIN();
    if (const auto index = indexAt(convertFromWindow(event.locationInWindow))) pick(*index);
}

void ModePicker::updateTrackingAreas() {
    // The loop runs over a list of its own, since removing an area changes the view's.
    for (auto areas = trackingAreas(); const auto& area : areas) removeTrackingArea(area);
    addTrackingArea(std::make_shared<ui::TrackingArea>(
        bounds(), ui::TrackingOptions::mouseEnteredAndExited | ui::TrackingOptions::mouseMoved |
                      ui::TrackingOptions::activeInKeyWindow | ui::TrackingOptions::inVisibleRect));
}

void ModePicker::hoverAt(const ui::MouseEvent& event) {
    if (hoverPinned_) return;
    const auto now = indexAt(convertFromWindow(event.locationInWindow));
    // Moves within one segment end here, so the colour animation is not started again on each
    // event.
    if (now == hover_) return;
    hover_ = now;
    restyle(true);
}

void ModePicker::mouseEntered(const ui::MouseEvent& event) { hoverAt(event); }

void ModePicker::mouseMoved(const ui::MouseEvent& event) { hoverAt(event); }

void ModePicker::mouseExited(const ui::MouseEvent&) {
    if (hoverPinned_ || !hover_) return;
    hover_.reset();
    restyle(true);
}

void ModePicker::resetCursorRects() { addCursorRect(bounds(), ui::Cursor::pointingHand); }

bool ModePicker::accessibilityPerformIncrement() {
    // With two titles and segment 1 selected, 1 + 1 >= 2 refuses the step; the selection does not
    // wrap around.
    if (selected_ + 1 >= static_cast<int>(titles_.size())) return false;
    pick(selected_ + 1);
    return true;
}

bool ModePicker::accessibilityPerformDecrement() {
    if (selected_ <= 0) return false;
    pick(selected_ - 1);
    return true;
}

bool ModePicker::accessibilityPerformPressSegment(int index) {
    if (index < 0 || index >= static_cast<int>(titles_.size())) return false;
    // As a click: the selected segment takes it and nothing happens.
    pick(index);
    return true;
}

std::optional<ui::OutlineItem> ModePicker::outlineItem() const {
    ui::OutlineItem item;
    item.kind = ui::OutlineRole::segmented;
    item.title = accessibilityLabel();
    // setSelected takes any index, so the range is checked before titles_ is read; outside it the
    // item has no value.
    if (selected_ >= 0 && selected_ < static_cast<int>(titles_.size()))
        item.value = titles_[static_cast<std::size_t>(selected_)];
    item.identifier = identifier();
    return item;
}

} // namespace quorvel
