/*
 * Drives the application's start-up with development environment variables set and checks what
 * each one makes it do. A test sets the variables, launches the delegate, moves time forward with
 * at(), then reads the trace, the recorded calls or the files left in the temporary folder. The
 * environment, the AppHealth flags, the log and the shared Application all outlive a delegate, so
 * tests that launch in a loop clear what the previous case left before launching again.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/StartupFixture.hpp"
#include "keyboard/AppHealth.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Bitmap.hpp"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

// The trailing space belongs to the prefix: loggedFolder() cuts exactly this many bytes off a line
// and takes the rest as the path.
const std::string kFolderLine = "dev: снимки и дампы этого запуска — в ";

class DevSwitchesTest : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        settings().setDidShowWelcome(true);
        // The run's folders go into this test's own temporary folder.
        tmp = fs::path(std::getenv("HOME")) / "tmp";
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    // The folder this run logged, if any.
    std::optional<fs::path> loggedFolder() {
        // A later matching line replaces an earlier one, so a test that launches repeatedly must
        // clear the log to be sure of getting the current run's folder.
        std::optional<fs::path> out;
        for (const auto& line : trace())
            if (line.rfind(kFolderLine, 0) == 0) out = line.substr(kFolderLine.size());
        return out;
    }
    fs::path tmp;
    RecBanner banners;
};

TEST_F(DevSwitchesTest, WithNoSwitchTheOnlyTraceIsTheSecureProbeLine) {
    launch();
    EngineServices::shared().banner = &banners;
    // Five seconds is past the longest delay in these tests, the three-second appearance flip, so
    // a job armed without its switch would have shown itself by now.
    at(5);
    auto without = trace();
    delegate.reset();
    EXPECT_EQ(count("хук пробы: QUORVEL_SECUREPROBE=«нет» HOLDER=«нет»"), 1);
    for (const auto& line : without) {
        EXPECT_EQ(line.find("views."), std::string::npos) << line;
        EXPECT_EQ(line.find("dev:"), std::string::npos) << line;
        EXPECT_EQ(line.find("DUMP"), std::string::npos) << line;
        EXPECT_EQ(line.find("ХУК"), std::string::npos) << line;
        EXPECT_EQ(line.find("banner("), std::string::npos) << line;
    }
    EXPECT_FALSE(AppHealth::flags().fakeSecureInput);
    EXPECT_TRUE(ui::Application::shared().appearanceName().empty());
    EXPECT_TRUE(fs::is_empty(tmp)); // no folder made
}

TEST_F(DevSwitchesTest, EachSwitchRunsItsJobAfterItsDelay) {
    // Expected text when QUORVEL_LIVESHOT is set without QUORVEL_LIVETEXT; it has to match the
    // application's default word for word.
    const std::string sample = "Это проверка живого текста: слова появляются по одному, пока вы говорите";
    struct Step {
        double at;
        std::vector<std::string> entries;
    };
    // The lines in atOnce must be in the trace as soon as launch() returns; those in steps must
    // wait for their delay.
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<std::string> atOnce;
        std::vector<Step> steps;
    };
    // Some switches carry a value through to the call: QUORVEL_HUDSHOT=2 gives shootIndicator(2),
    // and QUORVEL_TOAST_KEY replaces the default key menu.copyLastDone. Rows with two steps, such
    // as QUORVEL_HISTDUMP, show the history at 0.6 and act on it at 0.9.
    const std::vector<Case> cases = {
        {{{"QUORVEL_DUMP", "1"}},
         {"DUMP: hook armed"},
         {{0.6, {"DUMP: opening settings", "· settings.show(-)", "· views.dumpSettingsSections"}}}},
        {{{"QUORVEL_WINSHOT", "1"}}, {}, {{0.6, {"· settings.show(-)", "· views.shootSettingsWindow"}}}},
        {{{"QUORVEL_WELCOMESHOT", "1"}}, {}, {{0.6, {"· views.showWelcomeForShot"}}}},
        {{{"QUORVEL_LIVEDIAG", "1"}}, {}, {{0.6, {"· settings.show(voice)", "· views.writeLiveDiagnostic"}}}},
        {{{"QUORVEL_HISTDUMP", "1"}}, {}, {{0.6, {"· history.show"}}, {0.9, {"· views.dumpHistoryWindow"}}}},
        {{{"QUORVEL_HISTLIVE", "1"}},
         {},
         {{0.6, {"· history.show"}}, {1.0, {"· views.fillHistoryWindow", "histlive: windowID ?"}}}},
        {{{"QUORVEL_BANNER", "1"}}, {}, {{1.0, {"· banner(Quorvel 0.0.0-проверка is ready)"}}}},
        {{{"QUORVEL_FBDUMP", "1"}}, {}, {{0.8, {"· views.dumpFeedback"}}}},
        {{{"QUORVEL_WHATSNEW", "1"}}, {}, {{0.9, {"· settings.show(-)", "· views.openWhatsNew"}}}},
        {{{"QUORVEL_SNIPPICK", "1"}}, {}, {{0.9, {"· views.showSnippetPicker"}}}},
        {{{"QUORVEL_HUDSHOT", "1"}}, {}, {{0.9, {"· views.shootIndicator(1)"}}}},
        {{{"QUORVEL_HUDSHOT", "2"}}, {}, {{0.9, {"· views.shootIndicator(2)"}}}},
        {{{"QUORVEL_LIVESHOT", "2"}}, {}, {{0.9, {"· views.shootLiveText(2, " + sample + ")"}}}},
        {{{"QUORVEL_LIVESHOT", "1"}, {"QUORVEL_LIVETEXT", "раз два три"}},
         {},
         {{0.9, {"· views.shootLiveText(1, раз два три)"}}}},
        {{{"QUORVEL_TOAST", "1"}}, {}, {{0.9, {"· views.shootToast(menu.copyLastDone)"}}}},
        {{{"QUORVEL_TOAST", "1"}, {"QUORVEL_TOAST_KEY", "quick.paused"}},
         {},
         {{0.9, {"· views.shootToast(quick.paused)"}}}},
        {{{"QUORVEL_SIHELP", "1"}}, {}, {{0.8, {"· settings.show(privacy)"}}}},
        {{{"QUORVEL_OPEN_SETTINGS", "1"}}, {}, {{0.5, {"· settings.show(-)"}}}},
        {{{"QUORVEL_HKREC", "1"}}, {}, {{0.9, {"· views.showHotkeyRecorder"}}}},
        {{{"QUORVEL_SECUREPROBE", "on"}, {"QUORVEL_SECUREPROBE_HOLDER", "loginwindow"}},
         {"хук пробы: QUORVEL_SECUREPROBE=«on» HOLDER=«loginwindow»"},
         {{0.6, {"· views.runSecureInputProbe(loginwindow)"}}}},
        {{{"QUORVEL_SECUREPROBE", "1"}},
         {"хук пробы: QUORVEL_SECUREPROBE=«1» HOLDER=«нет»"},
         {{0.6, {"· views.runSecureInputProbe()"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.front().first + std::string("=") + c.env.front().second);
        // The old delegate goes first, then the state that outlives it. If the previous row's
        // variables stayed set, its jobs would run in this row too.
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        clearSwitches();
        // Set again after clearSwitches(), so the run's folders land in tmp whatever that call
        // does to the variable.
        setenv("TMPDIR", tmp.c_str(), 1);
        clearLog();
        for (auto& [k, v] : c.env) setenv(k, v, 1);
        launch();
        // The recording banner goes in after launch() and before time moves, ready for the one
        // that QUORVEL_BANNER shows at 1.0.
        EngineServices::shared().banner = &banners;
        for (const auto& e : c.atOnce) EXPECT_TRUE(has(e)) << e;
        for (const auto& step : c.steps) {
            // Each delay is bracketed by a hundredth of a second: a job due at 0.6 must be absent
            // at 0.59 and present at 0.61. The loop visits steps as listed, so a row has to list
            // them by rising time.
            at(step.at - 0.01);
            for (const auto& e : step.entries) EXPECT_FALSE(has(e)) << "too early: " << e;
            at(step.at + 0.01);
            EXPECT_TRUE(inOrder(trace(), step.entries));
        }
        at(5);
        // Counting after the run has gone on to five seconds shows that no job repeats, so an
        // entry must be unique within its row.
        for (const auto& step : c.steps)
            for (const auto& e : step.entries) EXPECT_EQ(count(e), 1) << e;
    }
}

// These switches take exact values, not just anything that is set: QUORVEL_HUDSHOT accepts 1 and 2
// but not 3, and QUORVEL_DUMP accepts 1 but not "true".
TEST_F(DevSwitchesTest, OtherValuesDoNothing) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"QUORVEL_DUMP", "true"},    {"QUORVEL_WINSHOT", "2"},      {"QUORVEL_BANNER", "yes"},
        {"QUORVEL_HUDSHOT", "3"},    {"QUORVEL_LIVESHOT", "0"},     {"QUORVEL_OPEN_SETTINGS", ""},
        {"QUORVEL_SECUREPROBE", ""}, {"QUORVEL_APP_AQUA", "light"}, {"QUORVEL_BANNERSHOT", "2"},
    };
    for (auto [name, value] : cases) {
        SCOPED_TRACE(name);
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        clearSwitches();
        setenv("TMPDIR", tmp.c_str(), 1);
        clearLog();
        setenv(name, value, 1);
        launch();
        EngineServices::shared().banner = &banners;
        at(5);
        auto calls = recorded();
        // With position 0, rfind() can match only at the start of the text, so these are prefix
        // tests.
        for (const auto& call : calls) {
            EXPECT_EQ(call.rfind("views.", 0), std::string::npos) << call;
            EXPECT_EQ(call.rfind("settings.", 0), std::string::npos) << call;
            EXPECT_EQ(call.rfind("banner(", 0), std::string::npos) << call;
        }
        EXPECT_FALSE(has("DUMP: hook armed"));
        EXPECT_TRUE(ui::Application::shared().appearanceName().empty());
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// Three jobs, due at 0.8 and 0.9, need a folder in one run and must get the same one: directly
// under tmp, logged once, and open to its owner only.
TEST_F(DevSwitchesTest, PicturesGoToOnePrivateFolderOfTheRun) {
    setenv("QUORVEL_HUDSHOT", "1", 1);
    setenv("QUORVEL_TOAST", "1", 1);
    setenv("QUORVEL_FBDUMP", "1", 1);
    launch();
    at(5);
    ASSERT_EQ(views.folders.size(), 3u);
    EXPECT_EQ(views.folders[0], views.folders[1]);
    EXPECT_EQ(views.folders[1], views.folders[2]);
    fs::path folder = views.folders[0];
    EXPECT_EQ(folder.parent_path(), tmp);
    EXPECT_EQ(loggedFolder(), folder);
    int logged = 0;
    for (const auto& line : trace()) logged += line.rfind(kFolderLine, 0) == 0;
    EXPECT_EQ(logged, 1);
    struct stat st {};
    // lstat() does not follow links, so a symbolic link to a directory would fail the S_ISDIR
    // check below.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Another run makes another folder.
    relaunch();
    at(5);
    // The recorder keeps its list across the relaunch and the variables stay set, so entries 3 to
    // 5 belong to the second run.
    ASSERT_EQ(views.folders.size(), 6u);
    EXPECT_NE(views.folders[3], views.folders[0]);
}

// Runs once with a stored language and once with none, because the two end differently: "ru" must
// be stored again afterwards, while an absent key must stay absent rather than gain a default.
TEST_F(DevSwitchesTest, BannerSamplesInBothLanguagesWithTheLanguageRestored) {
    // A link at the old fixed name in the temporary folder is never followed.
    fs::path victim = tmp / "victim";
    platform::system::writeFileAtomically(victim, "keep", 0600);
    fs::create_symlink(victim, tmp / "qv_banner_ru.png");

    struct Case {
        std::optional<std::string> stored;
    };
    for (const auto& c : std::vector<Case>{{"ru"}, {std::nullopt}}) {
        SCOPED_TRACE(c.stored.value_or("none"));
        delegate.reset();
        AppHealth::flags().launchedAtValue.reset();
        clearLog();
        if (c.stored)
            settings().setLanguage(*c.stored);
        else
            defaults().removeObject("language");
        setenv("QUORVEL_BANNERSHOT", "1", 1);
        launch();
        at(0.59);
        EXPECT_FALSE(loggedFolder());
        at(0.61);
        auto folder = loggedFolder();
        ASSERT_TRUE(folder);
        std::vector<std::vector<std::uint8_t>> pictures;
        // The order matters: pictures 0 and 1 are the Russian pair, 2 and 3 the English pair, and
        // the comparisons below match them by index.
        for (const char* name :
             {"qv_banner_ru.png", "qv_banner_learn_ru.png", "qv_banner_en.png", "qv_banner_learn_en.png"}) {
            SCOPED_TRACE(name);
            auto path = *folder / name;
            auto bytes = platform::system::readFileBytes(path);
            ASSERT_TRUE(bytes);
            EXPECT_TRUE(ui::Bitmap::pngSize(*bytes));
            EXPECT_EQ(platform::system::fileMode(path), 0600u);
            pictures.push_back(*bytes);
        }
        // The language was switched for the renders.
        EXPECT_NE(pictures[0], pictures[2]);
        EXPECT_NE(pictures[1], pictures[3]);
        auto stored = defaults().persistentObject("language");
        if (c.stored) {
            EXPECT_EQ(stored, platform::foundation::Value(*c.stored));
        } else {
            EXPECT_FALSE(stored);
        }
    }
    // The link is still there and its target still reads "keep", so the pictures went to the run's
    // own folder without touching either.
    EXPECT_EQ(platform::system::readFile(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(tmp / "qv_banner_ru.png"));
}

TEST_F(DevSwitchesTest, FakeHoldPretendsSecureInput) {
    struct Case {
        const char* value;
        std::optional<std::string> holder;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, "ХУК: клавиатура «занята» понарошку, держатель не найден"},
        {"1Password", "1Password", "ХУК: клавиатура «занята» понарошку, держатель 1Password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        delegate.reset();
        // Drops the whole flags object, since the pretended hold and its holder live there. Left
        // over from the previous case, they could satisfy the checks below without the switch
        // doing anything.
        platform::ProcessContext::current().drop<AppHealth::Flags>();
        clearLog();
        setenv("QUORVEL_FAKEHOLD", c.value, 1);
        launch();
        EXPECT_TRUE(AppHealth::flags().fakeSecureInput);
        EXPECT_EQ(AppHealth::flags().secureInputHolder, c.holder);
        EXPECT_EQ(count(c.line), 1);
    }
}

// In the logged line «нет» ("no") stands for a variable that is not set, while a set one prints
// its own value between the quotes. The line appears on each of these launches, but the probe
// itself runs only in the last case.
TEST_F(DevSwitchesTest, TheSecureProbeLinePrintsAbsentValuesAsNet) {
    struct Case {
        std::optional<std::string> probe, holder;
        std::string line;
        bool runs;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "хук пробы: QUORVEL_SECUREPROBE=«нет» HOLDER=«нет»", false},
        {"", "x", "хук пробы: QUORVEL_SECUREPROBE=«» HOLDER=«x»", false},
        {std::nullopt, "", "хук пробы: QUORVEL_SECUREPROBE=«нет» HOLDER=«»", false},
        {"1", "", "хук пробы: QUORVEL_SECUREPROBE=«1» HOLDER=«»", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        delegate.reset();
        clearSwitches();
        clearLog();
        if (c.probe) setenv("QUORVEL_SECUREPROBE", c.probe->c_str(), 1);
        if (c.holder) setenv("QUORVEL_SECUREPROBE_HOLDER", c.holder->c_str(), 1);
        launch();
        at(1);
        EXPECT_EQ(count(c.line), 1);
        EXPECT_EQ(has("· views.runSecureInputProbe()"), c.runs);
    }
}

// QUORVEL_APP_AQUA=1 sets the light appearance during launch, while 2 flips the current one three
// seconds later: no set name becomes light, and light becomes dark.
TEST_F(DevSwitchesTest, TheLightAppearanceAtStartOrFlippedLater) {
    setenv("QUORVEL_APP_AQUA", "1", 1);
    launch();
    EXPECT_EQ(ui::Application::shared().appearanceName(), "NSAppearanceNameAqua");
    EXPECT_TRUE(has("dev: приложению выдано светлое оформление (проверка режима «как в системе»)"));

    // The shared Application keeps its appearance across a relaunch, so the light one is cleared
    // here. The last run below relies on it being kept.
    ui::Application::shared().setAppearanceName("");
    setenv("QUORVEL_APP_AQUA", "2", 1);
    relaunch();
    at(2.99);
    EXPECT_TRUE(ui::Application::shared().appearanceName().empty());
    at(3.01);
    EXPECT_EQ(ui::Application::shared().appearanceName(), "NSAppearanceNameAqua");
    EXPECT_TRUE(has("dev: оформление приложения переключено на лету → светлое"));

    // From light it flips to dark.
    setenv("QUORVEL_APP_AQUA", "2", 1);
    relaunch();
    at(3.01);
    EXPECT_EQ(ui::Application::shared().appearanceName(), "NSAppearanceNameDarkAqua");
    EXPECT_TRUE(has("dev: оформление приложения переключено на лету → тёмное"));
}

} // namespace
} // namespace quorvel::test
