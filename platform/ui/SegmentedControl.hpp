#pragma once
// A segmented control (the system's NSSegmentedControl): segments with a label or an image, a tool
// tip, an enabled flag, a tag and a width of their own (0: as wide as the content); select-one,
// select-any or momentary tracking; the segments as wide as their content, all as wide as the widest
// (fill equally) or given fixed widths. The action is sent when the user picks a segment. Headless:
// a click at a point picks the segment under it, `userSelectSegment` picks one by index (a
// scenario's `click "LABEL"`), and the arrow keys on the focused control pick the next enabled one.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.hpp"
#include "platform/ui/Image.hpp"

namespace platform::ui {

// The system's tracking modes and distributions, with their raw values.
enum class SegmentTracking : int { selectOne = 0, selectAny = 1, momentary = 2 };
enum class SegmentDistribution : int { fit = 0, fill = 1, fillEqually = 2, fillProportionally = 3 };

struct Segment {
    std::string label;
    std::shared_ptr<const Image> image;
    std::string toolTip;
    bool enabled = true;
    // A fixed width; 0: as wide as the label or image and the padding.
    double width = 0;
    int tag = 0;
    bool selected = false;
};

class SegmentedControl : public Control {
  public:
    using Action = std::function<void(SegmentedControl&)>;

    // The system's heights by control size (regular, small, mini, large) and the room on each side
    // of a segment's label or image.
    static constexpr double heights[] = {22, 19, 16, 26};
    static constexpr double segmentPadding = 10;

    SegmentedControl() = default;
    explicit SegmentedControl(const std::vector<std::string>& labels,
                              SegmentTracking tracking = SegmentTracking::selectOne, Action action = {});
    static std::shared_ptr<SegmentedControl> withLabels(const std::vector<std::string>& labels,
                                                        SegmentTracking tracking = SegmentTracking::selectOne,
                                                        Action action = {});
    // One image segment per image, each with an empty label.
    static std::shared_ptr<SegmentedControl>
    withImages(const std::vector<std::shared_ptr<const Image>>& images,
               SegmentTracking tracking = SegmentTracking::selectOne, Action action = {});

    int segmentCount() const { return static_cast<int>(segments_.size()); }
    // Adds empty segments or drops the last ones.
    void setSegmentCount(int count);
    const std::vector<Segment>& segments() const { return segments_; }
    // None outside the list.
    const Segment* segment(int index) const;

    // Each setter ignores an index outside the list.
    std::string label(int segment) const;
    void setLabel(std::string label, int segment);
    std::shared_ptr<const Image> image(int segment) const;
    void setImage(std::shared_ptr<const Image> image, int segment);
    std::string toolTip(int segment) const;
    void setToolTip(std::string toolTip, int segment);
    bool isEnabled(int segment) const;
    void setEnabled(bool enabled, int segment);
    using Control::isEnabled;
    using Control::setEnabled;
    // The fixed width; 0 when the segment is as wide as its content.
    double width(int segment) const;
    void setWidth(double width, int segment);
    int tag(int segment) const;
    void setTag(int tag, int segment);
    using Control::setTag;
    using Control::tag;

    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return static_cast<bool>(action_); }

    SegmentTracking trackingMode() const { return tracking_; }
    void setTrackingMode(SegmentTracking mode) { tracking_ = mode; }
    SegmentDistribution segmentDistribution() const { return distribution_; }
    void setSegmentDistribution(SegmentDistribution distribution) { distribution_ = distribution; }
    Font font() const { return font_; }
    void setFont(Font font) { font_ = font; }

    // The selected segment (select-one: the one; select-any: the lowest); -1 when none is.
    int selectedSegment() const;
    // From code, telling nothing: select-one selects only it (-1 none); an index outside the list
    // changes nothing.
    void setSelectedSegment(int segment);
    bool isSelected(int segment) const;
    void setSelected(bool selected, int segment);

    // The user picks a segment: when the control and the segment are enabled, select-one selects
    // it, select-any turns it over, momentary selects it while the action runs; then the action
    // runs with the event. Answers whether it was picked.
    bool userSelectSegment(int segment, std::optional<EventType> event = EventType::leftMouseUp);
    // The first segment with the label; -1 when none has it.
    int indexOfSegment(const std::string& label) const;
    // The segment under a point of the view's bounds; -1 between or outside them.
    int segmentAt(Point local) const;
    // A segment's rectangle in the bounds.
    Rect segmentRect(int segment) const;
    // A segment's width at the fitting size: its fixed width, else its content and padding (as
    // wide as the widest unfixed segment when the distribution fills equally).
    double fittingWidth(int segment) const;

    void mouseDown(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;
    // The next or previous enabled segment is picked as with a key-down; false at either end.
    bool accessibilityPerformIncrement() override;
    bool accessibilityPerformDecrement() override;

    Size intrinsicContentSize() const override;
    std::optional<OutlineItem> outlineItem() const override;

  protected:
    void drawContent(Canvas& canvas) const override;

  private:
    Segment* at(int index);
    double contentWidth(const Segment& s) const;
    bool step(int direction);

    std::vector<Segment> segments_;
    SegmentTracking tracking_ = SegmentTracking::selectOne;
    SegmentDistribution distribution_ = SegmentDistribution::fit;
    Font font_ = Font::system(Font::systemFontSize);
    int pressed_ = -1;
    Action action_;
};

} // namespace platform::ui
