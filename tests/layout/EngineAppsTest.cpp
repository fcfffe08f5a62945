/*
 * Checks how the engine classifies applications: its fixed tables, the answers for a bundle
 * identifier, the search for the Electron framework on disk and the identifier it takes as
 * frontmost. The fixture empties the Electron cache and makes an empty temporary folder, where
 * tests build fake bundles. A bundle launched on the simulated desktop becomes the application
 * record that the engine inspects. The cache belongs to the shared EngineServices, so it is
 * emptied before and after a test; an answer left there would hide what is on disk.
 */
#include <filesystem>
#include <unistd.h>

#include "keyboard/SpotlightWatch.hpp"
#include "layout/Engine.hpp"
#include "layout/EngineServices.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/sim/WindowServer.hpp"
#include "platform/text/Text.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using platform::ui::RunningApplication;

class EngineAppsTest : public quorvel::test::SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        EngineServices::shared().electronApps.clear();
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        dir =
            platform::foundation::FileLocations::temporary() / ("engine-apps-" + std::to_string(::getpid()));
        // A run that was killed skips TearDown, so a folder left under the same process id is
        // removed before the new one is made.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        EngineServices::shared().electronApps.clear();
        fs::remove_all(dir);
        SettingsTest::TearDown();
    }
    platform::sim::Desktop& desktop() { return platform::sim::Desktop::current(); }
    // An application bundle in the temporary folder, with the Electron framework or without.
    fs::path bundle(const std::string& name, bool electron) {
        fs::path path = dir / (name + ".app");
        fs::create_directories(path / "Contents/MacOS");
        // An empty folder of this name is enough: the tests tell an Electron application by the
        // presence of the framework, not by its contents.
        if (electron) fs::create_directories(path / "Contents/Frameworks/Electron Framework.framework");
        return path;
    }
    fs::path dir;
};

// The sizes are pinned, so adding or removing an entry in one of these tables means changing its
// number here too.
TEST_F(EngineAppsTest, TablesHaveTheirSizes) {
    EXPECT_EQ(Engine::chromiumFamily().size(), 21u);
    EXPECT_EQ(Engine::devApps().size(), 21u);
    EXPECT_EQ(Engine::defaultOffApps().size(), 20u);
    EXPECT_EQ(Engine::defaultSoftApps().size(), 11u);
    EXPECT_EQ(Engine::twoCapsKeep().size(), 10u);
    EXPECT_EQ(Engine::brandSpelling().size(), 15u);
    // Each key has to be its own spelling in lower case; an entry whose two sides differ in more
    // than letter case fails here.
    for (const auto& [lower, spelling] : Engine::brandSpelling())
        EXPECT_EQ(platform::text::lowercased(spelling), lower);
    for (const auto& w : Engine::twoCapsKeep()) EXPECT_EQ(platform::text::lowercased(w), w);
}

TEST_F(EngineAppsTest, WhatEachApplicationIs) {
    struct Case {
        const char* bid;
        bool chromium, dev;
        const char* mode;
    };
    // The three answers are independent of each other: the first row is Chromium, a developer tool
    // and "soft" at once, while the Chrome row is Chromium only and has no built-in mode.
    const Case cases[] = {
        {"com.microsoft.VSCode", true, true, "soft"},
        {"com.jetbrains.intellij", false, true, "soft"},
        {"com.jetbrains.pycharm.ce", false, true, "soft"},
        {"dev.warp.Warp-Stable", false, true, "off"}, // the "off" prefix comes before the tool lists
        {"com.apple.Terminal", false, true, "off"},
        {"com.apple.dt.Xcode", false, true, "soft"},
        {"com.apple.logic10", false, false, "off"},
        {"com.apple.logicX", false, false, "off"},
        {"com.apple.FinalCutTrial", false, false, "off"},
        {"com.apple.motion5", false, false, "off"},
        {"com.adobe.PremierePro.24", false, false, "off"},
        {"com.adobe.Premiere.Rush", false, false, "off"},
        {"com.blackmagic-design.DaVinciResolveLite", false, false, "off"},
        {"com.apple.systempreferences", false, false, "off"},
        {"com.google.Chrome", true, false, ""},
        {"com.google.Chrome.dev", false, false, ""}, // not in the set, no prefix
        {"com.microsoft.edgemac.Dev", true, false, ""},
        {"org.chromium.Chromium", true, false, ""},
        {"com.electron.myapp", true, false, ""},
        {"com.tinyspeck.slackmacgap", true, false, ""},
        {"com.tinyspeck.other", true, false, ""},
        {"com.apple.TextEdit", false, false, ""},
        {"com.apple.Spotlight", false, false, ""},
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bid);
        EXPECT_EQ(Engine::isChromiumFamily(c.bid), c.chromium);
        EXPECT_EQ(Engine::isDevApp(c.bid), c.dev);
        EXPECT_EQ(Engine::builtinAppMode(c.bid), c.mode);
    }
}

