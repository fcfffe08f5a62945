#pragma once
// The desktop's text input sources: what is installed, what is enabled (in order), what is selected,
// the keyboard type, and the knobs a test turns to make the system awkward (refused or lagging
// selects, a missing source list, preferences written late).
//
// A selection change posts kSelectedKeyboardInputSourceChanged, an enabled-list change
// kEnabledKeyboardInputSourcesChanged (both distributed, delivered on the main queue). The
// "com.apple.HIToolbox" arrays AppleSelectedInputSources and AppleEnabledInputSources follow the state
// after the preferences lag.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/events/Event.hpp"
#include "platform/inputsources/InputSources.hpp"
#include "platform/inputsources/Layouts.hpp"

namespace platform::sim {

class InputSourceSystem {
  public:
    InputSourceSystem();
    ~InputSourceSystem();
    InputSourceSystem(const InputSourceSystem&) = delete;
    InputSourceSystem& operator=(const InputSourceSystem&) = delete;

    // --- what the input-source functions ask
    std::optional<std::vector<inputsources::InputSourceRef>> list(const inputsources::Filter* filter,
                                                                  bool includeAllInstalled) const;
    inputsources::InputSourceRef current() const;
    inputsources::InputSourceRef currentASCIICapableLayout() const;
    // 0 when accepted; -50 for a source that is not enabled or cannot be selected.
    int select(const inputsources::InputSourceRef& source);
    std::uint32_t keyboardType() const;
    bool layoutTypeFunctionAvailable() const;

    // --- reading the state
    std::string selectedID() const;
    std::vector<std::string> enabledIDs() const;
    // How many times the program asked to select, accepted or not.
    int selectRequestCount() const;

    // --- the user and the system settings
    // The user switches (the menu, the Globe key): at once, with the notification. False for a source
    // that is not enabled or not selectable.
    bool userSelect(const std::string& inputSourceID);
    // Appends an installed source to the enabled list.
    bool enable(const std::string& inputSourceID);
    // Removes it; when it was selected the first other enabled keyboard source is selected. The last
    // enabled keyboard source cannot be removed.
    bool disable(const std::string& inputSourceID);
    // The enabled sources in a new order (the same sources, each once).
    bool reorder(const std::vector<std::string>& inputSourceIDs);
    void setKeyboardType(std::uint32_t type);
    // A source beside the catalogue (a third-party layout, one with odd properties); enable it to use it.
    void install(inputsources::InstalledSource source);
    // Removes an installed extra source at once, even the selected one (the system then has no
    // current source).
    void uninstall(const std::string& inputSourceID);

    // --- knobs
    void setLayoutTypeFunctionAvailable(bool available);
    void setSourceListAvailable(bool available);
    // The next `times` selects (none: every one) return `status` and change nothing.
    void refuseSelects(int status, std::optional<int> times = std::nullopt);
    // Selects return 0 but the selection stays as it is for `seconds`, then follows; none: it never
    // follows.
    void acceptSelectsWithoutFollowing(std::optional<double> seconds);
    // Selects return 0 and the selection changes `seconds` later.
    void followSelectsAfter(double seconds);
    // Selects change the selection at once again (refusals left are dropped too).
    void selectImmediately();
    // The preference arrays are written this long after each change (0: at once).
    void setPreferencesLag(double seconds);

    // --- the keyboard
    // The characters of a physical key event: the current layout (ABC's for a source without one)
    // with the held modifiers; key-downs go through the keyboard's dead-key state.
    std::u16string keyCharacters(std::int64_t keyCode, events::EventFlags flags, bool keyDown);
    std::uint32_t keyboardDeadState() const;

    // Writes the preference arrays for the state now (the desktop calls it once it is in place).
    void publishPreferences();

  private:
    struct State;
    struct Effects;
    void apply(Effects effects);
    void scheduleFollow(std::string id, std::uint64_t generation, double seconds);
    bool changeSelectionLocked(const std::string& id, Effects& effects);

    mutable std::mutex m_;
    std::unique_ptr<State> s_;
    // Jobs left on the queues check this, so they never reach a system that is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace platform::sim
