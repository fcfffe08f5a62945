/*
 * Shows a setting's current value as one right-aligned label in the secondary colour. The base
 * control holds a function that yields the text, and the subclasses differ mainly in the function
 * they hand it. That function is read once at construction and afterwards only by refresh(), so a
 * changed setting appears only after refresh() is called.
 */
#include "ui/settings/ShortcutControls.hpp"

#include "platform/ui/OutlineItem.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "ui/HotkeyLabels.hpp"

namespace quorvel {

namespace ui = platform::ui;

// The function already runs inside this constructor, so it must be callable by then; an empty
// std::function would throw std::bad_function_call.
ShortcutLabelControl::ShortcutLabelControl(std::function<std::string()> label)
    : read_(std::move(label)), label_(std::make_shared<ui::Label>()) {
    label_->setFont(ui::Font::system(13));
    label_->setTextColor(ui::Color::secondaryLabel());
    label_->setAlignment(ui::TextAlignment::right);
    addSubview(label_);
    refresh();
}

void ShortcutLabelControl::refresh() {
    label_->setText(read_());
    setAccessibilityLabel(label_->text());
}

ui::Size ShortcutLabelControl::fittingSize() const {
    // A fixed width replaces the text's own width, while the height still comes from the label.
    if (auto w = fixedWidth()) return {*w, label_->fittingSize().height};
    return label_->fittingSize();
}

double ShortcutLabelControl::heightForWidth(double) const { return label_->fittingSize().height; }

void ShortcutLabelControl::layout() { label_->setFrame(bounds()); }

std::optional<ui::OutlineItem> ShortcutLabelControl::outlineItem() const {
    ui::OutlineItem item;
    item.kind = ui::OutlineRole::shortcut;
    item.title = label_->text();
    item.value = label_->text();
    item.disabled = !isEnabled();
    item.identifier = identifier();
    return item;
}

HotkeyControl::HotkeyControl() : ShortcutLabelControl(hotkeyDisplayString) {}
VoiceHotkeyControl::VoiceHotkeyControl() : ShortcutLabelControl(voiceHotkeyDisplayString) {}
TranslateHotkeyControl::TranslateHotkeyControl() : ShortcutLabelControl(translateHotkeyDisplayString) {}

InstantSwitchControl::InstantSwitchControl() : ShortcutLabelControl(instantSwitchDisplayString) {}

std::optional<std::string> InstantSwitchControl::shadows(const std::string&, std::int64_t, std::uint64_t) {
    return std::nullopt;
}

SoundPicker::SoundPicker()
    : ShortcutLabelControl([] {
          // The empty name and "quorvel" get translated titles; another name is shown as stored,
          // so "Ping" reads "Ping".
          const std::string name = AppSettings::shared().soundName();
          if (name.empty()) return L10n::t("sound.none");
          if (name == "quorvel") return L10n::t("sound.quorvel");
          return name;
      }) {}

std::optional<ui::OutlineItem> SoundPicker::outlineItem() const {
    auto item = ShortcutLabelControl::outlineItem();
    // Read-only for now: a text line, not a pop-up.
    if (item) {
        item->kind = ui::OutlineRole::text;
        // The base put the same text into title and value, so the title still carries it.
        item->value.reset();
    }
    return item;
}

} // namespace quorvel
