#pragma once
// The terminal front end: the desktop driven from the terminal the program was started on, for a
// person trying it (the runner attaches it with "--sim-terminal"). The program tells it about its
// dictation through hooks; the machine behind it holds demonstration recognition models that run
// there, which the program installs and registers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/ProcessContext.hpp"

namespace platform::ui {

// What the terminal asks the program about its dictation, calls and windows, on the main queue;
// unset parts give nothing (the dictation key presses no key, no dictation lines, no call's far
// side, Ctrl-P opens nothing).
struct TerminalDictationHooks {
    // The keys the dictation shortcut is held with, modifiers first.
    std::function<std::vector<std::int64_t>()> shortcutKeys;
    // Whether a dictation is recording now.
    std::function<bool()> recording;
    // The lines shown under the status item's.
    std::function<std::vector<std::string>()> statusLines;
    // Whether a call is recording now.
    std::function<bool()> callRecording;
    // Opens the settings window as the status item menu's row does.
    std::function<void()> openSettings;
};

// The machine behind the terminal front end.
class TerminalFrontEnd {
  public:
    // Keeps the demonstration models registered while it lives.
    class ModelRegistration {
      public:
        virtual ~ModelRegistration() = default;
    };

    virtual ~TerminalFrontEnd() = default;
    // The folder of a model store that the demonstration set is installed in.
    virtual std::string_view modelFolder() const = 0;
    // Registers the demonstration models with the process's model runtime.
    virtual std::unique_ptr<ModelRegistration> registerModels() = 0;
    // Writes the demonstration set into the store's model folder and returns that folder. Throws
    // std::filesystem::filesystem_error or std::runtime_error when it cannot be written.
    virtual std::filesystem::path installModels(const std::filesystem::path& store) = 0;
};

inline TerminalFrontEnd& terminalFrontEnd() {
    return ProcessContext::current().bound<TerminalFrontEnd>("the terminal front end");
}

} // namespace platform::ui
