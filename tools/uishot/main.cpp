// Pictures of what the menu-bar presence shows, rendered from the headless interface tree so a
// person can look at them:
//
//   quorvel-uishot [OUTPUT-FOLDER]
//   quorvel-uishot --references FOLDER
//
// The status item in its styles and states, the open menu in English and Russian, the banner
// samples, the call recorder's four banners in the light and the dark appearance, the history Dock
// icons, the dictation indicator (in its panel and in the notch island),
// the snippet picker with a tip, the snippets editors, the shortcut recorder's panel in four states,
// and the settings window (the root page, and the full layout at each section, light and dark).
// Without a folder the pictures go to a new private folder
// (mode 0700) in the temporary folder, whose path is printed. With --references only the settings
// window's reference pictures are written, into FOLDER (tests/fixtures/ui keeps them). The run uses
// a throwaway profile on a fresh simulated desktop; nothing of the user's own settings is read or
// changed. The run fails when the history list's or the first-run page's colours read from their
// pictures fall below their contrasts (PictureContrast.hpp).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/AppBanner.hpp"
#include "app/AppDelegate.hpp"
#include "app/DockPresence.hpp"
#include "app/MenuBarController.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "history/SnippetPicker.hpp"
#include "history/SnippetStore.hpp"
#include "history/SnippetsEditor.hpp"
#include "history/TextSnippetStore.hpp"
#include "history/VoiceHistory.hpp"
#include "keyboard/AppHealth.hpp"
#include "keyboard/KeyboardLayoutCache.hpp"
#include "keyboard/LayoutManager.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/InputSourceSystem.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/EventMonitor.hpp"
#include "platform/ui/FontConfiguration.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/MenuPicture.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/StatusItem.hpp"
#include "platform/ui/SymbolIcons.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tools/support/LeakSuppressions.hpp"
#include "tools/support/ThrowawayHome.hpp"
#include "tools/uishot/FeedbackPictures.hpp"
#include "tools/uishot/HistoryPictures.hpp"
#include "tools/uishot/PictureContrast.hpp"
#include "tools/uishot/SettingsPictures.hpp"
#include "tools/uishot/WelcomePictures.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/HotkeyGuard.hpp"
#include "ui/SoundPickers.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/HotkeyRecorderPanel.hpp"
#include "ui/settings/ModePicker.hpp"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using quorvel::AppSettings;
using quorvel::MenuBarController;

std::string makePrivateFolder(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl; // mkdtemp makes it 0700
}

// A folder given by the user is used when it is a real folder of ours; it is never a link.
bool usableFolder(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        if (!fs::create_directories(dir, ec)) return false;
        ::chmod(dir.c_str(), 0700);
    }
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

void advance(double seconds) { platform::dispatch::Scheduler::advance(seconds); }

void selectSource(const std::string& id) {
    platform::sim::Desktop::current().inputSources().userSelect(id);
    advance(0);
    quorvel::KeyboardLayoutCache::refreshOnMain();
}

class Shots {
  public:
    explicit Shots(fs::path dir) : dir_(std::move(dir)) {}

    // Names each symbol the picture drew without an icon.
    static void reportUnmappedSymbols(const std::string& name) {
        for (const auto& symbol : ui::SymbolIcons::takeUnmapped())
            std::fprintf(
                stderr, "quorvel-uishot: %s: the symbol \"%s\" has no icon; it is drawn as a framed letter\n",
                name.c_str(), symbol.c_str());
    }
    void write(const std::string& name, const std::optional<std::vector<std::uint8_t>>& png) {
        reportUnmappedSymbols(name);
        if (png && ui::Bitmap::writeFile(dir_ / name, *png)) {
            std::printf("%s\n", (dir_ / name).c_str());
            return;
        }
        std::fprintf(stderr, "quorvel-uishot: could not write %s\n", name.c_str());
        failed_ = true;
    }
    void statusItem(const std::string& name, MenuBarController& menuBar) {
        advance(0.5); // one poll tick draws the title
        write(name, ui::MenuPicture::renderStatusItemPNG(*menuBar.statusItem()));
    }
    void openMenu(const std::string& name, MenuBarController& menuBar) {
        menuBar.statusItem()->click(false);
        if (auto* menu = ui::Menu::openMenu()) {
            write(name, ui::MenuPicture::renderPNG(*menu));
            menu->close();
        } else {
            std::fprintf(stderr, "quorvel-uishot: the menu did not open\n");
            failed_ = true;
        }
    }
    // The indicator as shown, through its own diagnostic shot.
    void indicator(const std::string& name) {
        auto path = dir_ / name;
        std::error_code ec;
        fs::remove(path, ec);
        advance(0.5); // the decoder animation and the island's opening end
        quorvel::VoiceIndicator::shared().saveShot(path);
        reportUnmappedSymbols(name);
        if (fs::exists(path, ec)) {
            std::printf("%s\n", path.c_str());
            return;
        }
        std::fprintf(stderr, "quorvel-uishot: could not write %s\n", name.c_str());
        failed_ = true;
    }
    const fs::path& dir() const { return dir_; }
    bool failed() const { return failed_; }