TEST_F(EngineAppsTest, ElectronIsDetectedOncePerIdentifier) {
    int slack = desktop().launch("com.example.chat", "Chat", bundle("Chat", true));
    int notes = desktop().launch("com.example.notes", "Notes", bundle("Notes", false));
    auto chat = desktop().application(slack);
    EXPECT_TRUE(Engine::isElectronApp(chat));
    EXPECT_FALSE(Engine::isElectronApp(desktop().application(notes)));
    EXPECT_EQ(EngineServices::shared().electronApps,
              (std::map<std::string, bool>{{"com.example.chat", true}, {"com.example.notes", false}}));

    // Moving the framework afterwards changes nothing until the program restarts.
    fs::remove_all(dir / "Chat.app/Contents/Frameworks");
    // The folders now say the opposite of the first answers, so the same results below can only
    // come from the map, which holds one entry per identifier.
    fs::create_directories(dir / "Notes.app/Contents/Frameworks/Electron Framework.framework");
    EXPECT_TRUE(Engine::isElectronApp(chat));
    EXPECT_FALSE(Engine::isElectronApp(desktop().application(notes)));
}

TEST_F(EngineAppsTest, ElectronNeedsAnIdentifierAndABundle) {
    EXPECT_FALSE(Engine::isElectronApp(std::nullopt));
    // The bundle does contain the framework, so the empty identifier alone is what makes the
    // answer false.
    RunningApplication noID{700, "", "Anon", bundle("Anon", true), 0};
    EXPECT_FALSE(Engine::isElectronApp(noID));
    RunningApplication noPath{701, "com.example.nopath", "NoPath", {}, 0};
    EXPECT_FALSE(Engine::isElectronApp(noPath));
    EXPECT_TRUE(EngineServices::shared().electronApps.empty()); // neither answer is remembered
    // The same identifier gets a path and is now recognised; had the earlier false been stored,
    // this would still fail.
    noPath.bundlePath = bundle("NoPath", true);
    EXPECT_TRUE(Engine::isElectronApp(noPath));
}

TEST_F(EngineAppsTest, FrontmostIdentifierAndSpotlight) {
    EXPECT_EQ(Engine::frontmostBundleID(), "");
    int edit = desktop().launch("com.apple.TextEdit", "TextEdit");
    desktop().activate(edit);
    EXPECT_EQ(Engine::frontmostBundleID(), "com.apple.TextEdit");

    // Spotlight is launched but not activated. Only its window shows that it is open, so the
    // desktop still reports TextEdit as frontmost while the engine has to answer Spotlight.
    int spotlight = desktop().launch("com.apple.Spotlight", "Spotlight");
    platform::events::WindowInfo panel;
    panel.ownerPID = spotlight;
    panel.bounds = platform::events::WindowBounds{0, 0, 680, 56};
    panel.layer = 25;
    panel.alpha = 1.0;
    int window = desktop().windowServer().addWindow(panel);
    // The poke only asks for a look at the window list; the scheduler has to run before isOpen()
    // gives the new state.
    SpotlightWatch::poke();
    platform::dispatch::Scheduler::runUntilIdle();
    ASSERT_TRUE(SpotlightWatch::isOpen());
    EXPECT_EQ(desktop().frontmost()->bundleIdentifier, "com.apple.TextEdit");
    EXPECT_EQ(Engine::frontmostBundleID(), "com.apple.Spotlight");

    desktop().windowServer().removeWindow(window);
    platform::dispatch::Scheduler::advance(0.3);
    SpotlightWatch::poke();
    platform::dispatch::Scheduler::runUntilIdle();
    EXPECT_EQ(Engine::frontmostBundleID(), "com.apple.TextEdit");
}

TEST_F(EngineAppsTest, RussianWordValidator) {
    unsetenv("QUORVEL_DATA_DIR");
    platform::system::setSystemLogSink([](const std::string&) {});
    // "ghbdtn" is what the keys of "привет" give on a Latin layout (g for п, h for р, and so on),
    // so the validator must refuse it although the keys are the same.
    EXPECT_TRUE(Engine::ruWordValidator("привет"));
    EXPECT_FALSE(Engine::ruWordValidator("ghbdtn"));
    EXPECT_FALSE(Engine::ruWordValidator(""));
}

} // namespace
