// Developer switches of the start-up: environment variables with the prefix "QUORVEL_" for
// pictures, demonstrations and diagnostics. A switch is on when it is "1" unless said otherwise;
// each job runs once on the main queue after its delay and holds the delegate weakly. Pictures and
// dumps go into a private folder made for the run, never to fixed names in the shared temporary
// folder, where another user could have put a link first.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "app/AppBanner.hpp"
#include "app/AppDelegate.hpp"
#include "app/DockPresence.hpp"
#include "app/StartupEnvironment.hpp"
#include "keyboard/AppHealth.hpp"
#include "layout/EngineServices.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Application.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"
#include "ui/UiServices.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using platform::dispatch::Queue;
namespace env = StartupEnvironment;

// This name is also compared with the application's current appearance when QUORVEL_APP_AQUA is
// "2", so it must match the toolkit's spelling exactly.
constexpr const char* kAqua = "NSAppearanceNameAqua";
constexpr const char* kDarkAqua = "NSAppearanceNameDarkAqua";
// Used by QUORVEL_LIVESHOT when QUORVEL_LIVETEXT is unset or empty.
constexpr const char* kLiveTextSample =
    "Это проверка живого текста: слова появляются по одному, пока вы говорите";

// Runs the body on the delegate after the delay, if it is still there.
void later(const std::weak_ptr<AppDelegate>& weak, double delay, std::function<void(AppDelegate&)> body) {
    // The queued closure owns the body, so callers may pass temporaries. The locked pointer keeps
    // the delegate alive until the body returns; a delegate already gone drops the job without a
    // log line.
    Queue::main().asyncAfter(delay, [weak, body = std::move(body)] {
        if (auto self = weak.lock()) body(*self);
    });
}

// Runs a developer view with this run's folder; nothing without the views or the folder.
void withViews(AppDelegate& d, const std::function<void(DeveloperViews&, const std::string&)>& body) {
    // Looked up when the job runs, not when the switch is read, and before the folder is asked
    // for: without views no folder is created.
    auto* views = UiServices::shared().developerViews;
    if (!views) return;
    // The folder's string is a temporary that lives only for this call, so a body that defers work
    // has to copy it.
    if (auto folder = d.developerOutputFolder()) body(*views, folder->string());
}

// The mode of a switch that takes "1" or "2"; 0 when off.
int modeOf(const char* name) {
    // Zero doubles as false in the callers' "if (int mode = ...)". An unset variable, "0" and "3"
    // all count as off.
    if (env::is(name, "1")) return 1;
    if (env::is(name, "2")) return 2;
    return 0;
}

// A variable that is set but empty gets the fallback too, just like one that is not set.
std::string orDefault(const std::optional<std::string>& value, const char* fallback) {
    return value && !value->empty() ? *value : std::string(fallback);
}

// The banner samples in both languages, the user's language restored afterwards.
void renderBannerSamples(const fs::path& folder) {
    auto& defaults = platform::foundation::UserDefaults::standard();
    // Taken before the loop changes the language. The optional keeps "nothing stored" apart from a
    // stored value, which the restore below depends on.
    auto saved = defaults.persistentObject("language");
    auto& settings = AppSettings::shared();
    auto& banner = AppBanner::shared();
    for (const char* lang : {"ru", "en"}) {
        // The language has to change before the two renders that follow. The loop leaves four
        // pictures: qv_banner_ru.png, qv_banner_learn_ru.png and the same pair ending in "en".
        settings.setLanguage(lang);
        std::string l = lang;
        banner.renderSample(folder / ("qv_banner_" + l + ".png"));
        banner.renderLearnSample(folder / ("qv_banner_learn_" + l + ".png"));
    }
    // A key that was absent is removed again instead of being written, so a user who never chose a
    // language still has no stored choice.
    if (saved)
        defaults.set("language", *saved);
    else
        defaults.removeObject("language");
}

} // namespace

// The folder is made on first need and remembered, so all jobs of one run share it. A failure is
// not remembered: the next caller tries again and logs again.
std::optional<fs::path> AppDelegate::developerOutputFolder() {
    if (developerFolder_) return developerFolder_;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    // On an error the returned path is empty, and the pattern below would then name a folder
    // relative to the current directory.
    if (ec) base = "/tmp";
    // mkdtemp overwrites the six X characters in place, which is why this is a modifiable string.
    // After a success it holds the real path.
    std::string pattern = (base / "quorvel-dev-XXXXXX").string();
    // mkdtemp makes a new folder of mode 0700 that nobody else can have prepared.
    if (!::mkdtemp(pattern.data())) {
        qvLog("dev: не создал личную папку для снимков и дампов — пропускаю");
        return std::nullopt;
    }
    ::chmod(pattern.c_str(), 0700);
    // Stored only after mkdtemp succeeded, so a set value means that the folder was created in
    // this run.
    developerFolder_ = fs::path(pattern);
    // Part of the folder's name is random, so this line is how a developer finds the output.
    qvLog("dev: снимки и дампы этого запуска — в {}", qvLogValue(pattern));
    return developerFolder_;
}

