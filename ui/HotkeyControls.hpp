#pragma once
// The pop-ups of the four shortcuts the settings choose from a list: the main switch, the instant
// layout switch, dictation and translation. Each lists its presets, a row for the current shortcut
// when it is none of them, and "Custom…", which records a new one in the recorder panel. Every
// choice is checked with the hotkey guard and written to the settings at once. Made in code only;
// main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/View.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/HotkeyRecorders.hpp"

namespace quorvel {
class AppSettings;
}

namespace quorvel {

// A ready-made shortcut of a list; the title as shown in the current language.
struct HotkeyPreset {
    std::string title;
    std::string mode;
    std::int64_t keyCode = -1;
    std::uint64_t mods = 0;
    bool operator==(const HotkeyPreset&) const = default;
};

// What the four controls share: the view with its pop-up, the list, the row choice and the
// recording's start and end. The recorder and the settings are each kind's own.
class HotkeyControlBase : public platform::ui::View {
  public:
    static constexpr double minimumWidth = 230;
    static constexpr double initialHeight = 26;

    ~HotkeyControlBase() override;

    // Refills the list from the settings: presets, the current shortcut's row when no preset
    // matches, "Custom…"; the match or the current shortcut's row selected.
    void rebuild();
    // The pop-up's action.
    void changed();
    void startRecording();
    // Ends the session, hides the panel, removes the monitor, drops the candidate, rebuilds.
    void stopRecording();
    // The panel's Assign and Cancel.
    void commit();
    void cancel();
    bool isRecording() const { return monitor.has_value(); }

    // The presets in list order, their titles in the current language.
    virtual std::vector<HotkeyPreset> presets() const = 0;
    // The index of the preset that is the current setting.
    virtual std::optional<int> matchedIndex() const = 0;

    // The pop-up's enabled state; the page dims a control it switches off.
    void setEnabled(bool enabled) { pop->setEnabled(enabled); }
    bool isEnabled() const { return pop->isEnabled(); }

    // At least 230 wide and 26 high; wider when the longest row needs it.
    platform::ui::Size fittingSize() const override;
    double heightForWidth(double width) const override;
    void layout() override;
    // The pop-up's line: its selected row, its state and this control's identifier.
    std::optional<platform::ui::OutlineItem> outlineItem() const override;

    AppSettings& settings;
    std::shared_ptr<platform::ui::PopUpButton> pop;
    std::optional<platform::ui::EventMonitorToken> monitor;

  protected:
    HotkeyControlBase();

    // The label of the current shortcut for its own row.
    virtual std::string currentLabel() const = 0;
    // The recorder panel's "what" text key.
    virtual const char* whatKey() const = 0;
    // A preset row was chosen: check, store, rebuild.
    virtual void choosePreset(const HotkeyPreset& preset) = 0;
    // The recorder's side.
    virtual void resetRecorder() = 0;
    virtual RecorderCommand feed(const platform::ui::KeyboardEvent& event) = 0;
    virtual std::function<void()>& pendingApplyRef() = 0;

    // A preset the guard finds on another own slot: the busy alert, and the list shows the stored
    // choice again. Answers whether the preset is free (and the control still alive).
    bool presetIsFree(const HotkeyPreset& preset, HotkeyGuard::Slot own);
    // Expires with the control: closures it hands out check it before they touch it.
    std::weak_ptr<const char> alive() const { return life_; }

  private:
    void handleKey(const platform::ui::KeyboardEvent& event);

    std::shared_ptr<const char> life_ = std::make_shared<const char>('\0');
};

// The main switch shortcut (the manual word fix).
class HotkeyControl : public HotkeyControlBase {
  public:
    HotkeyControl();

    std::vector<HotkeyPreset> presets() const override;
    std::optional<int> matchedIndex() const override { return matchedPreset(); }
    std::optional<int> matchedPreset() const;
    // The candidate's action on Assign: stores it, then the Caps Lock and Globe keys follow.
    std::function<void()> capture(const RecordedShortcut& shortcut);

    HotkeyRecorder recorder;

  protected:
    std::string currentLabel() const override;
    const char* whatKey() const override { return "hkrec.what.switch"; }
    void choosePreset(const HotkeyPreset& preset) override;
    void resetRecorder() override { recorder.reset(); }
    RecorderCommand feed(const platform::ui::KeyboardEvent& event) override { return recorder.handle(event); }
    std::function<void()>& pendingApplyRef() override { return recorder.pendingApply; }
};

// The instant layout-switch key.
class InstantSwitchControl : public HotkeyControlBase {
  public:
    InstantSwitchControl();

    std::vector<HotkeyPreset> presets() const override;
    std::optional<int> matchedIndex() const override { return matchedPreset(); }
    std::optional<int> matchedPreset() const;
    // The candidate's action on Assign: checked again, then stored; `onChange` follows.
    std::function<void()> capture(const RecordedShortcut& shortcut);

    // The system function the shortcut silences while the program holds it, as the text to show.
    static std::optional<std::string> shadows(const std::string& mode, std::int64_t keyCode,
                                              std::uint64_t mods);

    // Called after the control wrote a new key.
    std::function<void()> onChange;
    InstantSwitchRecorder recorder;

  protected:
    std::string currentLabel() const override;
    const char* whatKey() const override { return "hkrec.what.instant"; }
    void choosePreset(const HotkeyPreset& preset) override;
    void resetRecorder() override { recorder.reset(); }
    RecorderCommand feed(const platform::ui::KeyboardEvent& event) override { return recorder.handle(event); }
    std::function<void()>& pendingApplyRef() override { return recorder.pendingApply; }

  private:
    void store(const std::string& mode, std::int64_t keyCode, std::uint64_t mods, const std::string& label);
};

// The dictation shortcut.
class VoiceHotkeyControl : public HotkeyControlBase {
  public:
    VoiceHotkeyControl();

    std::vector<HotkeyPreset> presets() const override;
    std::optional<int> matchedIndex() const override { return matched(); }
    std::optional<int> matched() const;
    std::function<void()> capture(const RecordedShortcut& shortcut);

    HotkeyRecorder recorder;

  protected:
    std::string currentLabel() const override;
    const char* whatKey() const override { return "hkrec.what.voice"; }
    void choosePreset(const HotkeyPreset& preset) override;
    void resetRecorder() override { recorder.reset(); }
    RecorderCommand feed(const platform::ui::KeyboardEvent& event) override { return recorder.handle(event); }
    std::function<void()>& pendingApplyRef() override { return recorder.pendingApply; }
};

// The shortcut that translates the selection: always a key with modifiers.
class TranslateHotkeyControl : public HotkeyControlBase {
  public:
    TranslateHotkeyControl();

    std::vector<HotkeyPreset> presets() const override;
    std::optional<int> matchedIndex() const override { return matched(); }
    std::optional<int> matched() const;
    std::function<void()> capture(const RecordedShortcut& shortcut);

    TranslateHotkeyRecorder recorder;

  protected:
    std::string currentLabel() const override;
    const char* whatKey() const override { return "hkrec.what.translate"; }
    void choosePreset(const HotkeyPreset& preset) override;
    void resetRecorder() override { recorder.reset(); }
    RecorderCommand feed(const platform::ui::KeyboardEvent& event) override { return recorder.handle(event); }
    std::function<void()>& pendingApplyRef() override { return recorder.pendingApply; }
};

} // namespace quorvel
