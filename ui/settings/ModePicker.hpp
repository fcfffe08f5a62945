#pragma once
// The settings window's title-bar switch between its two layouts, drawn with layers: a rounded
// track, a thumb under the selected title, one text layer per title and a blurred halo that keeps
// it legible over whatever the title bar shows. It only reports the index the user picked
// (onSelect); the window controller decides what it means. Setting `selected` from code tells
// nothing. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Font.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {
class GradientLayer;
class Layer;
class TextLayer;
} // namespace platform::ui

namespace quorvel {

class ModePicker : public platform::ui::View {
  public:
    static constexpr double padX = 12;
    static constexpr double barH = 19;
    // Kept for the window controller, which sizes the title bar's container by it.
    static constexpr double height = barH;

    explicit ModePicker(const std::vector<std::string>& titles);

    std::function<void(int index)> onSelect;
    int selected() const { return selected_; }
    // Another index restyles with animation; onSelect is not called.
    void setSelected(int index);
    // Only a list of the same length that differs: relabels and resizes (origin kept), no animation.
    void setTitles(const std::vector<std::string>& titles);
    const std::vector<std::string>& titles() const { return titles_; }
    // The segment under the pointer; none.
    std::optional<int> hover() const { return hover_; }

    // Segment i: the title's width rounded up plus padX on each side, the full height.
    platform::ui::Rect segmentRect(int index) const;
    // The first segment holding a point of the view; none.
    std::optional<int> indexAt(platform::ui::Point point) const;

    const std::shared_ptr<platform::ui::Layer>& halo() const { return halo_; }
    const std::shared_ptr<platform::ui::Layer>& track() const { return track_; }
    const std::shared_ptr<platform::ui::Layer>& thumb() const { return thumb_; }
    const std::vector<std::shared_ptr<platform::ui::TextLayer>>& labels() const { return labels_; }

    platform::ui::Size intrinsicContentSize() const override;
    platform::ui::Size fittingSize() const override { return intrinsicContentSize(); }
    void layout() override;
    void viewDidAppear() override;
    void viewDidChangeEffectiveAppearance() override;

    bool mouseDownCanMoveWindow() const override { return false; }
    void mouseDown(const platform::ui::MouseEvent& event) override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::MouseEvent& event) override;
    void mouseMoved(const platform::ui::MouseEvent& event) override;
    void mouseExited(const platform::ui::MouseEvent& event) override;
    void resetCursorRects() override;

    // The keyboard and assistive technology: arrows step the selection, a segment can be pressed.
    bool canBecomeKeyView() const override { return !isHidden(); }
    bool accessibilityPerformIncrement() override;
    bool accessibilityPerformDecrement() override;
    std::vector<std::string> accessibilitySegmentTitles() const override { return titles_; }
    bool accessibilityPerformPressSegment(int index) override;
    std::optional<platform::ui::OutlineItem> outlineItem() const override;

  private:
    void restyle(bool animated);
    // A user's pick: another segment is selected, restyled with animation and reported.
    void pick(int index);
    void hoverAt(const platform::ui::MouseEvent& event);
    double totalWidth() const;

    std::vector<std::string> titles_;
    platform::ui::Font font_;
    std::shared_ptr<platform::ui::Layer> halo_;
    std::shared_ptr<platform::ui::Layer> track_;
    std::shared_ptr<platform::ui::Layer> thumb_;
    std::vector<std::shared_ptr<platform::ui::TextLayer>> labels_;
    int selected_ = 0;
    std::optional<int> hover_;
    // The developer switch holds the hover still for pictures of it.
    bool hoverPinned_ = false;
};

} // namespace quorvel
