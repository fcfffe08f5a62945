#pragma once
// The program's one status item: the icon style with the input language and a warning badge, the
// health look (tool tip, dimming), the red dot of a call recording, the level bars while the user
// dictates, and the menu with its clicks. Main thread only, except pushLevel.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/AppHealthState.hpp"
#include "app/LevelBars.hpp"
#include "dictation/DictationServices.hpp"
#include "keyboard/LayoutManager.hpp"
#include "platform/foundation/ObserverToken.hpp"
#include "platform/ui/Image.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"
#include "settings/AppSettings.hpp"

namespace platform::dispatch {
class Timer;
}

namespace quorvel {

// The rules of what the status item and its menu show, apart from any status item.
namespace MenuBarRules {

// The warning badge after the language code: U+26A0 in its text form.
inline constexpr const char* badge = "\u26A0\uFE0E";
// The dot of a running call recording.
inline constexpr const char* callDot = "\u25CF";

// The title of the idle display.
struct Title {
    std::string text;     // the plain title, or the text before the dot
    bool callDot = false; // an attributed title: the text in the label colour, then a red dot
    bool operator==(const Title&) const = default;
};
// code: the language code, empty when not shown; warn: a permission is missing or the icon is dimmed.
Title statusTitle(MenuBarStyle style, const std::string& code, bool warn, bool callRecording);

// What the menu's first row is made of.
struct HeaderFacts {
    std::optional<std::string> version;    // "CFBundleShortVersionString"
    std::optional<std::string> identifier; // the bundle identifier
    std::optional<std::string> buildStamp; // "QuorvelBuildStamp"
    bool autoEnabled = true;
};
// "Quorvel 1.2.3 · Name", "-dev" and the stamp's last word for development builds, " · auto off".
std::string headerText(const HeaderFacts& facts);

// What decides which optional rows the menu has.
struct MenuFacts {
    bool pauseSet = false;    // an end time is stored
    bool pauseActive = false; // and lies ahead
    bool needsPermission = false;
    bool inputMonitoringGranted = true;
    bool inApplications = true;
    bool hasProblem = false;  // the health state has a problem text
    bool secureInput = false; // the icon state is secure input
    bool autoEnabled = true;
    bool hasLastDictation = false;
};
struct MenuRows {
    bool pauseRows = false;         // "until" and "resume now"
    bool permission = false;        // the permission item
    bool permissionIsInput = false; // it asks for Input Monitoring, else for Accessibility
    bool moveHint = false;          // "…and move Quorvel to Applications"
    bool problem = false;
    bool problemEnabled = false; // only secure input has something to open
    bool pauseItem = false;      // "Do not disturb" with its lengths
    bool copyLast = false;
    bool operator==(const MenuRows&) const = default;
};
MenuRows menuRows(const MenuFacts& facts);

} // namespace MenuBarRules

class MenuBarController final : public platform::ui::MenuDelegate,
                                public std::enable_shared_from_this<MenuBarController> {
    struct Passkey {};

  public:
    // What dictation reports; its controller maps its own state onto this.
    using VoiceState = quorvel::VoiceState;

    // Made only this way: its clicks, timers and observers hold it weakly.
    static std::shared_ptr<MenuBarController> make(std::shared_ptr<LayoutManager> layout);
    MenuBarController(Passkey, std::shared_ptr<LayoutManager> layout);
    ~MenuBarController() override;
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    // The live instance, none before it is made and after it is gone.
    static MenuBarController* shared();

    // Callbacks the application installs; a missing one makes its item or click do nothing.
    std::function<void()> onOpenSettings;
    std::function<void()> onOpenPrivacy;
    std::function<void()> onShowVoiceHistory;
    std::function<void()> onQuickDictate;
    std::function<void(bool)> onToggleAuto;
    std::function<void()> onCheckUpdates;
    std::function<void()> onQuit;
    std::function<void()> onToggleCallRecording;
    // Run before every rebuild of the menu; it sets needsPermission.
    std::function<void()> recheckPermissions;
    // A permission is missing; written by the application.
    bool needsPermission = false;

    // --- the status item (MenuBarController.cpp)
    void refresh();
    void applyIconStyle();
    void refreshAfterPauseChange() { applyIconStyle(); }
    // The next title update sets the tool tip and the dimming again.
    void invalidateIconState() { shownIconState_.reset(); }
    void languageChanged();
    void setCallRecording(bool on);
    bool callRecording() const { return callRecording_; }

    // The flag image of a language code, cached; none for a code without a flag.
    static std::shared_ptr<const platform::ui::Image> flagImage(const std::string& lang);
    // Language code to flag emoji (the regional-indicator pair of a country).
    static const std::map<std::string, std::string>& flagByLang();
    // The "menubar-mark" PNG of the bundle, read once; none when missing.
    static std::shared_ptr<const platform::ui::Image> markImage();
    // The brand style's image made from the mark, once; none without the mark.
    static std::shared_ptr<const platform::ui::Image> brandStatusImage();
    // The mark, the brand image and the flags, read once per process context.
    struct ImageCaches;

    // --- the dictation display (MenuBarWave.cpp)
    void setVoiceState(VoiceState state);
    VoiceState voiceState() const { return voiceState_; }
    // Any thread: the level reaches the bars on the main queue, only while recording.
    void pushLevel(float level);
    const LevelBars& levelBars() const { return bars_; }

    // --- clicks and the menu (MenuBarMenu.cpp)
    void statusItemClicked();
    void menuNeedsUpdate(platform::ui::Menu& menu) override;
    void menuDidClose(platform::ui::Menu& menu) override;
    void populate(platform::ui::Menu& menu);
    void addLayoutTwins(const std::shared_ptr<platform::ui::MenuItem>& item, std::uint16_t keyCode);
    std::shared_ptr<platform::ui::Menu> microphoneSubmenu();
    // The first system symbol of the names that exists, at the menu font's size; a template
    // unless coloured. None when the system has none of them.
    static std::shared_ptr<const platform::ui::Image>
    icon(std::initializer_list<const char*> names, std::optional<platform::ui::Color> color = std::nullopt);
    // At start-up: with "QUORVEL_MENUSHOT" set to "1" the menu opens 2 s later for a picture.
    void openMenuForShot();

    void toggleAuto();
    void startPause(platform::ui::MenuItem& sender);
    void resumePause();
    void selectMic(platform::ui::MenuItem& sender);
    void showVoiceHistory();
    void copyLastDictation();
    void openSettings();
    void checkUpdatesItem();
    void reportProblem();
    void openPermissions();
    void openInputMonitoring();
    void showSecureInputHelp();
    void quit();

    const std::shared_ptr<platform::ui::StatusItem>& statusItem() const { return statusItem_; }
    const std::shared_ptr<platform::ui::Menu>& menu() const { return menu_; }

  private:
    using Weak = std::weak_ptr<MenuBarController>;
    Weak weakSelf() { return weak_from_this(); }
    // The item's look, its click, the title's polling and the language observer.
    void install();

    void rearmButton();
    void startPolling();
    void updateTitle();
    void runQuickAction();
    void copyLastDictationNow();
    void showToast(const std::string& text);
    std::shared_ptr<platform::ui::MenuItem> addItem(platform::ui::Menu& menu, const std::string& title,
                                                    void (MenuBarController::*action)(),
                                                    const std::string& key = {}, std::uint64_t mask = 0);
    static std::shared_ptr<const platform::ui::Image> keyboardSymbol();

    void startWave();
    // A level pushLevel sent, on the main queue: kept while recording.
    void takeLevel(float level);
    void stopWave();
    void renderWave();

    std::shared_ptr<platform::ui::StatusItem> statusItem_;
    std::shared_ptr<LayoutManager> layout_;
    AppSettings& settings_;
    std::shared_ptr<platform::dispatch::Timer> pollTimer_;
    LevelBars bars_;
    std::shared_ptr<platform::dispatch::Timer> waveTimer_;
    bool callRecording_ = false;
    VoiceState voiceState_ = VoiceState::idle;
    std::optional<std::string> lastFlagLang_; // none: the flag is to be drawn afresh
    std::optional<AppHealth::IconState> shownIconState_;
    std::shared_ptr<platform::ui::Menu> menu_;
    std::set<std::string> twinLetters_;
    std::optional<platform::foundation::ObserverToken> languageObserver_;
};

} // namespace quorvel
