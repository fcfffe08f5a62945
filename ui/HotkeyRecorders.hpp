#pragma once
// The key-event handlers behind the four shortcut pop-ups' "Custom…" row. Each is fed the events a
// local monitor sees and answers what the recorder panel should show; none of them touches a window
// or the panel, so a test drives them with events alone. A complete, allowed candidate becomes
// `pendingApply`, made by the owning control's capture callback. Main queue only (the guard reads
// the settings and the system's table).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/EventMonitor.hpp"
#include "ui/HotkeyGuard.hpp"

namespace quorvel {

// What the panel is told after one event.
struct RecorderCommand {
    enum class Kind {
        none,   // the panel keeps what it shows
        render, // render(parts, complete, warning)
        warn,   // warn(text, parts)
        stop    // Escape: the recording is cancelled
    };
    Kind kind = Kind::none;
    std::vector<std::string> parts;
    bool complete = false;
    // render: the warning under the caps; warn: the refusal.
    std::optional<std::string> text;

    static RecorderCommand none() { return {}; }
    static RecorderCommand render(std::vector<std::string> parts, bool complete,
                                  std::optional<std::string> warning = std::nullopt) {
        return {Kind::render, std::move(parts), complete, std::move(warning)};
    }
    static RecorderCommand warn(std::string text, std::vector<std::string> parts) {
        return {Kind::warn, std::move(parts), false, std::move(text)};
    }
    static RecorderCommand stop() { return {Kind::stop, {}, false, std::nullopt}; }
    bool operator==(const RecorderCommand&) const = default;
};

// A shortcut the user may assign: mode "key", "combo" or "modkey", the key's name for "key".
struct RecordedShortcut {
    std::string mode;
    std::int64_t keyCode = -1;
    std::uint64_t mods = 0;
    std::string keyLabel;
    bool operator==(const RecordedShortcut&) const = default;
};

// Makes the action Assign runs for a candidate.
using Capture = std::function<std::function<void()>(const RecordedShortcut&)>;

// Shift, Control, Option and Command, as shortcuts are compared.
inline constexpr std::uint64_t recorderModifiers = 0x1E0000;
inline constexpr std::uint64_t recorderCapsLock = 0x10000;
inline constexpr std::int64_t recorderEscapeKey = 53;

// What the recorders of modifier gestures share: the gesture under way, the candidate waiting for
// Assign and the refusal waiting for every key to be let go.
class ModifierGestureRecorder {
  public:
    void reset();

    std::function<void()> pendingApply;
    bool frozen = false;
    bool awaitingRelease = false;
    std::uint64_t lastMods = 0;
    std::uint64_t peak = 0;
    std::int64_t peakKey = -1;

  protected:
    explicit ModifierGestureRecorder(Capture capture) : capture_(std::move(capture)) {}
    // A modifier change that ends here: a refusal only notes the keys until all are up, and a
    // candidate stays while its keys are let go; a new gesture after a full release drops it.
    bool settlesFlags(std::uint64_t m);
    // A key-down replaces the candidate, or is judged as a key with modifiers.
    RecorderCommand keyDown(const platform::ui::KeyboardEvent& event, std::uint64_t m, HotkeyGuard::Slot own);
    // The gesture's candidate, refused or waiting for Assign.
    RecorderCommand offer(const RecordedShortcut& candidate, const std::vector<std::string>& parts,
                          HotkeyGuard::Slot own);
    void unfreeze();
    void refuse();

    Capture capture_;
};

// The main switch's recorder, and dictation's with the slot `voice`: a modifier key alone, a chord
// of modifiers (the largest mask held counts) or a key with modifiers.
class HotkeyRecorder : public ModifierGestureRecorder {
  public:
    HotkeyRecorder(HotkeyGuard::Slot own, Capture capture);

    RecorderCommand handle(const platform::ui::KeyboardEvent& event);

  private:
    RecorderCommand gestureEnded();

    HotkeyGuard::Slot own_;
};

// The instant switch's: one key alone (modifiers and Caps Lock; never Shift) or a key with
// modifiers. Caps Lock stays in the mask.
class InstantSwitchRecorder : public ModifierGestureRecorder {
  public:
    explicit InstantSwitchRecorder(Capture capture);

    RecorderCommand handle(const platform::ui::KeyboardEvent& event);

  private:
    RecorderCommand gestureEnded();
};

// The translation shortcut's: keys with modifiers only; modifier changes are only shown.
class TranslateHotkeyRecorder {
  public:
    explicit TranslateHotkeyRecorder(Capture capture);

    void reset();
    RecorderCommand handle(const platform::ui::KeyboardEvent& event);

    std::function<void()> pendingApply;
    bool frozen = false;
    bool awaitingRelease = false;
    std::uint64_t lastMods = 0;

  private:
    Capture capture_;
};

} // namespace quorvel