  private:
    fs::path dir_;
    bool failed_ = false;
};

// The picker with the last dictation and three snippets, its tip, and thirty snippets scrolled.
void pickerShots(Shots& shots) {
    using quorvel::SnippetPicker;
    using quorvel::TextSnippetStore;
    auto& picker = SnippetPicker::shared();
    quorvel::VoiceHistory::shared().add("Let's meet at the station at nine and take the early train",
                                        std::nullopt, std::nullopt);
    TextSnippetStore::shared().setAll({{"Greeting", "Hello, and thank you for your message."},
                                       {"Bank", "IBAN DE12 3456 7890 1234 5678 90\nBIC ABCDEFGH"},
                                       {"Signature", "Best regards,\nAnna Petrova\nQuorvel team"}});
    advance(0);
    if (!picker.show() || !picker.panel()) {
        std::fprintf(stderr, "quorvel-uishot: the picker did not open\n");
        return;
    }
    shots.write("picker.png", ui::Bitmap::renderViewPNG(*picker.panel()->contentView(), 2));
    // Resting on the signature's row brings its tip.
    const auto& rows = picker.rows();
    if (rows.size() == 4) {
        rows[3]->mouseEntered({});
        advance(SnippetPicker::tipDelay + 0.05);
    }
    if (auto tip = picker.tipPanel())
        shots.write("picker_tip.png", ui::Bitmap::renderViewPNG(*tip->contentView(), 2));
    else
        std::fprintf(stderr, "quorvel-uishot: the picker's tip did not show\n");
    picker.hide();

    std::vector<quorvel::StringPair> many;
    for (int i = 1; i <= 30; ++i)
        many.emplace_back("Snippet " + std::to_string(i), "The text of snippet number " + std::to_string(i));
    TextSnippetStore::shared().setAll(many);
    advance(0);
    if (picker.show() && picker.panel())
        shots.write("picker_30.png", ui::Bitmap::renderViewPNG(*picker.panel()->contentView(), 2));
    picker.hide();
}

