#pragma once
// Plays scenario scripts, each on a fresh simulated desktop with the program started on virtual
// time, and prints what a person at that desktop would see.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/ToneModels.hpp"
#include "platform/whisper/ScriptedRuntime.hpp"
#include "tools/sim/Commands.hpp"
#include "tools/sim/Program.hpp"
#include "tools/sim/Script.hpp"

namespace platform::ui {
class AppWindow;
class Menu;
class StatusItem;
} // namespace platform::ui

namespace quorvel {
class SnippetsEditor;
class WelcomeWindow;
} // namespace quorvel

namespace quorvel::scenario {

class Runner {
  public:
    // `sandbox` is the private folder the XDG variables point into: only folders inside it are
    // emptied between scripts. `quiet` prints only failures and what `print` asks for.
    Runner(std::ostream& out, std::filesystem::path sandbox, bool quiet);

    // Plays one script; the number of failures (parse errors, failed commands, unmet expectations).
    int play(const std::string& name, std::string_view text);

    // Runs after each start of the program (the script's first and every relaunch's): a test puts
    // the windows of its fixture on the desktop there.
    std::function<void()> afterStart;
    // Runs before each start of the program, in the process about to start: a test hands it what
    // the start would otherwise make afresh.
    std::function<void()> beforeStart;

    // The command table: for each row of the language, in its order, the action that plays it
    // (RunnerCommands.cpp).
    static std::span<const CommandRow> commandTable();

  private:
    static const CommandRow commandRows[];
    // The row of the command table that plays a command.
    static const CommandRow& rowOf(const Command& c);
    // Plays a command through its row of the command table.
    void execute(const Command& c);
    void press(const std::vector<std::int64_t>& modifiers, std::int64_t keyCode);
    void fail(const Command& c, const std::string& what);
    // A file a command names, relative to the script's folder.
    std::filesystem::path scriptPath(const std::filesystem::path& given) const;
    // The same, failing the command when it is no file.
    std::optional<std::filesystem::path> existingFile(const Command& c, const std::filesystem::path& given);
    void note(const std::string& line);
    void header();
    void showFieldIfChanged();
    void printState();
    // Lets the time of a person's action pass, unless the program has quit.
    void settle();
    platform::ui::StatusItem* statusItem() const;
    // The open menu; with none open, a left click on the status item opens it first.
    platform::ui::Menu* lookAtMenu(const Command& c);
    void printStatus();
    void printGuard();
    void printCaps();
    void noteNewAlerts();
    // Until the next command: an alert that comes back straight after taking its first button
    // unscripted, both shown during this command, is aborted and stops the script.
    void watchUnscriptedRepeats();
    // The failure of a command during which an alert came back so; false when none did.
    bool failOnUnscriptedRepeat(const Command& c);
    // The open panels run since the last look, each with what it was answered.
    void noteNewPanels();
    // The save panels begun since the last look, each with what it was answered.
    void noteNewSavePanels();
    // A menu action; false when the command failed.
    bool clickStatus(const Command& c);
    bool pickFromMenu(const Command& c);
    bool pressMenuKey(const Command& c);

