#pragma once
// What the shell uses of the program's windows and of feedback, crash notes and updates: the
// settings, history and first-run windows, the problem-report form, the shortcut clash check, the
// update checker and the developer views. Until they are installed no window opens, no crash
// report is read, no shortcut clashes and no update is checked for.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/ProcessContext.hpp"

namespace platform::ui {
class Image;
}

namespace quorvel {

enum class SettingsSection {
    switching,
    exceptions,
    ambiguous,
    voice,
    snippets,
    translate,
    general,
    updates,
    privacy,
    about
};
inline constexpr std::array<SettingsSection, 10> allSettingsSections = {
    SettingsSection::switching, SettingsSection::exceptions, SettingsSection::ambiguous,
    SettingsSection::voice,     SettingsSection::snippets,   SettingsSection::translate,
    SettingsSection::general,   SettingsSection::updates,    SettingsSection::privacy,
    SettingsSection::about};
inline std::string_view rawValue(SettingsSection s) {
    static constexpr std::array<std::string_view, 10> names = {
        "switching", "exceptions", "ambiguous", "voice",   "snippets",
        "translate", "general",    "updates",   "privacy", "about"};
    return names[static_cast<std::size_t>(s)];
}

// The section of a raw value 0 to 9; none for any other.
inline std::optional<SettingsSection> settingsSectionFromRaw(int raw) {
    if (raw < 0 || raw >= static_cast<int>(allSettingsSections.size())) return std::nullopt;
    return allSettingsSections[static_cast<std::size_t>(raw)];
}
// The title's text key: "sec." and the case name.
inline std::string l10nKey(SettingsSection s) { return "sec." + std::string(rawValue(s)); }
// The system symbol of the section's sidebar row.
inline std::string_view symbol(SettingsSection s) {
    static constexpr std::array<std::string_view, 10> symbols = {
        "keyboard",         "tag",       "arrow.left.arrow.right",      "mic",         "wand.and.stars",
        "character.bubble", "gearshape", "arrow.triangle.2.circlepath", "lock.shield", "info.circle"};
    return symbols[static_cast<std::size_t>(s)];
}
// The sections with a sidebar row, in raw-value order: every one but ambiguous.
inline std::vector<SettingsSection> sidebarCases() {
    std::vector<SettingsSection> cases;
    for (SettingsSection s : allSettingsSections)
        if (s != SettingsSection::ambiguous) cases.push_back(s);
    return cases;
}

class SettingsWindow {
  public:
    virtual ~SettingsWindow() = default;
    // Brings the window to the front; none: where it was.
    virtual void show(std::optional<SettingsSection> section) = 0;
    // Refreshes the page when the window is visible.
    virtual void reload() = 0;
};

class HistoryWindow {
  public:
    virtual ~HistoryWindow() = default;
    std::function<void()> onOpenVoiceSettings;
    virtual void show() = 0;
    // This window is the one shown now.
    virtual bool isFrontmost() = 0;
};

class WelcomeWindow {
  public:
    virtual ~WelcomeWindow() = default;
    std::function<void()> onOpenSettings;
    std::function<void()> onClose;
    virtual void show() = 0;
};

class FeedbackPresenter {
  public:
    virtual ~FeedbackPresenter() = default;
    virtual void show() = 0;
};

class UpdaterService {
  public:
    virtual ~UpdaterService() = default;
    virtual void start() = 0;
    virtual void checkNow() = 0;
    virtual void installPendingNow() = 0;
    virtual void enableSilentAndInstall() = 0;
    virtual void declinePending() = 0;
    // What the updates page reads and sets. Without the update framework, automatic checks read
    // on and setting them does nothing.
    virtual bool automaticChecks() const { return true; }
    virtual void setAutomaticChecks(bool) {}
    // Silent installation was switched on (a waiting update installs when the user is idle) or off.
    virtual void noteSilentModeEnabled() {}
    virtual void cancelSilentWait() {}
    // The beta switch changed: the next check uses its channel.
    virtual void noteChannelChanged() {}
    // Automatic checks are on but have not run for a week, or an update error is on record.
    virtual bool updatesLookBroken() const { return false; }
    // The last update error's text, if any.
    virtual std::optional<std::string> lastFailure() const { return std::nullopt; }
};

// A function of the program bound to a shortcut.
struct HotkeySlot {
    std::string displayName; // in the current interface language
    SettingsSection section;
};

// The developer views behind the start-up's switches; each writes what it shows where it is told.
class DeveloperViews {
  public:
    virtual ~DeveloperViews() = default;
    virtual void dumpSettingsSections(const std::string& folder) = 0;
    virtual void shootSettingsWindow(const std::string& folder) = 0;
    virtual void showWelcomeForShot(const std::string& folder) = 0;
    virtual void writeLiveDiagnostic(const std::string& folder) = 0;
    virtual void dumpHistoryWindow(const std::string& folder) = 0;
    virtual void fillHistoryWindow() = 0;
    virtual void dumpFeedback(const std::string& folder) = 0;
    virtual void openWhatsNew() = 0;
    virtual void showSnippetPicker() = 0;
    virtual void shootIndicator(int mode, const std::string& folder) = 0;
    virtual void shootLiveText(int mode, const std::string& text, const std::string& folder) = 0;
    virtual void shootToast(const std::string& key, const std::string& folder) = 0;
    virtual void showHotkeyRecorder() = 0;
    virtual void runSecureInputProbe(const std::string& holder) = 0;
};

// Why the last Caps Lock remapping failed.
enum class CapsRemapFailure { foreignMapping, hidutilFailed };

struct SwitchingKeys {
    // The instant switch or the manual shortcut is Caps Lock pressed alone.
    std::function<bool()> capsRemapWanted;
    std::function<std::optional<CapsRemapFailure>()> capsRemapFailure;
    // Returns at once: the remapping is applied on a queue of its own.
    std::function<void()> reconcileCapsRemap;
    std::function<void()> reconcileGlobeKey;
    // The system's Globe-key action reads "nothing" while the program does not want the key.
    std::function<bool()> globeLooksOrphaned;
    std::function<void()> restoreGlobeSystemAction;
    std::function<void()> reconcileCapsLED;
    std::function<bool()> capsLEDRunning;
    std::function<int()> ledKeyboardCount;
};

// One release of the built-in notes: its bullets in Russian and in English.
struct ReleaseNote {
    std::string version;
    std::vector<std::string> ru, en;
    bool beta = false;
};

// Held by the process context.
struct UiServices {
    static UiServices& shared() { return platform::ProcessContext::current().get<UiServices>(); }

