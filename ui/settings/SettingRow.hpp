#pragma once
// A setting row: its title (and subtitle) on the left, its control on the right, a help button
// before the control when it has help. In the outline it is its control's line, titled with the
// row's title and carrying the row's identifier, with its subtitle and help below.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/StackView.hpp"

namespace quorvel {

class SettingRow : public platform::ui::StackView {
  public:
    SettingRow(std::string title, std::optional<std::string> subtitle,
               std::vector<std::shared_ptr<platform::ui::View>> views,
               std::shared_ptr<platform::ui::View> textBlock, std::shared_ptr<platform::ui::View> control,
               std::shared_ptr<platform::ui::View> help, double textExtra);

    // At least the text block plus its room above and below, and at least 44 points.
    double heightForWidth(double width) const override;
    platform::ui::Size fittingSize() const override;
    std::optional<platform::ui::OutlineItem> outlineItem() const override;

    const std::string& title() const { return title_; }
    const std::shared_ptr<platform::ui::View>& control() const { return control_; }
    const std::shared_ptr<platform::ui::View>& helpButton() const { return help_; }

    static constexpr double minimumHeight = 44;

  private:
    std::string title_;
    std::optional<std::string> subtitle_;
    std::shared_ptr<platform::ui::View> textBlock_;
    std::shared_ptr<platform::ui::View> control_;
    std::shared_ptr<platform::ui::View> help_;
    double textExtra_;
};

} // namespace quorvel