// The switches are independent and several may be on at once. Their jobs then follow each other by
// delay: the settings opened at 0.5 s come before the dumps at 0.6 s. The environment is read
// here, during the launch, while the views and the folder are looked up later, inside the jobs.
void AppDelegate::readDeveloperSwitches() {
    auto weak = weakSelf();

    if (env::is("QUORVEL_DUMP")) {
        qvLog("DUMP: hook armed");
        later(weak, 0.6, [](AppDelegate& d) {
            qvLog("DUMP: opening settings");
            // Settings open even when there are no developer views or no folder; only the dump
            // after it is skipped.
            d.openSettings(std::nullopt);
            withViews(d, [](DeveloperViews& v, const std::string& f) { v.dumpSettingsSections(f); });
        });
    }
    if (env::is("QUORVEL_WINSHOT")) {
        later(weak, 0.6, [](AppDelegate& d) {
            d.openSettings(std::nullopt);
            withViews(d, [](DeveloperViews& v, const std::string& f) { v.shootSettingsWindow(f); });
        });
    }
    if (env::is("QUORVEL_WELCOMESHOT")) {
        later(weak, 0.6, [](AppDelegate& d) {
            withViews(d, [](DeveloperViews& v, const std::string& f) { v.showWelcomeForShot(f); });
        });
    }
    if (env::is("QUORVEL_LIVEDIAG")) {
        later(weak, 0.6, [](AppDelegate& d) {
            d.openSettings(SettingsSection::voice);
            withViews(d, [](DeveloperViews& v, const std::string& f) { v.writeLiveDiagnostic(f); });
        });
    }
    if (env::is("QUORVEL_HISTDUMP")) {
        later(weak, 0.6, [weak](AppDelegate& d) {
            d.openVoiceHistory();
            // The second delay counts from the opening of the window, so the dump runs about 0.9 s
            // after the switch was read. The inner job takes the weak pointer again and receives
            // its own reference, because d is only valid while the outer body runs.
            later(weak, 0.3, [](AppDelegate& d2) {
                withViews(d2, [](DeveloperViews& v, const std::string& f) {
                    v.dumpHistoryWindow(f);
                    // One PNG for each badge, named after its raw value, next to the window's
                    // dump. This sits inside withViews, so without developer views no icons are
                    // written either.
                    for (auto badge : DockPresence::allBadges)
                        DockPresence::writeHistoryIconPNG(
                            (fs::path(f) / ("qv_dock_" + std::string(DockPresence::rawValue(badge)) + ".png"))
                                .string(),
                            badge);
                });
            });
        });
    }
    if (env::is("QUORVEL_HISTLIVE")) {
        later(weak, 0.6, [weak](AppDelegate& d) {
            d.openVoiceHistory();
            later(weak, 0.4, [](AppDelegate&) {
                // Filling the window writes no files, so this bypasses withViews and creates no
                // folder.
                if (auto* views = UiServices::shared().developerViews) views->fillHistoryWindow();
                platform::ui::activateIgnoringOtherApps();
                // Asked for after the filling and the activation. With no history window the log
                // shows "?" in place of a number.
                const auto history = VoiceHistoryWindowController::frontmost();
                if (history)
                    qvLog("histlive: windowID {}", history->window()->windowNumber());
                else
                    qvLog("histlive: windowID ?");
            });
        });
    }
    if (env::is("QUORVEL_BANNERSHOT")) {
        later(weak, 0.6, [](AppDelegate& d) {
            // The banner renders itself and needs no developer views, only the folder.
            if (auto folder = d.developerOutputFolder()) renderBannerSamples(*folder);
        });
    }
    if (env::is("QUORVEL_BANNER")) {
        later(weak, 1.0, [](AppDelegate&) {
            // The presenter registered with the engine services comes first, so the sample takes
            // the same route as the engine's banners; the shared one serves when none is
            // registered.
            auto* banner =
                EngineServices::shared().banner ? EngineServices::shared().banner : &AppBanner::shared();
            // Both buttons only write a log line; pressing them starts no update and changes no
            // setting.
            std::vector<BannerPresenter::Action> actions;
            actions.push_back({L10n::t("upd.now"), false, [] { qvLog("BANNER: нажата кнопка upd.now"); }});
            actions.push_back(
                {L10n::t("upd.autoShort"), true, [] { qvLog("BANNER: нажата кнопка upd.autoShort"); }});
            banner->show(L10n::tf("upd.notifyTitle", {std::string("0.0.0-проверка")}),
                         L10n::t("upd.notifyBody"), std::move(actions), 0, nullptr, nullptr);
        });
    }
    if (env::is("QUORVEL_FBDUMP")) {
        later(weak, 0.8, [](AppDelegate& d) {
            withViews(d, [](DeveloperViews& v, const std::string& f) { v.dumpFeedback(f); });
        });
    }
    if (env::is("QUORVEL_WHATSNEW")) {
        later(weak, 0.9, [](AppDelegate& d) {
            d.openSettings(std::nullopt);
            if (auto* views = UiServices::shared().developerViews) views->openWhatsNew();
        });
    }
    if (env::is("QUORVEL_SNIPPICK")) {
        later(weak, 0.9, [](AppDelegate&) {
            if (auto* views = UiServices::shared().developerViews) views->showSnippetPicker();
        });
    }
    if (int mode = modeOf("QUORVEL_HUDSHOT")) {
        // The mode is captured by value because the job runs long after this function has
        // returned.
        later(weak, 0.9, [mode](AppDelegate& d) {
            withViews(d, [mode](DeveloperViews& v, const std::string& f) { v.shootIndicator(mode, f); });
        });
    }

    // Whatever the environment holds: the one-time warning about two shortcuts on the same keys.
    platform::dispatch::postWeakAfter(Queue::main(), 2.0, weak, &AppDelegate::runHotkeyClashStep);

    if (int mode = modeOf("QUORVEL_LIVESHOT")) {
        std::string text = orDefault(env::value("QUORVEL_LIVETEXT"), kLiveTextSample);
        later(weak, 0.9, [mode, text](AppDelegate& d) {
            // Capturing by reference is enough here: withViews calls its body before it returns,
            // while the outer closure still owns mode and text.
            withViews(d, [&](DeveloperViews& v, const std::string& f) { v.shootLiveText(mode, text, f); });
        });
    }
    if (env::is("QUORVEL_TOAST")) {
        // The value is a text key such as "menu.copyLastDone", not the words to be shown.
        std::string key = orDefault(env::value("QUORVEL_TOAST_KEY"), "menu.copyLastDone");
        later(weak, 0.9, [key](AppDelegate& d) {
            withViews(d, [&](DeveloperViews& v, const std::string& f) { v.shootToast(key, f); });
        });
    }
    if (env::is("QUORVEL_SIHELP")) {
        later(weak, 0.8, [](AppDelegate& d) { d.openSettings(SettingsSection::privacy); });
    }
    if (env::is("QUORVEL_OPEN_SETTINGS")) {
        later(weak, 0.5, [](AppDelegate& d) { d.openSettings(std::nullopt); });
    }
    if (env::is("QUORVEL_HKREC")) {
        later(weak, 0.9, [](AppDelegate&) {
            if (auto* views = UiServices::shared().developerViews) views->showHotkeyRecorder();
        });
    }

    // The secure-input test stand: its line at every launch.
    auto probe = env::value("QUORVEL_SECUREPROBE");
    // The holder matters only together with the probe. The line below prints "нет" for an unset
    // variable and empty quotes for one set to nothing.
    auto holder = env::value("QUORVEL_SECUREPROBE_HOLDER");
    qvLog("хук пробы: QUORVEL_SECUREPROBE=«{}» HOLDER=«{}»", probe ? qvLogValue(*probe) : std::string("нет"),
          holder ? qvLogValue(*holder) : std::string("нет"));
    // It types, pastes and writes into whatever has the focus: never in a release build.
    const bool devBuild =
        platform::foundation::Bundle::main().bundleIdentifier().value_or("").ends_with(".dev");
    // An unset or empty probe stays silent in both kinds of build. A bundle without an identifier
    // counts as a release build, because the empty string does not end with ".dev".
    if (probe && !probe->empty() && !devBuild) qvLog("хук пробы: не dev-сборка — стенд не запускается");
    if (probe && !probe->empty() && devBuild) {
        std::string who = holder.value_or("");
        later(weak, 0.6, [who](AppDelegate&) {
            if (auto* views = UiServices::shared().developerViews) views->runSecureInputProbe(who);
        });
    }

    // Being set is enough here, whatever the value: "0" switches the pretence on as well and
    // becomes the holder's name. An empty value leaves the holder as it was. The flags change at
    // once, without a delay.
    if (auto fake = env::value("QUORVEL_FAKEHOLD")) {
        AppHealth::flags().fakeSecureInput = true;
        if (!fake->empty()) AppHealth::flags().secureInputHolder = *fake;
        qvLog("ХУК: клавиатура «занята» понарошку, держатель {}",
              fake->empty() ? std::string("не найден") : qvLogValue(*fake));
    }

    // "1" sets the light look at once, during the launch; "2" changes it under a running
    // application, 3 s later.
    switch (modeOf("QUORVEL_APP_AQUA")) {
    case 1:
        platform::ui::Application::shared().setAppearanceName(kAqua);
        qvLog("dev: приложению выдано светлое оформление (проверка режима «как в системе»)");
        break;
    case 2:
        later(weak, 3.0, [](AppDelegate&) {
            auto& app = platform::ui::Application::shared();
            // Only a current kAqua leads to dark; any other name leads to light. The switch
            // therefore runs once in one direction and does not go back.
            bool toDark = app.appearanceName() == kAqua;
            app.setAppearanceName(toDark ? kDarkAqua : kAqua);
            qvLog("dev: оформление приложения переключено на лету → {}", toDark ? "тёмное" : "светлое");
        });
        break;
    default: break;
    }
}

} // namespace quorvel
