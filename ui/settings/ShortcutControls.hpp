#pragma once
// The shortcut controls and the cue's sound picker, made without arguments. For now each shows its
// setting's current label; the controls that edit the setting replace them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// The instant layout-switch key.
class InstantSwitchControl : public ShortcutLabelControl {
  public:
    InstantSwitchControl();
    // Called after the control has written a new key.
    std::function<void()> onChange;
    // The system function that the key (mode, key code, modifiers) takes over, as the text to show;
    // none while the control cannot tell.
    static std::optional<std::string> shadows(const std::string& mode, std::int64_t keyCode,
                                              std::uint64_t mods);
};

// The conversion cue's sound, by its title.
class SoundPicker : public ShortcutLabelControl {
  public:
    SoundPicker();
    std::optional<platform::ui::OutlineItem> outlineItem() const override;
};

} // namespace quorvel
