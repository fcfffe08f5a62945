#pragma once
// The three main shortcut controls of the root page, made without arguments. For now each shows
// its shortcut's current label; the controls that edit the shortcut replace them.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Control.hpp"
#include "platform/ui/Label.hpp"

namespace quorvel {

class ShortcutLabelControl : public platform::ui::Control {
  public:
    explicit ShortcutLabelControl(std::function<std::string()> label);
    // Shows the label of the moment again.
    void refresh();
    const std::string& shownLabel() const { return label_->text(); }

    platform::ui::Size fittingSize() const override;
    double heightForWidth(double width) const override;
    void layout() override;
    std::optional<platform::ui::OutlineItem> outlineItem() const override;

  private:
    std::function<std::string()> read_;
    std::shared_ptr<platform::ui::Label> label_;
};

class HotkeyControl : public ShortcutLabelControl {
  public:
    HotkeyControl();
};
class VoiceHotkeyControl : public ShortcutLabelControl {
  public:
    VoiceHotkeyControl();
};
class TranslateHotkeyControl : public ShortcutLabelControl {
  public:
    TranslateHotkeyControl();
};

} // namespace quorvel
