/*
 * Checks the menu and the clicks that lead to it. Two tables test the header text and the choice
 * of optional rows as plain rules; the rest click the status item and read, pick or press keys in
 * the menu that opens. The menu is filled anew at each opening, so a test changes state first and
 * opens afterwards. Picks then show their effect in callbacks, settings, pasteboard, toasts or
 * alerts. Clock, time zone and version are fixed so that rows can be compared as exact text.
 */
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppHealthState.hpp"
#include "app/Changelog.hpp"
#include "app/MenuBarController.hpp"
#include "app/MenuBarFixture.hpp"
#include "app/Pause.hpp"
#include "keyboard/PasteboardOwnership.hpp"
#include "platform/events/Event.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "settings/L10n.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Flags = platform::events::Flags;
using Rows = std::vector<std::string>;
using platform::sim::AccessState;
using platform::sim::Desktop;

class MenuBarMenuTest : public MenuBarTest {
  protected:
    void SetUp() override {
        MenuBarTest::SetUp();
        auto& bundle = platform::foundation::Bundle::main();
        bundle.setBundleIdentifier("ru.quorvel.app");
        bundle.setInfoString("CFBundleShortVersionString", "1.0.0");
        zone_.emplace("UTC0");
        platform::dispatch::Clock::setWallClock(utcTime(2025, 3, 14, 14, 5));
        make();
    }
    // The reverse of SetUp(): the controller is released while the zone is still in force.
    void TearDown() override {
        MenuBarTest::TearDown();
        zone_.reset();
    }
    // Looks only in the menu that is open now, and gives null when none is, so openMenu() has to
    // come first.
    std::shared_ptr<ui::MenuItem> row(const std::string& title) {
        auto* menu = ui::Menu::openMenu();
        return menu ? menu->itemWithTitle(title) : nullptr;
    }
    // False when no menu is open or when the menu refuses the item, as it does for a disabled row.
    bool pick(const std::string& title) {
        auto* menu = ui::Menu::openMenu();
        return menu && menu->pick(menu->itemWithTitle(title));
    }
    // The rows after the optional ones at the top.
    static Rows body(bool pauseItem = true, bool copy = false) {
        Rows r = {"Auto-switch"};
        if (pauseItem) r.push_back("Do not disturb");
        r.insert(r.end(), {"---", "Microphone", "Dictation and clipboard history…"});
        if (copy) r.push_back("Copy last dictation");
        r.insert(r.end(),
                 {"---", "Settings…", "---", "Check for Updates…", "Report a problem…", "---", "Quit"});
        return r;
    }
    static Rows join(Rows head, const Rows& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    // Optional so that the zone can begin in SetUp() and end at a chosen point of TearDown(), not
    // with the object's lifetime.
    std::optional<LocalZone> zone_;
};

TEST(MenuBarRulesTest, HeaderText) {
    std::string named = "2.3.7";
    // The codename is looked up, so the expected text follows the changelog table and need not
    // repeat it.
    std::string birch = Changelog::codename(named).value_or("?");
    struct Case {
        const char* name;
        MenuBarRules::HeaderFacts facts;
        std::string text;
    } cases[] = {
        {"release", {"1.0.0", "ru.quorvel.app", "a b c", true}, "Quorvel 1.0.0"},
        {"with a codename", {named, "ru.quorvel.app", {}, true}, "Quorvel 2.3.7 · " + birch},
        {"development build, last word of the stamp",
         {named, "ru.quorvel.app.dev", "built 2025-03-14 a1b2c3d", true},
         "Quorvel 2.3.7-dev · " + birch + " · a1b2c3d"},
        {"stamp of one word",
         {"1.0.0", "ru.quorvel.app.dev", "a1b2c3d", true},
         "Quorvel 1.0.0-dev · a1b2c3d"},
        {"stamp of no word", {"1.0.0", "ru.quorvel.app.dev", "", true}, "Quorvel 1.0.0-dev · "},
        {"no stamp", {"1.0.0", "ru.quorvel.app.dev", {}, true}, "Quorvel 1.0.0-dev"},
        {"no version", {{}, "ru.quorvel.app", {}, true}, "Quorvel —"},
        {"auto off comes last",
         {"1.0.0", "ru.quorvel.app.dev", "x y", false},
         "Quorvel 1.0.0-dev · y · auto off"},
    };
    // The parts come in a fixed order: version, codename, stamp, "auto off". A release id ignores
    // its stamp; a ".dev" id adds "-dev" and the stamp's last word, so "x y" gives "y". An empty
    // stamp still adds its separator, while an absent one adds nothing.
    for (const auto& c : cases) EXPECT_EQ(MenuBarRules::headerText(c.facts), c.text) << c.name;
}

TEST(MenuBarRulesTest, OptionalRows) {
    using F = MenuBarRules::MenuFacts;
    using R = MenuBarRules::MenuRows;
    // Each case names just the facts that differ from a healthy state and the rows that must then
    // be present; an unnamed row must be absent. A pause that is set but no longer active counts
    // as none, so the pause item returns. A problem row is enabled only for secure input.
    struct Case {
        const char* name;
        F facts;
        R rows;
    } cases[] = {
        {"all well", {}, {.pauseItem = true}},
        {"paused", {.pauseSet = true, .pauseActive = true}, {.pauseRows = true}},
        {"pause expired", {.pauseSet = true}, {.pauseItem = true}},
        {"auto off", {.autoEnabled = false}, {}},
        {"accessibility missing, in Applications",
         {.needsPermission = true},
         {.permission = true, .pauseItem = true}},
        {"input monitoring missing, elsewhere",
         {.needsPermission = true, .inputMonitoringGranted = false, .inApplications = false},
         {.permission = true, .permissionIsInput = true, .moveHint = true, .pauseItem = true}},
        {"a problem", {.hasProblem = true}, {.problem = true, .pauseItem = true}},
        {"secure input",
         {.hasProblem = true, .secureInput = true},
         {.problem = true, .problemEnabled = true, .pauseItem = true}},
        {"a last dictation", {.hasLastDictation = true}, {.pauseItem = true, .copyLast = true}},
    };
    for (const auto& c : cases) EXPECT_TRUE(MenuBarRules::menuRows(c.facts) == c.rows) << c.name;
}

TEST_F(MenuBarMenuTest, ALeftClickOpensTheMenuRebuiltEachTime) {
    int rechecks = 0;
    // Counts openings: permissions are asked about again each time, so a grant made meanwhile is
    // noticed.
    controller->recheckPermissions = [&] { ++rechecks; };
    auto* menu = openMenu();
    ASSERT_EQ(menu, controller->menu().get());
    EXPECT_EQ(rechecks, 1);
    EXPECT_EQ(rows(*menu), join({"Quorvel 1.0.0", "---"}, body()));
    EXPECT_FALSE(row("Quorvel 1.0.0")->isEnabled());
    EXPECT_EQ(row("Auto-switch")->state(), ui::ControlState::on);
    // The menu is attached to the item only while it is open. If it stayed attached, the next
    // click would not reach the controller, which must tell left, right and Option clicks apart.
    EXPECT_EQ(item().menu(), controller->menu());

    menu->close();
    EXPECT_EQ(item().menu(), nullptr); // the next click reaches the controller again
    // Changed between two openings, so the copy row in the second menu proves that the rows were
    // built again.
    history.last = "hello";
    menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(rechecks, 2);
    EXPECT_EQ(rows(*menu), join({"Quorvel 1.0.0", "---"}, body(true, true)));
}

TEST_F(MenuBarMenuTest, RowsFollowTheState) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        Rows rows;
    } cases[] = {
        {"paused", [] { Pause::start(60); },
         join({"Quorvel 1.0.0", "---", "Not disturbing you until 15:05", "Resume now", "---"}, body(false))},
        {"pause expired",
         [] {
             Pause::start(15);
             // Sixteen minutes outlast the fifteen-minute pause. Its end time is still stored but
             // has passed, so the ordinary rows are expected.
             tick(16 * 60);
         },
         join({"Quorvel 1.0.0", "---"}, body())},
        {"auto off", [this] { settings().setAutoEnabled(false); },
         join({"Quorvel 1.0.0 · auto off", "---"}, body(false))},
        {"accessibility missing, not in Applications",
         [this] {
             controller->needsPermission = true;
             // With Input Monitoring granted, the missing permission must be Accessibility. Left
             // undetermined, as in the later case, the row names Input Monitoring instead.
             Desktop::current().setInputMonitoring(AccessState::granted);
         },
         join({"Quorvel 1.0.0", "---", "Needs access: Accessibility…", "…and move Quorvel to Applications",
               "---"},
              body())},
        {"input monitoring missing, in Applications",
         [this] {
             controller->needsPermission = true;
             // A path under /Applications removes the hint to move the app there.
             platform::foundation::Bundle::main().setBundlePath("/Applications/Quorvel.app");
         },
         join({"Quorvel 1.0.0", "---", "Needs access: Input Monitoring…", "---"}, body())},
        {"engine down", [] { engineDown(); },
         join({"Quorvel 1.0.0", "---", "Accessibility permission not granted", "---"}, body())},
        {"secure input", [] { AppHealth::flags().secureInputOn = true; },
         join({"Quorvel 1.0.0", "---", "Another app hid the keyboard", "---"}, body())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the case anew and puts back the settings, path and access that an earlier case
        // may have changed, all before the next controller is built.
        restart();
        healthy();
        settings().setAutoEnabled(true);
        settings().setPausedUntil(0);
        platform::foundation::Bundle::main().setBundlePath(std::nullopt);
        Desktop::current().setInputMonitoring(AccessState::undetermined);
        make();
        // Runs after make() because some cases set a flag on the controller itself. The menu still
        // sees the change, since it reads the state when it opens.
        c.setUp();
        auto* menu = openMenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(rows(*menu), c.rows);
        // Closed so that the next case starts with no menu open.
        menu->close();
    }
}

