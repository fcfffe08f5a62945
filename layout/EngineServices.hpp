#pragma once
// What the engine uses of subsystems above it (snippets, dictation and its history, banners, toasts,
// the timed pause). Each owner installs its implementation at start-up; until then the engine sees no
// snippets, no history and no pause, and forwards nothing to dictation.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/ProcessContext.hpp"

namespace platform::ui {
class View;
}

namespace quorvel {

class SnippetSource {
  public:
    virtual ~SnippetSource() = default;
    // The expansion of a typed trigger word, or none.
    virtual std::optional<std::string> expansion(const std::string& typed) = 0;
};

class VoiceControl {
  public:
    virtual ~VoiceControl() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
    // Recording, or a transcription whose text is still to be typed.
    virtual bool isBusyWithDictation() const = 0;
};

// The dictation history, as far as pasting the last dictation reads it.
class DictationHistory {
  public:
    virtual ~DictationHistory() = default;
    // The text of the newest dictation still inside the retention window; none when the history is off.
    virtual std::optional<std::string> lastVisibleText() = 0;
    // The stored history holds a dictation, whatever its age.
    virtual bool hasAnyDictation() = 0;
    // The user's password lock on the history is set.
    virtual bool isLocked() = 0;
};

// Short messages of the dictation indicator.
class ToastPresenter {
  public:
    virtual ~ToastPresenter() = default;
    virtual void showToast(const std::string& text, std::function<void()> onClick) = 0;
};

// The floating banner of the application shell.
class BannerPresenter {
  public:
    struct Action {
        std::string title;
        bool coral = false; // the accent colour
        std::function<void()> handler;
    };
    virtual ~BannerPresenter() = default;
    // autoDismiss 0 keeps the banner until it is closed or a button is pressed.
    virtual void show(const std::string& title, const std::string& body, std::vector<Action> actions,
                      double autoDismiss, std::function<void()> onClose, std::function<void()> onAbandon) = 0;
};

// Held by the process context.
struct EngineServices {
    static EngineServices& shared() { return platform::ProcessContext::current().get<EngineServices>(); }

    SnippetSource* snippets = nullptr;
    VoiceControl* voice = nullptr;
    BannerPresenter* banner = nullptr;
    DictationHistory* history = nullptr;
    ToastPresenter* toasts = nullptr;
    // The user's timed pause of automatic correction.
    std::function<bool()> pauseActive;
    // Runs the registry query for the holder of secure input: its output, or none when the tool
    // could not be launched. Unset: "/usr/sbin/ioreg -l -w0".
    std::function<std::optional<std::string>()> secureInputQuery;
    // Whether an application is built on Electron, by bundle identifier: its bundle is looked at once.
    std::map<std::string, bool> electronApps;
    // Fields of the program's own windows that automatic correction still serves (the first-run
    // window's practice field, there to try it); every other field of its windows is typed as is.
    std::vector<std::weak_ptr<platform::ui::View>> correctedOwnFields;

    void addCorrectedOwnField(const std::shared_ptr<platform::ui::View>& field) {
        std::erase_if(correctedOwnFields, [](const auto& kept) { return kept.expired(); });
        correctedOwnFields.push_back(field);
    }

    bool isPaused() const { return pauseActive && pauseActive(); }
};

} // namespace quorvel
