#pragma once
// What the event tap uses of subsystems above it (dictation, snippets, the Caps Lock code). Each owner installs its implementation at start-up; until then the tap sees
// no picker, no recording and does nothing for the missing actions.

#include <functional>
#include <optional>
#include <string>

#include "platform/context/ProcessContext.hpp"

namespace quorvel {

class SnippetPickerPanel {
  public:
    virtual ~SnippetPickerPanel() = default;
    virtual bool isOpen() const = 0;
    virtual bool showsLastDictation() const = 0;
    virtual bool show() = 0;
    virtual void hide() = 0;
    // Hides the picker and gives the row's expansion; none (and still open) for a row not shown.
    virtual std::optional<std::string> pick(int index) = 0;
    virtual bool pickLastDictation() = 0;
    // Set by the engine at its start: a row or the last-dictation row was picked with the mouse.
    std::function<void(int index)> onPick;
    std::function<void()> onPickLastDictation;
};

class DictationControl {
  public:
    virtual ~DictationControl() = default;
    virtual bool isRecording() const = 0;
    virtual void cancel() = 0;
};

class CapsLockControl {
  public:
    virtual ~CapsLockControl() = default;
    // Inverts the real Caps Lock state (Shift with the remapped Caps Lock key).
    virtual void toggleRealCapsLock() = 0;
    // Rewrites the Caps Lock light from the input source after its default ladder of delays.
    virtual void reassertLight() = 0;
    // The wanted state of the light (lit for Cyrillic); an authoritative call stamps its time.
    virtual void setLight(bool cyrillic, bool authoritative) = 0;
    // Re-reads the input source and rewrites the light after the delay.
    virtual void refreshLightSoon(double after) = 0;
};

// Held by the process context.
struct TapServices {
    static TapServices& shared() { return platform::ProcessContext::current().get<TapServices>(); }

    SnippetPickerPanel* snippetPicker = nullptr;
    DictationControl* dictation = nullptr;
    CapsLockControl* capsLock = nullptr;
};

} // namespace quorvel