    // The commands' actions, one for each row of the command table (several rows of one kind may
    // share one).
    // The desktop and the keyboard.
    void launchApp(const Command& c);
    void setFieldKind(const Command& c);
    void selectSource(const Command& c);
    void setSpeed(const Command& c);
    void typeText(const Command& c);
    void pressKey(const Command& c);
    // A key held down and let go, with the modifiers its hold pressed.
    void holdKey(const Command& c);
    void releaseKey(const Command& c);
    void clickMouse(const Command& c);
    void waitFor(const Command& c);
    void setDefault(const Command& c);
    void setEnvironment(const Command& c);
    void reportMemoryPressure(const Command& c);
    // A process of the script takes or gives back secure input (the runner's own pid as the hold).
    void holdSecureInput(const Command& c);
    void showSecureInput(const Command& c);
    // A quit and a new start of the program on the same machine and profile; after a kill, the start.
    void relaunch(const Command& c);
    // The program dies as on kill -9; the machine goes on without it.
    void killProgram(const Command& c);
    void crashHelper(const Command& c);
    // The script's update feed (served on loopback or as a file) and the installed bundle.
    void addFeedItem(const Command& c);
    void setFeedSource(const Command& c);
    void printBundle(const Command& c);
    void expectBundle(const Command& c);
    // Each start of the program finds the feed's address and key in the bundle's information, and an
    // installed update's relaunch is played after the command that asked for it.
    void prepareUpdates();
    void relaunchIfAsked(const Command& c);
    // The script's feedback service on loopback: its answers set, what it received listed and
    // looked for. Each start of the program finds its address (or one nothing listens on) in the
    // bundle's information.
    void setFeedbackServer(const Command& c);
    void printFeedbackServer(const Command& c);
    void expectFeedbackServer(const Command& c);
    void prepareFeedback();
    // The requests the service holds unanswered are let go: their process ends.
    void releaseFeedbackRequests();
    // What the machine reports: the system's version and the home volume's free space.
    void setSystemVersion(const Command& c);
    void setDiskFree(const Command& c);
    // What a person sees, and the checks of it.
    void showState(const Command& c);
    void expectText(const Command& c);
    void expectSource(const Command& c);
    void expectSound(const Command& c);
    void expectLog(const Command& c);
    void expectOpened(const Command& c);
    // The links opened and the files revealed in the file manager since the previous look.
    void printOpened(const Command& c);
    // The menu bar and the alerts.
    void showStatus(const Command& c);
    void clickStatusItem(const Command& c);
    void showMenu(const Command& c);
    void expectMenuRow(const Command& c);
    void pickMenuRow(const Command& c);
    void pressKeyInMenu(const Command& c);
    void closeMenus(const Command& c);
    void expectStatus(const Command& c);
    void scriptAnswer(const Command& c);
    void scriptOpenPanel(const Command& c);
    void scriptSavePanel(const Command& c);
    void expectQuit(const Command& c);
    // The banner on screen, its checks and its actions.
    void showBanner(const Command& c);
    void expectBanner(const Command& c);
    void expectAlert(const Command& c);
    void pressBanner(const Command& c);
    // The Globe key, the guard helper and Caps Lock.
    void showGuard(const Command& c);
    void showHotkeys(const Command& c);
    void expectGlobe(const Command& c);
    void showCaps(const Command& c);
    void attachKeyboard(const Command& c);
    void detachKeyboard(const Command& c);
    void addKeyMapping(const Command& c);
    void expectKeyMapping(const Command& c);
    void wake(const Command& c);
    void expectCapsLight(const Command& c);
    // The audio hardware.
    void setMicFeed(const Command& c);
    void changeDevices(const Command& c);
    void setPermission(const Command& c);
    void printAudio(const Command& c);
    void setSystemAudio(const Command& c);
    void setSystemAudioPermission(const Command& c);
    // Accessibility as the list in System Settings has it: now, and after the system's prompt.
    void setAccessibilityPermission(const Command& c);
    void expectVolume(const Command& c);
    // The dictation models in the profile.
    void setModel(const Command& c);
    void answerWhisper(const Command& c);
    // The history store as the history window would show it, and what delivery hands to it.
    void addToHistory(const Command& c);
    void printHistory(const Command& c);
    void expectHistory(const Command& c);
    // The history's file spoilt on disk as a failing disk or a stray tool would; seen at the next start.
    void damageHistory(const Command& c);
    // What lies in the history's folder: names, kinds and modes.
    void printFiles(const Command& c);
    // The application in front copies a text.
    void copyInFront(const Command& c);
    // The settings window's history-lock switch: on asks for a new password, off for the old one.
    void switchHistoryLock(const Command& c);
    // A pair added at the end of a snippet list, through the store's setAll.
    void addSnippet(const Command& c);
    // The snippet picker as a person sees it and uses it with the mouse.
    void printPicker(const Command& c);
    void usePicker(const Command& c);
    void printTip(const Command& c);
    // A snippets editor in a window of its own, used as a person would.
    void openEditor(const Command& c);
    void useEditor(const Command& c);
    void printEditor(const Command& c);
    void closeEditor(const Command& c = {});
    // The screens, the pointer and the dictation indicator: what it shows, where, and its checks.
    void notchScreen(const Command& c);
    void sizeScreen(const Command& c);
    void moveMouse(const Command& c);
    void printIndicator(const Command& c);
    void expectIndicator(const Command& c);
    // A click on the toast the indicator shows, where a person would click it.
    void clickToast(const Command& c);
    // The system's keyboard shortcuts: changed as in System Settings, and listed.
    void setSystemShortcut(const Command& c);
    void printSystemShortcuts(const Command& c);
    // The audio importer, driven as the history window's import button drives it.
    void importFile(const Command& c);
    void failNextWrite(const Command& c);
    void expectFile(const Command& c);
    void expectRevealed(const Command& c);
    void printImport(const Command& c);
    void expectImport(const Command& c);
    // Each call of the calls folder: its record and the segment files it holds.
    void printCalls(const Command& c);
    // The program's windows (RunnerWindows.cpp): the settings window opened as the shell opens
    // it, a window's outline and its checks, the views used as a person uses them, the system's
    // appearance and a window's close button.
    void openSettings(const Command& c);
    // The release-notes window, opened as the about page's button opens it.
    void openReleaseNotes(const Command& c);
    // The history window, opened as the status menu's item opens it (behind the history's lock).
    void openHistory(const Command& c);
    // The first-run window, opened as the settings window's tour button opens it.
    void openWelcome(const Command& c);
    // The problem-report form, opened as the status menu's "Report a problem…" item opens it.
    void openFeedback(const Command& c);
    void printWindow(const Command& c);
    // The views of the key window used as a person uses them: a click on what a title names, and
    // on the view #ID names (through the mouse when right, +ctrl or at FRACTION), a held press, a
    // switch or check box toggled, an item chosen, a slider set, a field typed into, the pointer
    // rested on a view.
    void clickTitled(const Command& c);
    void clickView(const Command& c);
    void pressView(const Command& c);
    void toggleView(const Command& c);
    void chooseItem(const Command& c);
    void slideView(const Command& c);
    void typeIntoField(const Command& c);
    void hoverView(const Command& c);
    void dropFiles(const Command& c);
    void setAppearance(const Command& c);
    void closeWindow(const Command& c);
    // A drag of the window's bottom-right corner to a frame size (a live resize).
    void resizeWindow(const Command& c);
    // A click on a window's title bar: it comes to the front as the key window.
    void frontWindow(const Command& c);
    void expectWindow(const Command& c);

