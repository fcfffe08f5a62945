#pragma once
// Plays scenario scripts, each on a fresh simulated desktop with the program started on virtual
// time, and prints what a person at that desktop would see.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/ToneModels.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "tools/sim/Program.hpp"
#include "tools/sim/Script.hpp"

namespace platform::ui {
class AppWindow;
class Menu;
class StatusItem;
} // namespace platform::ui

namespace quorvel {
class SnippetsEditor;
}

namespace quorvel::scenario {

class Runner {
  public:
    // `sandbox` is the private folder the XDG variables point into: only folders inside it are
    // emptied between scripts. `quiet` prints only failures and what `print` asks for.
    Runner(std::ostream& out, std::filesystem::path sandbox, bool quiet);

    // Plays one script; the number of failures (parse errors, failed commands, unmet expectations).
    int play(const std::string& name, std::string_view text);

  private:
    void execute(const Command& c);
    void press(const std::vector<std::int64_t>& modifiers, std::int64_t keyCode);
    void fail(const Command& c, const std::string& what);
    void note(const std::string& line);
    void header();
    void showFieldIfChanged();
    void printState();
    void updateSecureInput();
    // Lets the time of a person's action pass, unless the program has quit.
    void settle();
    platform::ui::StatusItem* statusItem() const;
    // The open menu; with none open, a left click on the status item opens it first.
    platform::ui::Menu* lookAtMenu(const Command& c);
    void printStatus();
    void printGuard();
    void printCaps();
    void noteNewAlerts();
    // The commands of a menu action; false when the command failed.
    bool clickStatus(const Command& c);
    bool pickFromMenu(const Command& c);
    bool pressMenuKey(const Command& c);
    // The commands of the audio hardware; false when the command failed.
    bool setMicFeed(const Command& c);
    bool changeDevices(const Command& c);
    void printAudio();
    void expectVolume(const Command& c);
    // The dictation indicator: what it shows, where, and its expectations.
    void printIndicator();
    void expectIndicator(const Command& c);
    // The history store as the history window would show it, and what delivery hands to it.
    void printHistory();
    void expectHistory(const Command& c);
    void addToHistory(const Command& c);
    // The history's file spoilt on disk as a failing disk or a stray tool would; seen at the next start.
    void damageHistory(const Command& c);
    // What lies in the history's folder: names, kinds and modes.
    void printFiles(const Command& c);
    // The settings window's history-lock switch: on asks for a new password, off for the old one.
    void switchHistoryLock(const Command& c);
    // The application in front copies a text.
    void copyInFront(const Command& c);
    // A pair added at the end of a snippet list, through the store's setAll.
    void addSnippet(const Command& c);
    // The snippet picker as a person sees it and uses it with the mouse.
    void printPicker();
    void usePicker(const Command& c);
    void printTip();
    // A snippets editor in a window of its own, used as a person would.
    void openEditor(const Command& c);
    void useEditor(const Command& c);
    void printEditor();
    void closeEditor();
    // A quit and a new start of the program on the same machine and profile.
    void relaunch(const Command& c);
    // The dictation models in the profile; false when the command failed.
    bool setModel(const Command& c);
    void answerWhisper(const Command& c);
    // A key held down and let go, with the modifiers its hold pressed.
    void holdKey(const Command& c);
    void releaseKey(const Command& c);
    std::optional<std::string> fieldText() const;
    // The application log's messages since the script started, without their dates.
    std::vector<std::string> logMessages() const;

    std::ostream& out_;
    std::filesystem::path sandbox_;
    bool quiet_;
    std::string name_;
    // The script's folder, against which a relative file name is read (empty: the current folder).
    std::filesystem::path folder_;
    bool headerShown_ = false;
    int failures_ = 0;
    double speed_ = 0.12;
    std::optional<std::string> shownText_;
    // Log lines shown by print; the window of expect no-log starts here.
    std::size_t printedLog_ = 0;
    // Where the next expect log starts looking: past the lines shown and the line last matched.
    std::size_t logMark_ = 0;
    std::size_t printedSounds_ = 0;
    std::size_t printedSystemLog_ = 0;
    std::shared_ptr<std::vector<std::string>> systemLog_;
    Program program_;
    std::size_t shownAlerts_ = 0;
    // The answers scripted for the next alerts: the button (from 0), how many fields were typed
    // into, and the line that scripted it.
    struct ScriptedAnswer {
        int button = 0;
        std::size_t fields = 0;
        int line = 0;
    };
    std::deque<ScriptedAnswer> answers_;
    // The tone set's implementations, registered once a script installs the set.
    std::optional<platform::sim::ToneModelRegistration> toneModels_;
    // The scripted Whisper runtime, installed by the script's first whisper says.
    std::shared_ptr<platform::whisper::ScriptedRuntime> whisper_;
    struct HeldKey {
        std::int64_t keyCode = 0;
        std::vector<std::int64_t> modifiers; // pressed by its hold, in order
    };
    std::vector<HeldKey> held_;
    // The variables env set, in order: every start of the program in the script reads them.
    std::vector<std::pair<std::string, std::string>> environment_;
    // The editor `editor open` made and its window; gone with the program.
    std::shared_ptr<SnippetsEditor> editor_;
    std::shared_ptr<platform::ui::AppWindow> editorWindow_;
};

} // namespace quorvel::scenario