    std::function<std::unique_ptr<SettingsWindow>()> makeSettingsWindow;
    std::function<std::unique_ptr<HistoryWindow>()> makeHistoryWindow;
    std::function<std::unique_ptr<WelcomeWindow>()> makeWelcomeWindow;
    // Pauses the history clip that plays, if any; set with the history window.
    std::function<void()> stopAllClips;
    FeedbackPresenter* feedback = nullptr;
    UpdaterService* updater = nullptr;
    // Set by the application delegate; called by the updater with the version of a downloaded update.
    std::function<void(const std::string&)> onUpdateReady;
    // Pairs of shortcut slots bound to the same keys; none until the settings window arrives.
    std::function<std::vector<std::pair<HotkeySlot, HotkeySlot>>()> activeHotkeyClashes;
    // Summarises new crash reports of this program at launch.
    std::function<void()> scanCrashNotesAtLaunch;
    DeveloperViews* developerViews = nullptr;
    // What the settings window reads of the shell, set at start-up: whether the health state behind
    // the menu-bar icon is secure input.
    std::function<bool()> secureInputShown;
    // The health state's texts for the feedback diagnostics: the problem that blocks the program
    // (none when it works) and the time since launch. Unset: none and "?".
    std::function<std::optional<std::string>()> blockingProblem;
    std::function<std::string()> uptimeDescription;
    // The built-in release notes' names of versions: "2.3.7 · Birch" (the version alone when its
    // line has none), and the codename alone.
    std::function<std::string(const std::string&)> versionWithName;
    std::function<std::optional<std::string>(const std::string&)> versionCodename;
    // The built-in release notes, newest first; none until the shell sets them.
    std::function<std::vector<ReleaseNote>()> releaseNotes;
    // The Dock shows the icon while a window holds a reason for it; the reasons are "settings" and
    // "history".
    std::function<void(const std::string& reason)> acquireDockPresence;
    std::function<void(const std::string& reason)> releaseDockPresence;
    // What the switching page reads and asks of the Caps Lock and Globe keys and the light. Until
    // the shell sets them nothing is remapped, reconciled or restored, the Globe key looks fine and
    // the light does not run.
    SwitchingKeys switchingKeys;
    // Redraws the status item after a change of its look; unset while there is no menu bar.
    std::function<void()> applyMenuBarIconStyle;
    // The menu bar's brand mark (the bundle's "menubar-mark" picture), read once; none when it is
    // missing. Unset: the settings window reads the bundle itself.
    std::function<std::shared_ptr<const platform::ui::Image>()> menuBarMark;
    // The lengths of the timed pause in minutes, in the order offered; unset: none is offered.
    std::function<std::vector<int>()> pauseLengths;
};

} // namespace quorvel
