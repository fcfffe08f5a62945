/*
 * Lists the settings pictures and draws them one at a time. A SettingsPicture names a section, a
 * look and a variant; drawSettingsPicture resets the context, fills settings, stores and the
 * simulated desktop to suit, and then makes the window, so that it opens on that state. After that
 * it scrolls or clicks its way to the variant's moment, moves the scheduler on and renders. The
 * variant strings tie the list, the file names and the drawing together. renderWindowPNG is also
 * what the history pictures are drawn with.
 */
#include "tools/uishot/SettingsPictures.hpp"

#include <string>
#include <vector>

#include "dictation/ParakeetEngine.hpp"
#include "history/SnippetStore.hpp"
#include "history/TextSnippetStore.hpp"
#include "layout/ExceptionStore.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Bitmap.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Canvas.hpp"
#include "platform/ui/Color.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingRow.hpp"
#include "ui/settings/SettingsWindowController.hpp"
#include "ui/settings/VoiceModelDownloads.hpp"

namespace quorvel::uishot {

namespace ui = platform::ui;

// The notes variants are named for the window they show and leave the section out. Otherwise the
// name is built from its parts: no section, light and no variant gives
// "settings_simple_light.png", and a variant goes in before the look.
std::string SettingsPicture::fileName() const {
    if (variant == "notes") return std::string("release_notes") + (dark ? "_dark.png" : "_light.png");
    if (variant == "notes_small")
        return std::string("release_notes_small") + (dark ? "_dark.png" : "_light.png");
    return "settings_" + (section ? std::string(rawValue(*section)) : std::string("simple")) +
           (variant.empty() ? "" : "_" + variant) + (dark ? "_dark.png" : "_light.png");
}

// Section, look and variant together must be unique, as they make the file name. A variant that
// drawSettingsPicture does not test for would draw the plain page under a new name.
std::vector<SettingsPicture> settingsPictures() {
    std::vector<SettingsPicture> pictures;
    for (bool dark : {false, true}) pictures.push_back({std::nullopt, dark, ""});
    for (SettingsSection section : sidebarCases())
        for (bool dark : {false, true}) pictures.push_back({section, dark, ""});
    // The page the exceptions page opens, which has no sidebar row.
    for (bool dark : {false, true}) pictures.push_back({SettingsSection::ambiguous, dark, ""});
    pictures.push_back({SettingsSection::snippets, false, "keysoff"});
    for (const char* variant : {"download", "stalled", "output", "notch"})
        for (bool dark : {false, true}) pictures.push_back({SettingsSection::voice, dark, variant});
    pictures.push_back({SettingsSection::general, false, "iconhidden"});
    pictures.push_back({SettingsSection::updates, false, "problem"});
    pictures.push_back({SettingsSection::about, false, "ru"});
    for (bool dark : {false, true}) {
        // For the two notes variants the section is merely the page the notes window is opened
        // from; the page itself is not in the picture.
        pictures.push_back({SettingsSection::about, dark, "notes"});
        pictures.push_back({SettingsSection::about, dark, "notes_small"});
        pictures.push_back({SettingsSection::privacy, dark, "secure"});
        pictures.push_back({SettingsSection::voice, dark, "fade"});
    }
    return pictures;
}

// Between them these two cover both looks and both modes: simple mode in light, a section's page
// in dark.
std::vector<SettingsPicture> referencePictures() {
    return {{std::nullopt, false, ""}, {SettingsSection::switching, true, ""}};
}

namespace {

// What the exceptions page shows in its picture: three applications and a dozen words.
void exceptionsFixture() {
    // The applications are put on the desktop before the store refers to them by identifier.
    // Terminal gets a mode but no layout, so the picture has rows with and without one.
    auto& desktop = platform::sim::Desktop::current();
    desktop.installApplication("com.apple.Terminal", "/Applications/Utilities/Terminal.app");
    desktop.installApplication("com.apple.Notes", "/Applications/Notes.app");
    desktop.installApplication("ru.keepcoder.Telegram", "/Applications/Telegram.app");
    auto& store = ExceptionStore::shared();
    store.setAppMode("com.apple.Terminal", "off");
    store.setAppMode("com.apple.Notes", "soft");
    store.setAppLayout("com.apple.Notes", "ru");
    store.setAppMode("ru.keepcoder.Telegram", "off");
    store.setAppLayout("ru.keepcoder.Telegram", "en");
    // Ten ignored words and two learned ones make up the dozen.
    store.setIgnored({"vk", "вк", "тг", "lbdfy", "ntcn", "kubectl", "grep", "ок", "cmd", "npm"});
    store.setLearned({"jkz", "ghbdtn"});
}

// What the snippets page shows in its pictures: both editors filled.
void snippetsFixture() {
    SnippetStore::shared().setAll({{"ndf", "and so forth"},
                                   {"brb", "be right back"},
                                   {"@@", "anna@example.com"},
                                   {"sig.", "Best regards, Anna"}});
    TextSnippetStore::shared().setAll({{"Bank", "IBAN DE12 5001 0517 0648 4898 90"},
                                       {"Address", "Hauptstraße 5, 10115 Berlin"},
                                       {"Thanks", "Thank you, I'll get back to you tomorrow."}});
}

// What the voice page shows in its pictures: the Parakeet model installed and in use, no Whisper
// model (so the other models stay folded), and for "notch" a notched built-in screen.
void voiceFixture(const SettingsPicture& picture) {
    // The models go into the folder above the Parakeet model's own, and the engine is chosen
    // afterwards.
    platform::sim::installToneModels(ParakeetEngine::modelDir().parent_path());
    AppSettings::shared().setVoiceEngine("parakeet");
    if (picture.variant == "notch") {
        auto& desktop = platform::sim::Desktop::current();
        // This is a copy, so the change takes effect with setScreens below. The first screen is
        // replaced and not added to, which leaves further screens as they were.
        auto screens = desktop.screens();
        if (screens.empty())
            screens.push_back(platform::sim::Desktop::notchedBuiltInScreen());
        else
            screens.front() = platform::sim::Desktop::notchedBuiltInScreen();
        desktop.setScreens(screens);
    }
}

// A download of the large model under way at 37 % ("download"), or silent since then for a minute,
// so the row says it is stalled ("stalled"); the downloader only reports, nothing is fetched.
void startVoiceDownload(SettingsWindowController& controller, bool stalled) {
    // Must be in place before the click. It reports 0.37 once and leaves the Done callback
    // uncalled, so the download neither ends nor moves on.
    VoiceModelDownloads::shared().whisper = [](const std::string&, VoiceModelDownloads::Progress progress,
                                               VoiceModelDownloads::Done) { progress(0.37); };
    auto* button = dynamic_cast<ui::Button*>(
        controller.detail->view()->viewWithIdentifier("voice.download.large-v3-turbo"));
    // Without the button the page is still drawn, just with no download on it.
    if (!button) return;
    button->performClick();
    // 61 s of silence takes the row past the minute after which it counts as stalled; 1 s leaves
    // it under way.
    platform::dispatch::Scheduler::advance(stalled ? 61 : 1);
}

// The page scrolled so that that share of what it hides is above the view (the middle of the
// ambiguous page's list, the end of the snippets page).
void scrollToMiddle(SettingsWindowController& controller, double share = 0.5) {
    auto scroll = controller.detail->scrollBox.lock();
    if (!scroll || !scroll->documentView()) return;
    // What does not fit the view: a page of 1400 in a view of 600 hides 800, so a share of 0.5
    // scrolls to 400 and a share of 1 to the very end. A page that fits is left alone.
    const double hidden = scroll->documentView()->frame().height - scroll->contentSize().height;
    if (hidden <= 0) return;
    scroll->contentView()->scrollToPoint({0, hidden * share});
    // Moving the clip view does not by itself tell the scroll view, so its scroller is brought
    // into line here.
    scroll->reflectScrolledClipView();
}

// Automatic checks on but silent for a week, with an error on record.
class BrokenUpdater final : public UpdaterService {
  public:
    // The actions do nothing, so a picture can show their controls without starting a check or an
    // install. What the page learns comes from the two answers at the end.
    void start() override {}
    void checkNow() override {}
    void installPendingNow() override {}
    void enableSilentAndInstall() override {}
    void declinePending() override {}
    bool updatesLookBroken() const override { return true; }
    std::optional<std::string> lastFailure() const override {
        return std::string("The update server did not answer (timed out).");
    }
};

} // namespace

// Draws the content first and the title bar over it, on the window's background in the content's
// own look, so places the views leave bare take the window's colour. The window's alpha plays no
// part, which is why the translucent history picture has its own drawing. A frame of 400 × 820 at
// 2× gives 800 × 1640 pixels; a window without content gives no picture.
std::optional<std::vector<std::uint8_t>> renderWindowPNG(ui::AppWindow& window, double scale) {
    const auto content = window.contentView();
    if (!content) return std::nullopt;
    const auto titlebar = window.titlebarView(); // laid out for the window's size
    const bool dark = content->effectiveAppearanceIsDark();
    const ui::Rect frame = window.frame();
    return ui::Bitmap::renderPNG(
        frame.size(), scale,
        [&](ui::Canvas& canvas) {
            content->render(canvas);
            if (titlebar) titlebar->render(canvas);
        },
        ui::Color::windowBackground().resolved(dark));
}

std::optional<std::vector<std::uint8_t>> drawSettingsPicture(const SettingsPicture& picture,
                                                             const std::function<void()>& services) {
    // The reset comes first, or it could wipe what the caller's services set up. The variants
    // below then replace single services, so they must follow that call.
    platform::ProcessContext::current().reset();
    if (services) services();
    // Static because the services are given its bare address, which has to stay good after this
    // function returns.
    static BrokenUpdater brokenUpdater;
    if (picture.variant == "problem") UiServices::shared().updater = &brokenUpdater;
    if (picture.variant == "secure") UiServices::shared().secureInputShown = [] { return true; };
    // A small external display: the notes window is clamped to it.
    if (picture.variant == "notes_small") {
        // Set before the window is made, so the notes window meets this display when it opens.
        ui::ScreenFrame small;
        small.width = 1024;
        small.height = 600;
        small.displayId = 1;
        platform::sim::Desktop::current().setScreens({small});
    }
    // Fixed here so that the machine's own languages do not change the picture.
    platform::foundation::ProcessInfo::setPreferredLanguages(std::vector<std::string>{"en-US"});
    auto& settings = AppSettings::shared();
    settings.registerDefaults();
    settings.setLanguage(picture.variant == "ru" ? "ru" : "en");
    // A picture without a section is the simple mode's; the same empty section is later handed to
    // show.
    settings.setSimpleMode(!picture.section);
    if (picture.variant == "ru") {
        // A seven-digit count next to small ones. Russian nouns take one form after 3 and 22 and
        // another after 1234567.
        settings.setRescuedCount(1234567);
        settings.setVoiceChars(3);
        settings.setVoiceWords(22);
    }
    if (picture.variant == "iconhidden") settings.setMenuBarStyle("hidden");
    if (picture.section == SettingsSection::exceptions) exceptionsFixture();
    if (picture.section == SettingsSection::snippets) snippetsFixture();
    if (picture.section == SettingsSection::voice) voiceFixture(picture);
    // All three expansion keys go off together, the state this variant is named for.
    if (picture.variant == "keysoff") {
        settings.setSnippetExpandSpace(false);
        settings.setSnippetExpandEnter(false);
        settings.setSnippetExpandTab(false);
    }
    std::optional<std::vector<std::uint8_t>> png;
    {
        // Settings, stores and screens have to be ready by now, since the window is built from
        // them. The inner block lets the controller go before the picture is returned.
        const auto controller = SettingsWindowController::make();
        const auto window = controller->window();
        window->setAppearanceName(picture.dark ? ui::AppearanceName::darkAqua : ui::AppearanceName::aqua);
        // Views that took their colours when they were made are told of the look just set, both in
        // the content and in the title bar, which are separate trees.
        if (const auto content = window->contentView()) ui::announceEffectiveAppearanceChange(*content);
        if (const auto titlebar = window->titlebarView()) ui::announceEffectiveAppearanceChange(*titlebar);
        // The pairs' page is opened from the exceptions page, whose sidebar row stays selected.
        if (picture.section == SettingsSection::ambiguous) controller->show(SettingsSection::exceptions);
        controller->show(picture.section);
        platform::dispatch::Scheduler::advance(1); // the pill's slide and the deferred corrections end
        if (picture.section == SettingsSection::ambiguous) {
            scrollToMiddle(*controller);
            // Moves no time on but lets work that is already due run, so what the scroll set off
            // is done before the drawing. The other scrolled variants do the same.
            platform::dispatch::Scheduler::advance(0);
        }
        // The dark snippets page at its end, where the picker's editor is.
        if (picture.section == SettingsSection::snippets && picture.dark) {
            scrollToMiddle(*controller, 1);
            platform::dispatch::Scheduler::advance(0);
        }
        if (picture.variant == "download" || picture.variant == "stalled") {
            // Starts the download first and scrolls second, since the row may change the page's
            // height, from which the scroll position is worked out.
            startVoiceDownload(*controller, picture.variant == "stalled");
            scrollToMiddle(*controller, 0.55);
            platform::dispatch::Scheduler::advance(0);
        }
        // The Russian about page at its end, where the version and the counters are.
        if (picture.variant == "ru") {
            scrollToMiddle(*controller, 1);
            platform::dispatch::Scheduler::advance(0);
        }
        if (picture.variant == "output") {
            // The group gets a second to unfold before the scrolling, because the hidden height
            // has to be that of the opened page.
            controller->detail->toggleVoiceOutputGroup();
            platform::dispatch::Scheduler::advance(1);
            scrollToMiddle(*controller, 0.45);
            platform::dispatch::Scheduler::advance(0);
        }
        // The warm window's box folding away, caught half faded.
        if (picture.variant == "fade") {
            if (auto* row =
                    dynamic_cast<SettingRow*>(controller->detail->view()->viewWithIdentifier("voice.warm")))
                if (auto* toggle = dynamic_cast<ui::Switch*>(row->control().get())) toggle->performClick();
            // 0.06 s stops partway through the fold. Nothing may advance the time between here and
            // the rendering, or the box would be further gone.
            platform::dispatch::Scheduler::advance(0.06);
        }
        if (picture.variant == "notes" || picture.variant == "notes_small") {
            // The notes window is a second window, so it needs its own look and its own
            // announcement; the settings window's do not reach it. If it does not open, the result
            // stays empty and no settings page is drawn in its place.
            controller->detail->showWhatsNew();
            platform::dispatch::Scheduler::advance(0);
            if (auto notes = controller->detail->whatsNewWindow) {
                notes->setAppearanceName(picture.dark ? ui::AppearanceName::darkAqua
                                                      : ui::AppearanceName::aqua);
                if (const auto content = notes->contentView())
                    ui::announceEffectiveAppearanceChange(*content);
                png = renderWindowPNG(*notes, 2);
                // Closed before the settings window it was opened from.
                notes->close();
            }
        } else {
            png = renderWindowPNG(*window, 2);
        }
        window->close();
    }
    return png;
}

} // namespace quorvel::uishot