// Both editors as the settings page shows them: empty, filled, and a row in the middle of a drag.
void editorShots(Shots& shots) {
    using quorvel::SnippetsEditor;
    const auto background = ui::Color::rgb(0.12, 0.12, 0.13);
    auto shoot = [&](const std::string& name, const std::shared_ptr<SnippetsEditor>& editor) {
        auto size = editor->fittingSize();
        editor->setFrame({0, 0, 520, size.height});
        editor->layoutSubtree();
        shots.write(name, ui::Bitmap::renderViewPNG(*editor, 2, background));
    };
    quorvel::SnippetStore::shared().setAll({});
    quorvel::TextSnippetStore::shared().setAll({});
    shoot("editor_autoreplace_empty.png", SnippetsEditor::make({0, 0, 520, 200}));
    shoot("editor_text_empty.png", SnippetsEditor::make({0, 0, 520, 200}, quorvel::TextSnippetStore::shared(),
                                                        "snip.phName", "snip.phText", true, true));
    quorvel::SnippetStore::shared().setAll(
        {{"!sig", "Best regards, Anna"}, {"omw", "On my way!"}, {"tm", "™"}});
    shoot("editor_autoreplace.png", SnippetsEditor::make({0, 0, 520, 200}));
    quorvel::TextSnippetStore::shared().setAll({{"Greeting", "Hello, and thank you for your message."},
                                                {"Bank", "IBAN DE12 3456 7890"},
                                                {"Signature", "Best regards, Anna"},
                                                {"Address", "Lenina 1, Moscow"}});
    auto text = SnippetsEditor::make({0, 0, 520, 200}, quorvel::TextSnippetStore::shared(), "snip.phName",
                                     "snip.phText", true, true);
    shoot("editor_text.png", text);
    // Pressed on the first row's grip and dragged down two rows, not yet let go.
    auto window = ui::AppWindow::make({200, 200, 560, 240}, ui::StyleMask::titled);
    auto content = std::make_shared<ui::View>(ui::Rect{0, 0, 560, 240});
    content->addSubview(text);
    text->setFrame({20, 20, 520, text->fittingSize().height});
    text->layoutSubtree();
    window->setContentView(content);
    ui::activateIgnoringOtherApps();
    window->makeKeyAndOrderFront();
    window->pressMouse(text->gripPointInWindow(0));
    window->dragMouse(text->dragPointInWindow(0, 2));
    advance(0);
    shots.write("editor_text_dragging.png", ui::Bitmap::renderViewPNG(*text, 2, background));
    window->releaseMouse(text->dragPointInWindow(0, 2));
    advance(0.2);
    window->close();
}

// The label in the view's tree that shows the text, if any.
const ui::Label* labelShowing(const ui::View& view, const std::string& text) {
    const auto* label = dynamic_cast<const ui::Label*>(&view);
    if (label && label->text() == text) return label;
    for (const auto& child : view.subviews())
        if (const auto* found = labelShowing(*child, text)) return found;
    return nullptr;
}

// Says so when the banner's line limit cuts its body.
void reportCutBody(const std::string& name, const ui::View& card, const std::string& body) {
    const ui::Label* shown = labelShowing(card, body);
    if (!shown) return;
    const double width = shown->frame().width;
    ui::Label whole(body);
    whole.setFont(shown->font());
    whole.setLineBreak(shown->lineBreak());
    whole.setMaximumNumberOfLines(0);
    const std::size_t lines = shown->lines(width).size(), needed = whole.lines(width).size();
    if (needed > lines)
        std::fprintf(stderr, "quorvel-uishot: %s: the body is cut after %zu lines; it needs %zu\n",
                     name.c_str(), lines, needed);
}

// The call recorder's banners as the banner shows them, in both languages, under the light and the
// dark appearance over a desktop of that appearance (the card itself stays dark, as it does on the
// system).
void callBannerShots(Shots& shots) {
    namespace L10n = quorvel::L10n;
    struct CallBanner {
        const char* name;
        const char* title;
        const char* body;
        std::vector<std::pair<const char*, bool>> actions; // the title's key, coral
    };
    const CallBanner banners[] = {
        {"permission", "call.noPermissionTitle", "call.noPermissionBody", {{"call.noPermissionOpen", true}}},
        {"silence",
         "call.silenceTitle",
         "call.silenceBody",
         {{"call.silenceStop", true}, {"call.silenceContinue", false}}},
        {"stalled", "call.stalledTitle", "call.stalledBody", {}},
        {"mic_only", "call.noSystemAudioTitle", "call.noSystemAudioBody", {{"call.noPermissionOpen", true}}},
    };
    struct Look {
        const char* name;
        const char* appearance;
        ui::Color desktop;
    };
    const Look looks[] = {{"light", "NSAppearanceNameAqua", ui::Color::white(0.93)},
                          {"dark", "NSAppearanceNameDarkAqua", ui::Color::rgb(0.12, 0.12, 0.13)}};
    constexpr double margin = 24, scale = 2;
    auto& banner = quorvel::AppBanner::shared();
    auto& app = ui::Application::shared();
    const std::string appearance = app.appearanceName();
    for (const char* language : {"en", "ru"}) {
        AppSettings::shared().setLanguage(language);
        for (const Look& look : looks) {
            app.setAppearanceName(look.appearance);
            for (const CallBanner& b : banners) {
                const std::string name =
                    std::string("banner_call_") + b.name + "_" + language + "_" + look.name + ".png";
                std::vector<quorvel::AppBanner::Action> actions;
                for (auto [key, coral] : b.actions) actions.push_back({L10n::t(key), coral, [] {}});
                banner.show(L10n::t(b.title), L10n::t(b.body), std::move(actions), 0, nullptr, nullptr);
                advance(0.5); // presented and faded in
                const auto card = banner.card();
                const auto png = card ? ui::Bitmap::renderViewPNG(*card, scale) : std::nullopt;
                if (!png) {
                    shots.write(name, std::nullopt);
                    continue;
                }
                if (&look == &looks[0]) reportCutBody(name, *card, L10n::t(b.body));
                const ui::Size size = card->frame().size();
                shots.write(name,
                            ui::Bitmap::renderPNG(
                                {size.width + 2 * margin, size.height + 2 * margin}, scale,
                                [&](ui::Canvas& canvas) {
                                    canvas.drawImageData(*png, {margin, margin, size.width, size.height}, 1);
                                },
                                look.desktop));
                banner.dismiss();
                advance(0.5);
            }
        }
    }
    app.setAppearanceName(appearance);
    AppSettings::shared().setLanguage("en");
}