TEST_F(MenuBarMenuTest, AutoOffHasNoCheckMark) {
    settings().setAutoEnabled(false);
    openMenu();
    EXPECT_EQ(row("Auto-switch")->state(), ui::ControlState::off);
}

TEST_F(MenuBarMenuTest, DevelopmentBuildShowsTheStampsLastWord) {
    // The header is worked out at each opening, so identity and stamp may change after the
    // controller was made.
    auto& bundle = platform::foundation::Bundle::main();
    bundle.setBundleIdentifier("ru.quorvel.app.dev");
    bundle.setInfoString("QuorvelBuildStamp", "built 2025-03-14 a1b2c3d");
    auto* menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(rows(*menu).front(), "Quorvel 1.0.0-dev · a1b2c3d");
    menu->close();
    bundle.setInfoString("CFBundleShortVersionString", std::nullopt);
    // The dash takes the place of the missing version only; the "-dev" suffix and the stamp are
    // still added after it.
    EXPECT_EQ(rows(*openMenu()).front(), "Quorvel —-dev · a1b2c3d");
}

TEST_F(MenuBarMenuTest, PermissionRowsOpenTheirPanes) {
    auto& desktop = Desktop::current();
    controller->needsPermission = true;
    desktop.setInputMonitoring(AccessState::granted);
    openMenu();
    // The hint is plain text beneath the permission row, so it cannot be picked.
    EXPECT_FALSE(row("…and move Quorvel to Applications")->isEnabled());
    auto ax = row("Needs access: Accessibility…");
    ASSERT_TRUE(ax);
    ASSERT_TRUE(ax->image());
    EXPECT_EQ(ax->image()->symbolName(), "exclamationmark.triangle.fill");
    ASSERT_TRUE(pick("Needs access: Accessibility…"));
    ASSERT_EQ(desktop.openedURLs().size(), 1u);
    // Only the pane's name is looked for; the rest of the address is left open.
    EXPECT_NE(desktop.openedURLs().back().find("Privacy_Accessibility"), std::string::npos);
    // Opening the Accessibility pane must not ask for Input Monitoring as a side effect. Picking
    // the other row does both: it requests the access and opens its pane.
    EXPECT_EQ(desktop.inputMonitoringRequestCount(), 0);

    desktop.setInputMonitoring(AccessState::undetermined);
    openMenu();
    ASSERT_TRUE(pick("Needs access: Input Monitoring…"));
    EXPECT_EQ(desktop.inputMonitoringRequestCount(), 1);
    ASSERT_EQ(desktop.openedURLs().size(), 2u);
    EXPECT_NE(desktop.openedURLs().back().find("Privacy_ListenEvent"), std::string::npos);
}

