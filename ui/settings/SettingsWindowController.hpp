#pragma once
// The one settings window, kept for the life of the process, in one of two layouts: the simple one
// (the root page alone, 608 points wide) and the full one (the sidebar of sections and the page of
// the selected one). The title bar's switch chooses between them and the choice is remembered;
// opening the window at a page shows the full layout for that visit. Main thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AppWindow.hpp"
#include "platform/ui/WindowController.hpp"
#include "ui/UiServices.hpp"

namespace platform::ui {
class Label;
class SplitViewController;
class StackView;
class View;
class ViewController;
} // namespace platform::ui

namespace quorvel {

class DetailVC;
class ModePicker;
class SidebarVC;

class SettingsWindowController final : public platform::ui::WindowController,
                                       public platform::ui::WindowDelegate,
                                       public std::enable_shared_from_this<SettingsWindowController> {
  public:
    // Builds everything; the window stays off screen until show().
    static std::shared_ptr<SettingsWindowController> make();
    // The controller made last that still lives (the developer views look at it).
    static std::shared_ptr<SettingsWindowController> current();
    SettingsWindowController();

    void show(std::optional<SettingsSection> section);
    void reload();
    // Puts the window into the layout the settings and the visit ask for.
    void applyMode(bool animate);
    // The simple layout is in force: the setting (or QUORVEL_SIMPLE) asks for it and no visit runs.
    bool simpleLayoutInForce() const;

    void windowDidEndLiveResize(platform::ui::AppWindow& window) override;
    void windowWillClose(platform::ui::AppWindow& window) override;
    void windowDidBecomeKey(platform::ui::AppWindow& window) override;

    // Developer hooks.
    void dump(int section, const std::filesystem::path& path);
    void liveDiag(const std::filesystem::path& path);
    void dumpFullWindow(int section, const std::filesystem::path& path);
    void openWhatsNewForDev();

    // The pick on the title bar's switch: simple (Basics) or full (Everything).
    void chooseMode(bool simple);

    std::shared_ptr<platform::ui::SplitViewController> split;
    std::shared_ptr<SidebarVC> sidebar;
    std::shared_ptr<DetailVC> detail;
    std::shared_ptr<DetailVC> rootVC();
    platform::ui::Size proContentSize{896, 700};
    bool proVisit = false;
    bool simpleHook = false;
    std::shared_ptr<platform::ui::StackView> brandBlock;
    std::shared_ptr<ModePicker> modePicker;
    std::shared_ptr<platform::ui::Label> brandVer;
    bool versionShown = true;
    double modeInset = 9;
    std::shared_ptr<platform::ui::ViewController> hostVC;
    std::shared_ptr<platform::ui::View> bodyBox;
    std::shared_ptr<platform::ui::ViewController> bodyChild;

    static constexpr double versionFadeIn = 0.16;
    static constexpr double versionFadeOut = 0.13;

  private:
    void build();
    void setBody(const std::shared_ptr<platform::ui::ViewController>& body);
    void installModeSwitch();
    void placeModeSwitch();
    void refreshModeLink();
    void setVersionVisible(bool visible, bool animated);
    void setContentFrame(platform::ui::Size content, bool animate);
    void correctSimpleHeight();
    double simpleWantedHeight();
    void languageChanged();
    void scheduleDeveloperSwitches();
    void syntheticClick(int half);
    std::weak_ptr<SettingsWindowController> weakSelf() { return weak_from_this(); }

    std::shared_ptr<DetailVC> rootVC_;
};

// What the shell holds: the controller behind the settings window's interface.
std::unique_ptr<SettingsWindow> makeSettingsWindow();

} // namespace quorvel
