#pragma once
// The settings window's title-bar switch between its two layouts: one segment per title, the first
// selected at first. A click on another segment selects it and tells onSelect; setting `selected`
// from code tells nothing.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.hpp"

namespace platform::ui {
class SegmentedControl;
}

namespace quorvel {

class ModePicker : public platform::ui::View {
  public:
    explicit ModePicker(const std::vector<std::string>& titles);

    std::function<void(int index)> onSelect;
    int selected() const;
    void setSelected(int index);
    // The same number of titles, differing: relabels and resizes to the segments by 19 points.
    void setTitles(const std::vector<std::string>& titles);
    const std::vector<std::string>& titles() const { return titles_; }

    platform::ui::Size intrinsicContentSize() const override;
    platform::ui::Size fittingSize() const override { return intrinsicContentSize(); }
    void layout() override;
    const std::shared_ptr<platform::ui::SegmentedControl>& control() const { return control_; }

    static constexpr double height = 19;

  private:
    std::vector<std::string> titles_;
    std::shared_ptr<platform::ui::SegmentedControl> control_;
    int lastPicked_ = 0;
};

} // namespace quorvel