TEST_F(MenuBarMenuTest, TheProblemRowOpensThePrivacyPageOnlyForSecureInput) {
    int privacy = 0;
    controller->onOpenPrivacy = [&] { ++privacy; };
    engineDown();
    openMenu();
    auto down = row("Accessibility permission not granted");
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->isEnabled());
    // The menu refuses the disabled row and stays open, which is why it is closed by hand on the
    // next line.
    EXPECT_FALSE(pick("Accessibility permission not granted"));
    ui::Menu::openMenu()->close();

    healthy();
    AppHealth::flags().secureInputOn = true;
    openMenu();
    auto secure = row("Another app hid the keyboard");
    ASSERT_TRUE(secure);
    EXPECT_TRUE(secure->isEnabled());
    EXPECT_EQ(secure->toolTip(), L10n::t("health.secureInputWho"));
    ASSERT_TRUE(secure->image());
    // A fixed colour in the symbol's palette, so the warning stands out from the template icons of
    // the ordinary rows.
    EXPECT_EQ(secure->image()->symbolConfiguration()->palette, ui::Color::systemOrange());
    EXPECT_TRUE(pick("Another app hid the keyboard"));
    EXPECT_EQ(privacy, 1);
}

// Four rows report through callbacks, and the problem report goes to the feedback service instead.
// Auto-switch changes the setting itself and passes the new value on, so starting from on, the
// callback receives "off".
TEST_F(MenuBarMenuTest, ItemsCallTheirCallbacks) {
    std::vector<std::string> calls;
    controller->onOpenSettings = [&] { calls.push_back("settings"); };
    controller->onShowVoiceHistory = [&] { calls.push_back("history"); };
    controller->onCheckUpdates = [&] { calls.push_back("updates"); };
    controller->onToggleAuto = [&](bool on) { calls.push_back(on ? "auto on" : "auto off"); };
    for (const char* title : {"Settings…", "Dictation and clipboard history…", "Check for Updates…",
                              "Auto-switch", "Report a problem…"}) {
        openMenu();
        EXPECT_TRUE(pick(title)) << title;
        // A pick ends the menu too, so the item must be free for the next click just as after
        // close().
        EXPECT_EQ(item().menu(), nullptr) << title;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"settings", "history", "updates", "auto off"}));
    EXPECT_FALSE(settings().autoEnabled());
    EXPECT_EQ(feedback.shows, 1);

    // Without callbacks the items do nothing.
    controller->onOpenSettings = nullptr;
    openMenu();
    EXPECT_TRUE(pick("Settings…"));
}