    std::optional<std::string> fieldText() const;
    // The application log's messages since the script started, without their dates.
    std::vector<std::string> logMessages() const;

    std::ostream& out_;
    std::filesystem::path sandbox_;
    bool quiet_;
    std::string name_;
    // The script's folder, against which a relative file name is read (empty: the current folder).
    std::filesystem::path folder_;
    // The outcome of the last import that finished, heard through its notification.
    std::optional<std::string> importOutcome_;
    std::optional<platform::foundation::ObserverToken> importObserver_;
    bool headerShown_ = false;
    int failures_ = 0;
    double speed_ = 0.12;
    std::optional<std::string> shownText_;
    // Log lines shown by print; the window of expect no-log starts here.
    std::size_t printedLog_ = 0;
    // Where the next expect log starts looking: past the lines shown and the line last matched.
    std::size_t logMark_ = 0;
    std::size_t printedSounds_ = 0;
    std::size_t printedAlerts_ = 0; // the alerts shown before the last `print`
    std::size_t printedSystemLog_ = 0;
    // Links opened before the previous print.
    std::size_t printedURLs_ = 0;
    // Accessibility prompts shown before the previous print opened.
    int printedPrompts_ = 0;
    std::shared_ptr<std::vector<std::string>> systemLog_;
    Program program_;
    // The program was killed and not started again; whether it had the tone set registered.
    bool killed_ = false;
    bool tonesAtKill_ = false;
    std::size_t shownAlerts_ = 0;
    // The answers scripted for the next alerts: the button (from 0), how many fields were typed
    // into, and the line that scripted it.
    struct ScriptedAnswer {
        int button = 0;
        std::size_t fields = 0;
        int line = 0;
    };
    std::deque<ScriptedAnswer> answers_;
    // The alert that came back after an unscripted answer (its message) and where it is among the
    // alerts shown.
    std::optional<std::string> repeatedAlert_;
    std::size_t repeatedAt_ = 0;
    // The answers scripted for the next open panels (none: Cancel), with their lines; a new process
    // of the program gets those still left. The panels of this process looked at so far.
    struct PanelAnswer {
        std::optional<std::filesystem::path> choose;
        int line = 0;
    };
    std::deque<PanelAnswer> panelAnswers_;
    std::size_t shownPanels_ = 0;
    // The same for the save panels.
    std::deque<PanelAnswer> savePanelAnswers_;
    std::size_t shownSavePanels_ = 0;
    // Files revealed in the file manager before the previous print opened.
    std::size_t printedRevealed_ = 0;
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
    // The script's update feed, made by its first update feed or update source; its key pair and
    // loopback server last for the script.
    struct UpdateFeed;
    std::shared_ptr<UpdateFeed> feed_;
    // The script's feedback service, made by its first feedback-server line; and a loopback port
    // bound but never listened on, which the bundle names without one.
    struct FeedbackService;
    std::shared_ptr<FeedbackService> feedback_;
    struct ClosedPort;
    std::shared_ptr<ClosedPort> closedPort_;
    // Where the machine holds the program's bundle (empty without a sandbox).
    std::filesystem::path installedBundle_;
    // The install action asked for the program to start again.
    std::shared_ptr<bool> relaunchAsked_ = std::make_shared<bool>(false);
    // The editor `editor open` made and its window; gone with the program.
    std::shared_ptr<SnippetsEditor> editor_;
    std::shared_ptr<platform::ui::AppWindow> editorWindow_;
    // The first-run window `open welcome` made; gone with the program.
    std::shared_ptr<WelcomeWindow> welcome_;
    // The list `editor open` last named ("autoreplace" or "text"): while the settings window's
    // snippets page is shown, the editor commands use the page's editor of that list.
    std::string editorList_;
    // The editor the commands use and its window: the page's, else the one `editor open` made.
    std::shared_ptr<SnippetsEditor> usedEditor(std::shared_ptr<platform::ui::AppWindow>& window) const;
};

} // namespace quorvel::scenario