void indicatorShots(Shots& shots) {
    using quorvel::VoiceIndicator;
    auto& settings = AppSettings::shared();
    settings.setLanguage("en");
    auto& desktop = platform::sim::Desktop::current();
    desktop.setMouseLocation({400, 300});
    auto& indicator = VoiceIndicator::shared();
    const std::string live = "the quick brown fox jumps over the lazy dog and keeps on running far away";
    auto levels = [&] {
        for (float level : {0.02f, 0.2f, 0.6f, 0.35f, 0.5f, 0.15f, 0.4f, 0.25f, 0.1f, 0.3f}) {
            indicator.pushLevel(level);
            advance(1.0 / 30);
        }
    };

    indicator.showRecording();
    shots.indicator("indicator_recording.png");
    levels();
    indicator.showLive(live);
    shots.indicator("indicator_live.png");
    indicator.showProcessing();
    shots.indicator("indicator_processing.png");
    indicator.showToast("Saved the recording: call-2026-12-16.m4a", [] {});
    shots.indicator("indicator_toast_action.png");
    indicator.hide();
    advance(5);

    // A notched built-in panel: 3024 × 1964 pixels, a 32-point inset, a notch 200 points wide.
    desktop.setScreens({platform::sim::Desktop::notchedBuiltInScreen()});
    indicator.setForceIsland(true);
    indicator.showRecording();
    levels();
    shots.indicator("island_recording.png");
    indicator.showLive(live);
    shots.indicator("island_live.png");
    indicator.showProcessing();
    shots.indicator("island_processing.png");
    indicator.showToast("Nothing to insert: there is no last dictation");
    shots.indicator("island_toast.png");
    indicator.hide();
    advance(5);
    indicator.setForceIsland(false);
}

// The shortcut recorder's panel waiting, holding ⌃⌥, armed with a system clash and refused, light
// and dark.
void recorderShots(Shots& shots) {
    namespace L10n = quorvel::L10n;
    using quorvel::HotkeyRecorderPanel;
    AppSettings::shared().setLanguage("en");
    auto& recorder = HotkeyRecorderPanel::shared();
    ui::activateIgnoringOtherApps();
    const std::string clash =
        L10n::tf("hkrec.warn.system", {std::string("Select the previous input source")});
    // ⌘V refused as the recorder refuses it.
    const std::string busy = quorvel::HotkeyGuard::busyMessage(
        quorvel::HotkeyGuard::rejection(platform::events::Keys::v, platform::events::Flags::command)
            .value_or(std::string()));
    for (bool dark : {false, true}) {
        const std::string look = dark ? "_dark.png" : "_light.png";
        recorder.show(
            L10n::t("hkrec.what.pasteLast"), nullptr, [] {}, [] {});
        recorder.panel->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
        shots.write("recorder_waiting" + look, quorvel::uishot::renderWindowPNG(*recorder.panel, 2));
        recorder.render(HotkeyRecorderPanel::parts(0xC0000, std::nullopt), false, std::nullopt);
        shots.write("recorder_holding" + look, quorvel::uishot::renderWindowPNG(*recorder.panel, 2));
        recorder.render(HotkeyRecorderPanel::parts(0xC0000, std::string("K")), true, clash);
        shots.write("recorder_armed" + look, quorvel::uishot::renderWindowPNG(*recorder.panel, 2));
        recorder.warn(busy, HotkeyRecorderPanel::parts(0x100000, std::string("V")));
        shots.write("recorder_refused" + look, quorvel::uishot::renderWindowPNG(*recorder.panel, 2));
        recorder.hide();
    }
}