TEST_F(MenuBarMenuTest, KeyEquivalentsAndImages) {
    auto* menu = openMenu();
    ASSERT_TRUE(menu);
    // A mask of 0 means the bare letter works while the menu is open; Settings and Quit need
    // Command.
    struct Case {
        const char* title;
        const char* key;
        std::uint64_t mask;
        const char* symbol;
    } cases[] = {
        {"Auto-switch", "a", 0, "arrow.triangle.2.circlepath"},
        {"Do not disturb", "", 0, "pause.circle"},
        {"Microphone", "", 0, "mic"},
        {"Dictation and clipboard history…", "h", 0, "clock.arrow.circlepath"},
        {"Settings…", ",", ui::KeyModifier::command, "gearshape"},
        {"Check for Updates…", "u", 0, "arrow.down.circle"},
        {"Report a problem…", "r", 0, "exclamationmark.bubble"},
        {"Quit", "q", ui::KeyModifier::command, "power"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto i = menu->itemWithTitle(c.title);
        ASSERT_TRUE(i);
        EXPECT_EQ(i->keyEquivalent(), c.key);
        // A modifier mask means nothing without a key, so it is compared only where there is one.
        if (*c.key) {
            EXPECT_EQ(i->keyEquivalentModifierMask(), c.mask);
        }
        ASSERT_TRUE(i->image());
        EXPECT_EQ(i->image()->symbolName(), c.symbol);
        EXPECT_TRUE(i->image()->isTemplate());
        // The symbols take the point size of the menu font, so they match the row text.
        EXPECT_EQ(i->image()->symbolConfiguration()->pointSize, ui::Font::menu(0).pointSize);
    }
    // Takes a list of names and uses the first symbol that exists, or gives null when none does. A
    // tinted icon is not a template, because a template's colours would be replaced by the menu's.
    EXPECT_EQ(MenuBarController::icon({"no.such.symbol"}), nullptr);
    auto orange = MenuBarController::icon({"no.such.symbol", "power"}, ui::Color::systemOrange());
    ASSERT_TRUE(orange);
    EXPECT_EQ(orange->symbolName(), "power");
    EXPECT_FALSE(orange->isTemplate());

    // The bare keys work while the menu is open.
    int historyShown = 0;
    controller->onShowVoiceHistory = [&] { ++historyShown; };
    EXPECT_TRUE(menu->pressKey("h"));
    EXPECT_EQ(historyShown, 1);
}

// With a Russian layout the key marked H types "р", which would not match the item's "h". A hidden
// copy of the item therefore carries the letter found on the same key.
TEST_F(MenuBarMenuTest, LayoutTwinsAnswerTheRussianLettersOfTheKeys) {
    auto* menu = openMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(hiddenKeys(*menu).empty()); // English letters need no twins
    menu->close();

    selectRussian();
    history.last = "hello";
    menu = openMenu();
    ASSERT_TRUE(menu);
    // In menu order these stand for a, h, c, u and r. Settings and Quit, which use Command, get no
    // twin.
    EXPECT_EQ(hiddenKeys(*menu), (std::vector<std::string>{"ф", "р", "с", "г", "к"}));
    EXPECT_EQ(rows(*menu), join({"Quorvel 1.0.0", "---"}, body(true, true))); // twins stay hidden
    // Each twin follows its item.
    const auto& all = menu->items();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i]->isHidden()) {
            EXPECT_EQ(all[i]->title(), all[i - 1]->title());
        }

    int historyShown = 0;
    controller->onShowVoiceHistory = [&] { ++historyShown; };
    EXPECT_TRUE(menu->pressKey("р"));
    EXPECT_EQ(historyShown, 1);
    // The twin acts like a real pick: it runs the callback and closes the menu, so the next step
    // has to open it again.
    EXPECT_FALSE(menu->isOpen());

    openMenu()->pressKey("ф");
    EXPECT_FALSE(settings().autoEnabled());

    // A letter already given to a twin in this build gets no second one.
    menu = openMenu();
    // "a" leads to "ф", which the Auto-switch twin already holds. Two items with one key would
    // compete for it, so nothing may be added.
    auto extra = std::make_shared<ui::MenuItem>("Extra", nullptr, "a");
    menu->addItem(extra);
    std::size_t before = menu->items().size();
    controller->addLayoutTwins(extra, 0);
    EXPECT_EQ(menu->items().size(), before);
}

