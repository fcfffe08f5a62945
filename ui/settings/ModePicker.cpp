#include "ui/settings/ModePicker.hpp"

#include <cmath>

#include "platform/ui/SegmentedControl.hpp"

namespace quorvel {

namespace ui = platform::ui;

ModePicker::ModePicker(const std::vector<std::string>& titles)
    : titles_(titles), control_(ui::SegmentedControl::withLabels(titles)) {
    control_->setSelectedSegment(0);
    control_->setControlSize(ui::ControlSize::small);
    control_->setIdentifier("mode");
    control_->setAction([this](ui::SegmentedControl& segmented) {
        // Only a pick of another segment counts.
        const int picked = segmented.selectedSegment();
        if (picked == lastPicked_) return;
        lastPicked_ = picked;
        if (onSelect) onSelect(picked);
    });
    addSubview(control_);
    const ui::Size size = intrinsicContentSize();
    setFrame({0, 0, size.width, size.height});
    setOutlineRole(ui::OutlineRole::group);
}

int ModePicker::selected() const { return control_->selectedSegment(); }

void ModePicker::setSelected(int index) {
    control_->setSelectedSegment(index);
    lastPicked_ = control_->selectedSegment();
}

void ModePicker::setTitles(const std::vector<std::string>& titles) {
    if (titles.size() != titles_.size() || titles == titles_) return;
    titles_ = titles;
    for (std::size_t i = 0; i < titles.size(); ++i) control_->setLabel(titles[i], static_cast<int>(i));
    const ui::Rect f = frame();
    setFrame({f.x, f.y, intrinsicContentSize().width, height});
}

ui::Size ModePicker::intrinsicContentSize() const {
    double width = 0;
    for (int i = 0; i < control_->segmentCount(); ++i) width += control_->fittingWidth(i);
    return {std::ceil(width), height};
}

void ModePicker::layout() { control_->setFrame(bounds()); }

} // namespace quorvel
