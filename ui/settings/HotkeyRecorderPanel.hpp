#pragma once
// The one small floating panel every shortcut is recorded in: it names the action, shows the keys
// being pressed as caps joined by "+" signs, a hint or a warning under them, and Assign and Cancel.
// It never reads the keyboard: whoever records watches the keys and tells it what to show and when
// to close. Built on the first show and kept for the life of the program. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ObserverToken.hpp"

namespace platform::ui {
class AppWindow;
class Button;
class Label;
class StackView;
class View;
} // namespace platform::ui

namespace quorvel {

class WrappingLabel;

// What a recording leaves behind once its owner may be gone: its key monitor and its session.
struct RecordingLeftovers {
    std::optional<std::uint64_t> monitor;
    std::uint64_t session = 0;

    // Nothing else would remove the monitor of an owner that is gone, and it would swallow every
    // key of the program. Seen from a key, the session and the panel are still this recording's
    // only while its session runs.
    void release(bool fromKey);
};

class HotkeyRecorderPanel {
  public:
    // Held by the process context.
    static HotkeyRecorderPanel& shared();
    HotkeyRecorderPanel();
    ~HotkeyRecorderPanel();
    HotkeyRecorderPanel(const HotkeyRecorderPanel&) = delete;
    HotkeyRecorderPanel& operator=(const HotkeyRecorderPanel&) = delete;

    // Opens the panel for an action, centred on the parent window (on the screen without one) and
    // key; while it shows, the parent becoming key brings it back to the front as the key window.
    void show(const std::string& what, platform::ui::AppWindow* over, std::function<void()> onCommit,
              std::function<void()> onCancel);
    // The caps of the parts; Assign enabled exactly when complete; the warning instead of the hint
    // when one is given.
    void render(const std::vector<std::string>& parts, bool complete,
                const std::optional<std::string>& warning);
    // A refused combination: muted caps, the message, Assign disabled.
    void warn(const std::string& message, const std::vector<std::string>& parts);
    // Forgets the callbacks and the parent, and orders the panel out.
    void hide();
    // The caps of a combination: the glyphs of the mask's modifiers in the order ⇪ ⌃ ⌥ ⇧ ⌘, then the
    // key's label when there is one.
    static std::vector<std::string> parts(std::uint64_t mods, const std::optional<std::string>& keyLabel);

    // Assign and Cancel as their buttons press them.
    void commitTapped();
    void cancelTapped();
    // The close button: Cancel, and the panel only ordered out.
    void closeRequested();

    // Built on the first show; read by the tests and the pictures.
    std::shared_ptr<platform::ui::AppWindow> panel;
    std::shared_ptr<platform::ui::Label> subtitle;
    std::shared_ptr<platform::ui::StackView> keysRow;
    std::shared_ptr<platform::ui::Label> placeholder;
    std::shared_ptr<WrappingLabel> hint;
    std::shared_ptr<WrappingLabel> warning;
    std::shared_ptr<platform::ui::Button> commitBtn;
    std::shared_ptr<platform::ui::Button> cancelBtn;
    std::function<void()> onCommit;
    std::function<void()> onCancel;
    std::optional<platform::foundation::ObserverToken> parentKeyObserver;

    static constexpr double panelWidth = 380;
    static constexpr double panelHeight = 230;

  private:
    void build();
    void fillKeys(const std::vector<std::string>& parts, bool muted);
    // The panel takes the height of its column; its top edge stays.
    void fitToContents();
    void forgetParent();

    // Expires with the object: the panel's delegate holds it weakly.
    std::shared_ptr<const char> life_ = std::make_shared<const char>('\0');
};

} // namespace quorvel