// The dictation shortcut's test panel waiting for a press, light and dark; Escape ends each test.
void voiceTestShots(Shots& shots) {
    AppSettings::shared().setLanguage("en");
    AppSettings::shared().setVoiceEnabled(true);
    ui::activateIgnoringOtherApps();
    auto page = quorvel::DetailVC::make(600, true);
    for (bool dark : {false, true}) {
        page->testVoiceHotkey();
        advance(0);
        std::shared_ptr<ui::AppWindow> panel;
        for (const auto& window : ui::AppWindow::visibleWindows())
            if (window->title() == "Quorvel" && window->frame().width <= 400) panel = window;
        if (!panel) {
            std::fprintf(stderr, "quorvel-uishot: the shortcut test showed no panel\n");
            continue;
        }
        panel->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
        if (const auto content = panel->contentView()) ui::announceEffectiveAppearanceChange(*content);
        shots.write(std::string("voice_test") + (dark ? "_dark.png" : "_light.png"),
                    quorvel::uishot::renderWindowPNG(*panel, 2));
        ui::runLocalMonitors({platform::events::EventType::keyDown, 53, "", 0, false});
        advance(0);
    }
}

// The shortcut controls and the sound pickers, light and dark: each closed, as its row shows it,
// and open, its list as a menu with the current row checked.
void controlShots(Shots& shots) {
    AppSettings::shared().setLanguage("en");
    using Make = std::function<std::pair<std::shared_ptr<ui::View>, ui::PopUpButton*>()>;
    auto control = [](auto made) {
        return std::pair<std::shared_ptr<ui::View>, ui::PopUpButton*>(made, made->pop.get());
    };
    auto picker = [](auto made) {
        return std::pair<std::shared_ptr<ui::View>, ui::PopUpButton*>(made, made.get());
    };
    const std::vector<std::pair<std::string, Make>> kinds = {
        {"hotkey_control", [&] { return control(std::make_shared<quorvel::HotkeyControl>()); }},
        {"instant_control", [&] { return control(std::make_shared<quorvel::InstantSwitchControl>()); }},
        {"voice_hotkey_control", [&] { return control(std::make_shared<quorvel::VoiceHotkeyControl>()); }},
        {"translate_hotkey_control",
         [&] { return control(std::make_shared<quorvel::TranslateHotkeyControl>()); }},
        {"sound_picker", [&] { return picker(std::make_shared<quorvel::SoundPicker>()); }},
        {"translate_sound_picker", [&] { return picker(std::make_shared<quorvel::TranslateSoundPicker>()); }},
    };
    for (const auto& [name, make] : kinds)
        for (bool dark : {false, true}) {
            const std::string look = dark ? "_dark.png" : "_light.png";
            auto [view, pop] = make();
            const ui::Size size = view->fittingSize();
            // Room around the control, as in its card.
            auto frame = std::make_shared<ui::View>(ui::Rect{0, 0, size.width + 24, size.height + 20});
            frame->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
            view->setFrame({12, 10, size.width, size.height});
            frame->addSubview(view);
            frame->layoutSubtree();
            shots.write(name + look,
                        ui::Bitmap::renderViewPNG(*frame, 2, ui::Color::windowBackground().resolved(dark)));
            ui::Menu menu;
            for (int i = 0; i < pop->numberOfItems(); ++i) {
                auto item = std::make_shared<ui::MenuItem>(pop->item(i)->title, nullptr);
                if (i == pop->indexOfSelectedItem()) item->setState(ui::ControlState::on);
                menu.addItem(item);
            }
            shots.write(name + "_open" + look, ui::MenuPicture::renderPNG(menu, 2, dark));
        }
}

