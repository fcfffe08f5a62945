#pragma once
// The small (i) button at the end of a setting row: a click shows the row's help in a popover,
// headed by the row's title; a second click replaces the popover.

#include <memory>
#include <string>

#include "platform/ui/Button.hpp"

namespace platform::ui {
class Popover;
}

namespace quorvel {

class HelpButton : public platform::ui::Button, public std::enable_shared_from_this<HelpButton> {
  public:
    // Made through make(): the popover is shown from the button's own pointer.
    static std::shared_ptr<HelpButton> make(std::string text, std::string title);

    const std::string& helpText() const { return helpText_; }
    const std::string& rowTitle() const { return rowTitle_; }
    const std::shared_ptr<platform::ui::Popover>& popover() const { return popover_; }
    void show();

    HelpButton(std::string text, std::string title);

  private:
    std::string helpText_;
    std::string rowTitle_;
    std::shared_ptr<platform::ui::Popover> popover_;
};

} // namespace quorvel