// A right click or Control means the quick action, Option means call recording, and a plain left
// click opens the menu. A right click wins over Option. Modifiers count whether the event carries
// them or the keyboard reports them held, so both ways are tried.
TEST_F(MenuBarMenuTest, ClicksByButtonAndModifiers) {
    struct Case {
        const char* name;
        bool right;
        std::uint64_t flags;
        std::int64_t heldKey; // held on the keyboard, 0 for none
        const char* outcome;  // "menu", "quick", "call"
    } cases[] = {
        {"left", false, 0, 0, "menu"},
        {"right", true, 0, 0, "quick"},
        {"Control-click", false, Flags::control, 0, "quick"},
        {"Control held on the keyboard", false, 0, 59, "quick"},
        {"Option-click", false, Flags::alternate, 0, "call"},
        {"Option held on the keyboard", false, 0, 58, "call"},
        {"right with Option", true, Flags::alternate, 0, "quick"},
    };
    settings().setQuickAction("history");
    int quick = 0, call = 0;
    controller->onShowVoiceHistory = [&] { ++quick; };
    controller->onToggleCallRecording = [&] { ++call; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quick = call = 0;
        auto& keyboard = Desktop::current().keyboard();
        // The event's own flags stay 0 in these cases, so only the keyboard's state can give the
        // modifier away.
        if (c.heldKey) keyboard.press(c.heldKey);
        EXPECT_TRUE(item().click(c.right, c.flags));
        // Released before the next case, which would otherwise inherit the held key.
        keyboard.releaseAll();
        // Runs work that is already due before the outcome is read.
        tick(0);
        std::string outcome = ui::Menu::openMenu() ? "menu" : quick ? "quick" : call ? "call" : "nothing";
        EXPECT_EQ(outcome, c.outcome);
        // Catches a click that does two things: exactly one callback may run, and none when the
        // menu opens.
        EXPECT_EQ(quick + call, outcome == "menu" ? 0 : 1);
        if (auto* open = ui::Menu::openMenu()) open->close();
    }
    // Each click logs its button, event and modifiers. The two lines counted here differ from
    // those of the other cases in button, flags or keyboard state, so each must occur exactly
    // once.
    EXPECT_EQ(logCount("значок: клик правый с ⌥, событие 4, флаги события 524288, клавиатура 0"), 1);
    EXPECT_EQ(logCount("значок: клик левый, событие 2, флаги события 0, клавиатура 0"), 1);
}