// The title bar's mode switch, light and dark: Basics chosen, Everything chosen, and Basics hovered
// while Everything is chosen (the hover pinned as the developer switch pins it).
void modePickerShots(Shots& shots) {
    AppSettings::shared().setLanguage("en");
    namespace L10n = quorvel::L10n;
    struct State {
        const char* name;
        int selected;
        bool hover;
    };
    for (const State& s : {State{"basics", 0, false}, State{"everything", 1, false}, State{"hover", 1, true}})
        for (bool dark : {false, true}) {
            if (s.hover) platform::foundation::ProcessInfo::setEnvironment("QUORVEL_MODEHOVER", "0");
            auto picker = std::make_shared<quorvel::ModePicker>(
                std::vector<std::string>{L10n::t("mode.simple"), L10n::t("mode.pro")});
            if (s.hover) platform::foundation::ProcessInfo::setEnvironment("QUORVEL_MODEHOVER", "");
            picker->setSelected(s.selected);
            advance(0.5); // the thumb's slide ends
            const ui::Rect f = picker->frame();
            auto frame = std::make_shared<ui::View>(ui::Rect{0, 0, f.width + 32, f.height + 24});
            frame->setAppearanceName(dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
            picker->setFrame({16, 12, f.width, f.height});
            frame->addSubview(picker);
            frame->layoutSubtree();
            shots.write(std::string("mode_switch_") + s.name + (dark ? "_dark.png" : "_light.png"),
                        ui::Bitmap::renderViewPNG(*frame, 2, ui::Color::windowBackground().resolved(dark)));
        }
}

// The settings window's pictures, each on a fresh profile (the process is reset for each). The kept
// references are drawn as their test draws them, without the shell's services.
void settingsShots(Shots& shots, const std::vector<quorvel::uishot::SettingsPicture>& pictures,
                   bool withServices = true) {
    for (const auto& picture : pictures)
        shots.write(picture.fileName(), quorvel::uishot::drawSettingsPicture(picture, [withServices] {
                        if (withServices) quorvel::AppDelegate::installDataServices();
                    }));
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    const bool references = argc == 3 && std::string(argv[1]) == "--references";
    if (!references && (argc > 2 || (argc == 2 && std::string(argv[1]).starts_with("-")))) {
        std::fprintf(stderr,
                     "usage: quorvel-uishot [OUTPUT-FOLDER]\n       quorvel-uishot --references FOLDER\n");
        return 64;
    }
    // Pictures are drawn with exactly these fonts, so that they are the same on every machine.
    if (const auto missing = ui::FontConfiguration::missingFiles(); !missing.empty()) {
        for (const auto& file : missing)
            std::fprintf(stderr, "quorvel-uishot: %s; scripts/bootstrap installs it\n",
                         ui::FontConfiguration::describeMissing(file).c_str());
        return 1;
    }
    fs::path out = references  ? fs::path(argv[2])
                   : argc == 2 ? fs::path(argv[1])
                               : fs::path(makePrivateFolder("quorvel-uishot-"));
    if (out.empty() || !usableFolder(out)) {
        std::fprintf(stderr, "quorvel-uishot: can't use the folder %s\n", out.c_str());
        return 1;
    }
    // A throwaway profile: settings, logs and caches of this run live in their own private folder.
    quorvel::tools::ThrowawayHome profile("quorvel-uishot-profile-");
    if (profile.root().empty()) return 1;

    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
    platform::sim::Desktop::reset();
    Shots shots(out);
    if (references) {
        settingsShots(shots, quorvel::uishot::referencePictures(), false);
        return shots.failed() ? 1 : 0;
    }
    {
        auto& settings = AppSettings::shared();
        settings.setLanguage("en");
        quorvel::AppHealth::flags().isEngineLive = [] { return true; };
        auto menuBar = MenuBarController::make(quorvel::LayoutManager::make());

        shots.statusItem("status_brand_en.png", *menuBar);
        settings.setMenuBarStyle("flag");
        menuBar->applyIconStyle();
        selectSource(platform::inputsources::Layouts::kRussianPC);
        shots.statusItem("status_flag_ru.png", *menuBar);
        selectSource(platform::inputsources::Layouts::kABC);
        settings.setMenuBarStyle("keyboard");
        menuBar->applyIconStyle();
        quorvel::AppHealth::flags().isEngineLive = [] { return false; };
        shots.statusItem("status_keyboard_engine_down.png", *menuBar);
        quorvel::AppHealth::flags().isEngineLive = [] { return true; };
        settings.setMenuBarStyle("hidden");
        menuBar->applyIconStyle();
        shots.statusItem("status_hidden.png", *menuBar);
        settings.setMenuBarStyle("brand");
        menuBar->applyIconStyle();
        menuBar->setCallRecording(true);
        shots.statusItem("status_call.png", *menuBar);
        menuBar->setCallRecording(false);

        menuBar->setVoiceState(MenuBarController::VoiceState::recording);
        for (float level : {0.02f, 0.2f, 0.6f, 0.3f, 0.1f}) {
            menuBar->pushLevel(level);
            advance(1.0 / 24);
        }
        advance(0.3);
        shots.write("status_recording.png", ui::MenuPicture::renderStatusItemPNG(*menuBar->statusItem()));
        menuBar->setVoiceState(MenuBarController::VoiceState::processing);
        shots.write("status_recognizing.png", ui::MenuPicture::renderStatusItemPNG(*menuBar->statusItem()));
        menuBar->setVoiceState(MenuBarController::VoiceState::idle);

        shots.openMenu("menu_en.png", *menuBar);
        settings.setLanguage("ru");
        selectSource(platform::inputsources::Layouts::kRussianPC);
        shots.openMenu("menu_ru.png", *menuBar);

        auto& banner = quorvel::AppBanner::shared();
        for (const char* language : {"ru", "en"}) {
            settings.setLanguage(language);
            std::string lang = language;
            banner.renderSample(out / ("banner_" + lang + ".png"));
            banner.renderLearnSample(out / ("banner_learn_" + lang + ".png"));
            for (const char* kind : {"banner_", "banner_learn_"}) {
                auto path = out / (kind + lang + ".png");
                std::error_code ec;
                if (fs::exists(path, ec))
                    std::printf("%s\n", path.c_str());
                else
                    std::fprintf(stderr, "quorvel-uishot: could not write %s\n", path.c_str());
            }
        }
        settings.setLanguage("en");
        for (auto badge : quorvel::DockPresence::allBadges) {
            std::string name = "dock_history_" + std::string(quorvel::DockPresence::rawValue(badge)) + ".png";
            quorvel::DockPresence::writeHistoryIconPNG((out / name).string(), badge);
            std::printf("%s\n", (out / name).c_str());
        }
    }
    callBannerShots(shots);
    indicatorShots(shots);
    pickerShots(shots);
    editorShots(shots);
    recorderShots(shots);
    voiceTestShots(shots);
    controlShots(shots);
    modePickerShots(shots);
    settingsShots(shots, quorvel::uishot::settingsPictures());
    // The colours of the history list and the first-run page are read back from their pictures.
    quorvel::uishot::PictureContrasts contrasts;
    quorvel::uishot::drawHistoryPictures(
        [&shots](const std::string& name, const std::optional<std::vector<std::uint8_t>>& png) {
            shots.write(name, png);
        },
        contrasts.inspector());
    quorvel::uishot::drawWelcomePictures(
        [&shots](const std::string& name, const std::optional<std::vector<std::uint8_t>>& png) {
            shots.write(name, png);
        },
        [] { return quorvel::DockPresence::bundleIcon(); }, contrasts.inspector());
    quorvel::uishot::drawFeedbackPictures(
        [&shots](const std::string& name, const std::optional<std::vector<std::uint8_t>>& png) {
            shots.write(name, png);
        });
    const auto weak = contrasts.failures();
    for (const auto& reading : weak)
        std::fprintf(stderr, "quorvel-uishot: %s: %s has a contrast of %.2f:1, below %.1f:1\n",
                     reading.picture.c_str(), reading.what.c_str(), reading.ratio, reading.bound);
    return shots.failed() || !weak.empty() ? 1 : 0;
}
