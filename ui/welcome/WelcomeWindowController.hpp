#pragma once
// The first-run window: a tall, narrow, scrolling page of fixed width that greets a new user with
// the logo's intro, then shows the two permissions live, what the program does, the shortcut
// controls, the speech-model download, the translation language pack and a practice field. It only
// reads and edits settings through the shared shortcut controls and starts downloads through the
// engines; its own state lives only while it is open. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/WindowController.hpp"
#include "ui/UiServices.hpp"

namespace platform::ui {
class Button;
class Image;
class Label;
class StackView;
class View;
} // namespace platform::ui

namespace quorvel {

// The logo animation on the intro overlay, as the shell makes it (the window cannot reach the
// shell's view itself): its view, the start of the animation and where its end is reported.
struct WelcomeLogo {
    std::shared_ptr<platform::ui::View> view;
    std::function<void()> play;
    // The controller hands over what to run when the animation has ended.
    std::function<void(std::function<void()>)> setOnFinished;
};

class WelcomeWindowController final : public platform::ui::WindowController,
                                      public platform::ui::WindowDelegate,
                                      public std::enable_shared_from_this<WelcomeWindowController> {
  public:
    static constexpr double windowWidth = 480;
    static constexpr double windowHeight = 640;
    static constexpr double minHeight = 430;
    static constexpr double maxHeight = 1200;
    static constexpr double permInterval = 1.0;
    static constexpr double fadeDuration = 0.5;
    static constexpr const char* langSettingsURL =
        "x-apple.systempreferences:com.apple.Localization-Settings.extension";
    // The page's quietest texts: the label colour at an opacity that still reads on the window in
    // either appearance (the system's tertiary is too faint for paragraphs on it).
    static constexpr platform::ui::Color tertiaryText = platform::ui::Color::label().withAlpha(0.45);

    // What the window takes of the shell and the engines; tests put fakes in.
    struct Collaborators {
        // The application icon of the header; none draws an empty square.
        std::function<std::shared_ptr<const platform::ui::Image>()> appIcon;
        // The logo of the intro, centred on the overlay at the given size.
        std::function<WelcomeLogo(platform::ui::Rect)> makeLogo;
        std::function<bool()> modelInstalled;
        std::function<bool()> hasUsableModel;
        // Fetches the recommended speech model: `progress` (a fraction of the whole) from any
        // thread, `done` once on the main queue with whether the model is installed.
        std::function<void(std::function<void(double)> progress, std::function<void(bool)> done)>
            downloadModel;
        // Whether the Russian–English translation pack is installed; the answer from any thread.
        std::function<void(std::function<void(bool)>)> packInstalled;
        // The engines' own answers; the logo is the icon, ending 0.6 s after it starts.
        static Collaborators standard();
    };

    // Made and built (init()), off screen until show().
    static std::shared_ptr<WelcomeWindowController>
    make(Collaborators collaborators = Collaborators::standard());
    explicit WelcomeWindowController(Collaborators collaborators);
    ~WelcomeWindowController() override;

    std::function<void()> onOpenSettings;
    std::function<void()> onClose;

    // Creates the window and builds the page; nothing is shown.
    void init();
    // Brings the window up and replays the intro.
    void show();
    void dismissIntro();
    void openSettings();
    void goClose();

    // Live rows.
    void refreshPerms();
    void grantAX();
    void grantMic();
    void downloadVoice();
    void openLangSettings();
    // "0%" to "100%": the fraction cut toward zero, values outside 0 to 1 held at the ends.
    static std::string percentText(double fraction);

    void windowWillClose(platform::ui::AppWindow& window) override;
    void windowWillStartLiveResize(platform::ui::AppWindow& window) override;
    void windowDidResize(platform::ui::AppWindow& window) override;
    void windowDidEndLiveResize(platform::ui::AppWindow& window) override;

    std::vector<std::shared_ptr<platform::ui::View>> fullWidth;
    std::weak_ptr<platform::ui::Button> voiceBtn;
    std::weak_ptr<platform::ui::View> introOverlay;
    std::weak_ptr<platform::ui::View> introLogo;
    bool voiceDownloading = false;
    std::shared_ptr<platform::dispatch::Timer> permTimer;
    std::weak_ptr<platform::ui::Label> axStatus;
    std::weak_ptr<platform::ui::Button> axBtn;
    std::weak_ptr<platform::ui::Label> micStatus;
    std::weak_ptr<platform::ui::Button> micBtn;
    std::weak_ptr<platform::ui::Label> trPackStatus;
    std::optional<double> liveResizeX;

    // The page's column, for tests and pictures.
    std::shared_ptr<platform::ui::StackView> pageStack() const { return stack_; }
    std::weak_ptr<WelcomeWindowController> weakSelf() { return weak_from_this(); }

  private:
    // An empty view that takes the room left in a row.
    static std::shared_ptr<platform::ui::View> flexibleSpace();
    void build();
    void addSection(const std::string& text);
    void addBullet(const std::string& text);
    void addControlRow(const std::string& title, std::shared_ptr<platform::ui::View> control);
    // A wrapping label of the page at that size and colour, full width.
    void addText(const std::string& text, double size, int tone);
    void addSpacer(double height);
    void addPermRows();
    struct PermRow {
        std::shared_ptr<platform::ui::Label> status;
        std::shared_ptr<platform::ui::Button> button;
    };
    PermRow addPermRow(platform::ui::StackView& stack, const std::string& title, const std::string& sub,
                       bool granted, void (WelcomeWindowController::*action)());
    void addVoiceRow();
    void addTrPackRow(platform::ui::StackView& stack);
    void refreshTrPackStatus();
    void addPracticeField();
    void addFooter();
    // The shortcut controls of the control rows as wide as the widest of them, so they line up, in
    // rows of that width.
    void alignControls(double rowWidth);
    void addIntroOverlay();
    void startPermTimer();
    void stopPermTimer();

    Collaborators collaborators_;
    std::shared_ptr<platform::ui::View> root_;
    std::shared_ptr<platform::ui::StackView> stack_;
    struct ControlRow {
        std::shared_ptr<platform::ui::View> label, control;
    };
    std::vector<ControlRow> rowControls_;
    std::function<void()> playLogo_;
    // Counts the showings, so a fade that ends after a newer show() leaves its overlay up.
    int introRun_ = 0;
};

// The first-run window as the shell and the settings window hold it.
std::unique_ptr<WelcomeWindow> makeWelcomeWindow(WelcomeWindowController::Collaborators collaborators =
                                                     WelcomeWindowController::Collaborators::standard());

} // namespace quorvel