TEST_F(MenuBarMenuTest, QuickActionPauseTogglesWithToasts) {
    settings().setQuickAction("pause");
    // The quick action takes its length from this setting: 14:05 plus 30 minutes gives the 14:35
    // below.
    settings().setPauseMinutes(30);
    item().click(true);
    EXPECT_TRUE(Pause::active());
    EXPECT_EQ(*Pause::until(), utcTime(2025, 3, 14, 14, 35));
    item().click(true);
    EXPECT_FALSE(Pause::active());
    EXPECT_EQ(toasts.shown, (std::vector<std::string>{"Not disturbing you. Repeat the quick action to resume",
                                                      "Back on duty"}));
    // Neither toast carries a click action; repeating the quick action is the way back.
    EXPECT_EQ(toasts.withClick, (std::vector<bool>{false, false}));
}

TEST_F(MenuBarMenuTest, QuickActionsReachTheirCallbacks) {
    std::string last;
    controller->onQuickDictate = [&] { last = "dictate"; };
    controller->onShowVoiceHistory = [&] { last = "history"; };
    controller->onOpenSettings = [&] { last = "settings"; };
    // Each callback stores the very word that selects it, so one string serves as both setting and
    // expected result.
    for (const char* action : {"dictate", "history", "settings"}) {
        settings().setQuickAction(action);
        item().click(true);
        EXPECT_EQ(last, action);
    }
}

TEST_F(MenuBarMenuTest, CopyingTheLastDictation) {
    auto& pasteboard = ui::Pasteboard::general();
    // `copied` without a value means that the pasteboard must stay untouched. An empty dictation
    // is treated like a missing one and gives the same toast. A refused unlock copies nothing and
    // says nothing.
    struct Case {
        const char* name;
        const char* quickAction;
        std::optional<std::string> last;
        bool locked, unlocks;
        std::optional<std::string> copied;
        std::vector<std::string> toasts;
    } cases[] = {
        {"copy", "copyVoice", "hello", false, true, "hello", {"Last dictation copied"}},
        {"slap's choice copies too",
         "manualSwitchOrUndo",
         "hi",
         false,
         true,
         "hi",
         {"Last dictation copied"}},
        {"nothing left",
         "copyVoice",
         std::nullopt,
         false,
         true,
         std::nullopt,
         {"The last dictation is gone, its retention time ran out"}},
        {"empty text",
         "copyVoice",
         "",
         false,
         true,
         std::nullopt,
         {"The last dictation is gone, its retention time ran out"}},
        {"unlocked", "copyVoice", "secret", true, true, "secret", {"Last dictation copied"}},
        {"refused", "copyVoice", "secret", true, false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pasteboard.clearContents();
        // A known text in the pasteboard shows whether anything was written: when nothing is
        // copied, it must still be there.
        pasteboard.setString("before");
        toasts.shown.clear();
        lock.prompts = 0;
        settings().setQuickAction(c.quickAction);
        history.last = c.last;
        lock.on = c.locked;
        lock.answer = c.unlocks;
        item().click(true);
        EXPECT_EQ(pasteboard.string(), c.copied.value_or("before"));
        if (c.copied) {
            // The app records the change count of its own write, so that this copy can be told
            // from one made by another program.
            EXPECT_TRUE(PasteboardOwnership::isOurs(pasteboard.changeCount()));
        }
        EXPECT_EQ(toasts.shown, c.toasts);
        // The lock is asked once when enabled and not at all otherwise; without a lock the copy
        // happens directly.
        EXPECT_EQ(lock.prompts, c.locked ? 1 : 0);
    }

    // The menu's row does the same.
    lock.on = false;
    history.last = "from the menu";
    openMenu();
    EXPECT_TRUE(pick("Copy last dictation"));
    EXPECT_EQ(pasteboard.string(), "from the menu");
}

TEST_F(MenuBarMenuTest, PauseLengthsAndResume) {
    openMenu();
    auto pause = row("Do not disturb");
    ASSERT_TRUE(pause && pause->submenu());
    auto lengths = pause->submenu();
    EXPECT_EQ(rows(*lengths), (Rows{"15 minutes", "1 hour", "3 hours", "5 hours"}));
    // The tag holds the length in minutes, so 5 hours is 300.
    EXPECT_EQ(lengths->items()[3]->tag(), 300);
    // The row sits in a submenu but is picked through the open top menu, as a person would reach
    // it.
    EXPECT_TRUE(ui::Menu::openMenu()->pick(lengths->itemWithTitle("1 hour")));
    EXPECT_TRUE(Pause::active());
    EXPECT_EQ(*Pause::until(), utcTime(2025, 3, 14, 15, 5));
    EXPECT_EQ(toasts.shown, (std::vector<std::string>{"Not disturbing you until 15:05"}));

    openMenu();
    EXPECT_TRUE(pick("Resume now"));
    EXPECT_FALSE(Pause::active());
}

TEST_F(MenuBarMenuTest, MicrophoneSubmenu) {
    // Opens the menu to have the submenu built, takes it and closes the menu again. The shared
    // pointer keeps the submenu alive after that. Devices and choice are read during the build, so
    // each change needs a new call.
    auto mics = [&] {
        openMenu();
        auto sub = row("Microphone")->submenu();
        ui::Menu::openMenu()->close();
        return sub;
    };
    auto sub = mics();
    ASSERT_TRUE(sub);
    // Without devices there is only the system default, and no separator beneath it.
    EXPECT_EQ(rows(*sub), (Rows{"Default (system)"}));
    // The empty string stands for the system default; device rows carry their UID, and picking a
    // row stores what it represents.
    EXPECT_EQ(sub->items()[0]->representedObject(), "");
    EXPECT_EQ(sub->items()[0]->state(), ui::ControlState::on);

    inputs.devices = {{"Built-in Microphone", "builtin"}, {"USB Mic", "usb-1"}};
    settings().setVoiceMicUID("usb-1");
    sub = mics();
    EXPECT_EQ(rows(*sub), (Rows{"Default (system)", "---", "Built-in Microphone", "USB Mic"}));
    std::vector<ui::ControlState> states;
    // Separators are skipped, which leaves the default and two devices; only the stored "usb-1" is
    // checked.
    for (const auto& i : sub->items())
        if (!i->isSeparator()) states.push_back(i->state());
    EXPECT_EQ(states, (std::vector<ui::ControlState>{ui::ControlState::off, ui::ControlState::off,
                                                     ui::ControlState::on}));

    openMenu();
    EXPECT_TRUE(
        ui::Menu::openMenu()->pick(row("Microphone")->submenu()->itemWithTitle("Built-in Microphone")));
    EXPECT_EQ(settings().voiceMicUID(), "builtin");
    openMenu();
    EXPECT_TRUE(ui::Menu::openMenu()->pick(row("Microphone")->submenu()->itemWithTitle("Default (system)")));
    EXPECT_EQ(settings().voiceMicUID(), "");

    // An item that represents no string changes nothing.
    settings().setVoiceMicUID("usb-1");
    ui::MenuItem foreign("Foreign", nullptr);
    // Called directly with an item that holds no UID. The stored choice must survive, since an
    // empty string here would silently select the default.
    controller->selectMic(foreign);
    EXPECT_EQ(settings().voiceMicUID(), "usb-1");
}

TEST_F(MenuBarMenuTest, QuitAsksFirst) {
    int quits = 0;
    controller->onQuit = [&] { ++quits; };
    // The answers are button positions, used one per alert: first 0, "Stay", then 1, "Quit".
    ui::Alert::scriptAnswers({0, 1});
    openMenu();
    EXPECT_TRUE(pick("Quit"));
    EXPECT_EQ(quits, 0); // "Stay"
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    const auto& alert = ui::Alert::shown().back();
    EXPECT_EQ(alert.alertStyle, ui::AlertStyle::warning);
    EXPECT_EQ(alert.messageText, "Quit Quorvel?");
    EXPECT_EQ(alert.informativeText, L10n::t("menu.quitBody"));
    EXPECT_EQ(alert.buttons(), (std::vector<std::string>{"Stay", "Quit"}));
    // The app brings itself forward for the question, since a menu bar app may be behind other
    // windows when its menu is used.
    EXPECT_TRUE(Desktop::current().ownApplication().isActive());

    openMenu();
    EXPECT_TRUE(pick("Quit"));
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuBarMenuTest, TheMenuShotOpensTheMenuTwoSecondsLater) {
    // Without the environment variable the call does nothing, even after more than the two
    // seconds.
    controller->openMenuForShot();
    tick(3);
    EXPECT_EQ(ui::Menu::openMenu(), nullptr);

    setenv("QUORVEL_MENUSHOT", "1", 1);
    controller->openMenuForShot();
    // Removed before time moves on, so the variable matters only at the moment of the call and
    // cannot leak into other tests.
    unsetenv("QUORVEL_MENUSHOT");
    // 1.9 seconds is just short of the delay and the further 0.2 passes it, so both sides of the
    // two seconds are checked.
    tick(1.9);
    EXPECT_EQ(ui::Menu::openMenu(), nullptr);
    tick(0.2);
    EXPECT_EQ(ui::Menu::openMenu(), controller->menu().get());
    // The timed opening must fill the menu just as a click does, not merely show it.
    EXPECT_FALSE(ui::Menu::openMenu()->items().empty());
}

} // namespace
} // namespace quorvel::test
