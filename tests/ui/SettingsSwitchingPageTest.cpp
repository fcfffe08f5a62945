// The switching page: the rows and hints it shows for the settings of the moment, and what its
// actions write, ask of the Caps Lock and Globe keys, play and rebuild.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/HotkeyControls.hpp"
#include "ui/SoundPickers.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingRow.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;
using platform::sim::Desktop;

// The Caps Lock and Globe keys as the page sees them, with every request recorded in order.
struct SwitchingPageKeys {
    // Answers capsRemapWanted. A failure counts for the instant switch's hint only while this is
    // true, yet the manual row names one with this left false.
    bool wanted = false;
    // nullopt means the remap has no failure to report; the two kinds used in the tests lead to
    // different texts.
    std::optional<CapsRemapFailure> failure;
    // Cleared by the fake restore, but only when restoreConfirms is set, so a test can play a
    // repair that was asked for and did not take.
    bool orphaned = false;
    bool ledRunning = false;
    int ledKeyboards = 1;
    bool restoreConfirms = true;
    // Counts how often the page asks for the number of keyboards, so a test can prove that it did
    // not ask at all.
    int keyboardCountReads = 0;
    // One list for the key requests and the menu-bar icon redraw, so comparing it whole checks
    // order, repeats and unexpected calls together.
    std::vector<std::string> calls;
};

// Routes the page's key services to a recording fake. GoogleTest builds a new fixture object for
// each test, so the fake starts from its defaults every time, but cases looping inside one test
// share it and must reset what they count or compare.
class SettingsSwitchingPageTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // These hooks live in the shared UiServices object and capture this fixture, so they have
        // to be set before a page is opened and read the fake's fields at the moment of the call,
        // not at set-up.
        auto& keys = UiServices::shared().switchingKeys;
        keys.capsRemapWanted = [this] { return fake.wanted; };
        keys.capsRemapFailure = [this] { return fake.failure; };
        keys.reconcileCapsRemap = [this] { fake.calls.push_back("caps"); };
        keys.reconcileGlobeKey = [this] { fake.calls.push_back("globe"); };
        keys.reconcileCapsLED = [this] { fake.calls.push_back("led"); };
        keys.globeLooksOrphaned = [this] { return fake.orphaned; };
        // The request is recorded whether or not it is confirmed; only a confirmed one ends the
        // orphaned state that the next build of the page reads.
        keys.restoreGlobeSystemAction = [this] {
            fake.calls.push_back("restore");
            if (fake.restoreConfirms) fake.orphaned = false;
        };
        keys.capsLEDRunning = [this] { return fake.ledRunning; };
        keys.ledKeyboardCount = [this] {
            ++fake.keyboardCountReads;
            return fake.ledKeyboards;
        };
        UiServices::shared().applyMenuBarIconStyle = [this] { fake.calls.push_back("icon"); };
    }

    // The column showing the page.
    std::shared_ptr<DetailVC> open() { return openSettingsPage(SettingsSection::switching); }

    static ui::View* find(ui::View& root, const std::string& id) { return findView(root, id); }
    // Looks in the current contentStack, so the reference belongs to that build of the page and
    // must be fetched again after a rebuild. A missing id and a view of another type both end in
    // the throw, since dynamic_cast of null gives null.
    static SettingRow& row(DetailVC& page, const std::string& id) {
        auto* found = dynamic_cast<SettingRow*>(find(*page.contentStack, id));
        if (!found) throw std::runtime_error("no setting row " + id);
        return *found;
    }
    // Returns the first switch inside the view with this id, as the id sits on the row and not on
    // the switch. Like row(), the result goes stale when the page is rebuilt.
    static ui::Switch& toggleOf(DetailVC& page, const std::string& id) {
        auto* view = find(*page.contentStack, id);
        auto* found = view ? firstOf<ui::Switch>(*view) : nullptr;
        if (!found) throw std::runtime_error("no switch in " + id);
        return *found;
    }
    static ui::Slider& volume(DetailVC& page) {
        return *firstOf<ui::Slider>(*find(*page.contentStack, "switch.soundVol"));
    }
    // The subtitle is read from the row's outline item, as the title of its first detail. No item,
    // no detail or no title all give an empty string, so a lost subtitle fails the comparison
    // instead of crashing it.
    static std::string subtitle(DetailVC& page, const std::string& id) {
        const auto item = row(page, id).outlineItem();
        return item && !item->details.empty() ? item->details.front().title.value_or("") : "";
    }
    static std::string outline(DetailVC& page) {
        return ui::formatOutline(ui::outlineLines(*page.contentStack));
    }
    // A plain substring search over the whole page's outline: it tells that the text is there, not
    // which row carries it.
    static bool shows(DetailVC& page, const std::string& text) {
        return outline(page).find(text) != std::string::npos;
    }
    // A running total for the simulated desktop. Tests take the difference between two readings,
    // so sounds played by earlier cases do not matter.
    static int plays() { return static_cast<int>(Desktop::current().playedSounds().size()); }

    SwitchingPageKeys fake;
};

TEST_F(SettingsSwitchingPageTest, EveryRowCarriesItsKeyInThePagesOrder) {
    auto page = open();
    ASSERT_TRUE(page->contentStack);
    // The identified views in reading order, without what is inside them.
    std::vector<std::string> ids;
    // A std::function because the lambda calls itself. It returns at the first identified view on
    // each branch, which is why key.space, key.enter and key.tab inside switch.trigAfter are
    // absent from the expected list.
    std::function<void(const ui::View&)> walk = [&](const ui::View& v) {
        if (!v.identifier().empty()) {
            ids.push_back(v.identifier());
            return;
        }
        for (const auto& sub : v.subviews()) walk(*sub);
    };
    walk(*page->contentStack);
    const std::vector<std::string> expected = {
        "block.switch.title", "switch.auto",    "switch.live",  "switch.dev",       "switch.manual",
        "exp.groupConvert",   "is.enable",      "is.combo",     "switch.trigAfter", "switch.arrows",
        "switch.chatter",     "switch.soundOn", "switch.sound", "switch.soundVol"};
    // Comparing the whole vectors makes a missing, extra or swapped row fail, so a new row with a
    // key has to be added to the list at its place on the page.
    EXPECT_EQ(ids, expected);

    // The light's row goes without a key; the trigger keys are check boxes of their own.
    std::vector<SettingRow*> unnamed;
    // Unlike the walk above, this one stops at setting rows and not at identified views, so it
    // also reaches rows nested in a view that has a key.
    std::function<void(ui::View&)> rows = [&](ui::View& v) {
        if (auto* r = dynamic_cast<SettingRow*>(&v)) {
            if (r->identifier().empty()) unnamed.push_back(r);
            return;
        }
        for (const auto& sub : v.subviews()) rows(*sub);
    };
    rows(*page->contentStack);
    // An assertion that ends the test, because the next line indexes the first element.
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_EQ(unnamed[0]->title(), L10n::t("led.enable"));
    auto* triggers = find(*page->contentStack, "switch.trigAfter");
    for (const char* key : {"key.space", "key.enter", "key.tab"}) {
        // Searched from the trigger row and not from the page, which proves that the boxes sit
        // inside it. The same string serves as the box's identifier and as the key of its title.
        auto* box = dynamic_cast<ui::Button*>(find(*triggers, key));
        ASSERT_TRUE(box) << key;
        EXPECT_EQ(box->title(), L10n::t(key));
    }
}

TEST_F(SettingsSwitchingPageTest, SettingRowsHaveTheirSubtitlesAndHelp) {
    auto page = open();
    struct Case {
        const char* id;
        const char* subtitleKey;
        bool help;
    };
    // The settings are untouched here. Group conversion therefore shows its "AutoOff" text, which
    // goes with automatic correction being on, and it is the one row listed without a help button.
    const std::vector<Case> cases = {
        {"switch.auto", "switch.autoSub", true},
        {"switch.live", "switch.liveSub", true},
        {"switch.dev", "switch.devSub", true},
        {"switch.manual", "switch.manualSub", true},
        {"exp.groupConvert", "exp.groupConvertAutoOff", false},
        {"is.enable", "is.enableSub", true},
        {"switch.arrows", "switch.arrowsSub", true},
        {"switch.chatter", "switch.chatterSub", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A row's identifier doubles as the localisation key of its title, so renaming one without
        // the other fails here.
        EXPECT_EQ(row(*page, c.id).title(), L10n::t(c.id));
        EXPECT_EQ(subtitle(*page, c.id), L10n::t(c.subtitleKey));
        EXPECT_EQ(row(*page, c.id).helpButton() != nullptr, c.help);
    }
    EXPECT_TRUE(shows(*page, L10n::t("switch.title")));
    EXPECT_TRUE(shows(*page, L10n::t("switch.sub")));
    EXPECT_EQ(volume(*page).doubleValue(), 0.6);
    EXPECT_EQ(volume(*page).controlSize(), ui::ControlSize::small);
    EXPECT_EQ(volume(*page).fixedWidth(), std::optional<double>(130));
}

TEST_F(SettingsSwitchingPageTest, AutomaticCorrectionGatesLiveFixingAndGroupConversion) {
    // The first three fields are the stored settings; the rest is what the two dependent rows must
    // show for them.
    struct Case {
        bool autoOn, liveFix, group;
        bool liveOn, liveEnabled;
        double liveAlpha;
        bool groupOn, groupEnabled;
        double groupAlpha;
        const char* groupSub;
    };
    // The two rows are gated in opposite directions, and a closed gate shows off whatever is
    // stored. In the first case live fixing is stored as true, but with automatic correction off
    // its switch is off, disabled and at alpha 0.5, while group conversion shows its stored true.
    // The third case is the mirror image.
    const std::vector<Case> cases = {
        {false, true, true, false, false, 0.5, true, true, 1.0, "exp.groupConvertSub"},
        {false, true, false, false, false, 0.5, false, true, 1.0, "exp.groupConvertSub"},
        {true, true, true, true, true, 1.0, false, false, 0.5, "exp.groupConvertAutoOff"},
        {true, false, false, false, true, 1.0, false, false, 0.5, "exp.groupConvertAutoOff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "auto " << c.autoOn << " live " << c.liveFix << " group " << c.group);
        // Settings are written before open(), since the page takes its state from them while it is
        // being built.
        settings().setAutoEnabled(c.autoOn);
        settings().setLiveFixEnabled(c.liveFix);
        settings().setGroupConvert(c.group);
        auto page = open();
        EXPECT_EQ(toggleOf(*page, "switch.live").isOn(), c.liveOn);
        EXPECT_EQ(toggleOf(*page, "switch.live").isEnabled(), c.liveEnabled);
        EXPECT_EQ(row(*page, "switch.live").alphaValue(), c.liveAlpha);
        EXPECT_EQ(toggleOf(*page, "exp.groupConvert").isOn(), c.groupOn);
        EXPECT_EQ(toggleOf(*page, "exp.groupConvert").isEnabled(), c.groupEnabled);
        EXPECT_EQ(row(*page, "exp.groupConvert").alphaValue(), c.groupAlpha);
        EXPECT_EQ(subtitle(*page, "exp.groupConvert"), L10n::t(c.groupSub));
    }
}

TEST_F(SettingsSwitchingPageTest, TheManualRowNamesACapsLockFailureOnlyForCapsLockAlone) {
    struct Case {
        const char* mode;
        std::int64_t keyCode;
        std::optional<CapsRemapFailure> failure;
        const char* subtitleKey;
    };
    // All three conditions are needed for a failure text: mode "modkey", key code 57 and a
    // failure. Code 58 with the same failure, or mode "combo" with 57, falls back to the ordinary
    // subtitle.
    const std::vector<Case> cases = {
        {"modkey", 57, CapsRemapFailure::foreignMapping, "is.capsForeign"},
        {"modkey", 57, CapsRemapFailure::hidutilFailed, "is.capsFailed"},
        {"modkey", 57, std::nullopt, "switch.manualSub"},
        {"modkey", 58, CapsRemapFailure::foreignMapping, "switch.manualSub"},
        {"combo", 57, CapsRemapFailure::hidutilFailed, "switch.manualSub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.keyCode << " " << c.subtitleKey);
        settings().setHotkeyMode(c.mode);
        settings().setHotkeyKeyCode(c.keyCode);
        fake.failure = c.failure;
        auto page = open();
        EXPECT_EQ(subtitle(*page, "switch.manual"), L10n::t(c.subtitleKey));
    }
}

TEST_F(SettingsSwitchingPageTest, TheInstantSwitchHintTakesTheFirstThatHolds) {
    const std::string spotlight = L10n::t("is.shadow.spotlight");
    // The order is fixed: Case::hint indexes this list. Entry 2 has the shortcut's name filled in,
    // so it matches only if the page formats the name returned by the shadow callback.
    const std::vector<std::string> hints = {L10n::t("is.capsForeign"), L10n::t("is.capsFailed"),
                                            L10n::tf("is.onShadow", {spotlight}), L10n::t("is.onClean"),
                                            L10n::t("is.offHint")};
    struct Case {
        const char* name;
        bool on, wanted;
        std::optional<CapsRemapFailure> failure;
        bool shadowed, orphaned;
        int hint; // index into hints; -1: none
    };
    // Each case leaves lower-ranked conditions true to show which wins. With a failure that is not
    // wanted, the failure is passed over and the shadowed shortcut gives hint 2. While the switch
    // is off neither counts: the page shows the off hint, or none if the Globe key is orphaned.
    const std::vector<Case> cases = {
        {"failure wins", true, true, CapsRemapFailure::foreignMapping, true, true, 0},
        {"refused remap", true, true, CapsRemapFailure::hidutilFailed, true, false, 1},
        {"failure not wanted", true, false, CapsRemapFailure::foreignMapping, true, false, 2},
        {"shadowed", true, true, std::nullopt, true, false, 2},
        {"clean", true, false, std::nullopt, false, true, 3},
        {"off, orphaned Globe", false, true, CapsRemapFailure::foreignMapping, true, true, -1},
        {"off", false, true, CapsRemapFailure::foreignMapping, true, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setInstantSwitchEnabled(c.on);
        fake.wanted = c.wanted;
        fake.failure = c.failure;
        fake.orphaned = c.orphaned;
        // Built by hand instead of through open(), because instantSwitchShadows must be in place
        // before show() builds the page and picks the hint.
        auto page = DetailVC::make(600, true);
        page->view()->setFrame({0, 0, 648, 900});
        std::vector<std::string> asked;
        // Records the mode, key code and modifiers it is asked about, but answers from the case
        // alone, so the hint does not depend on which system shortcuts exist.
        page->instantSwitchShadows = [&](const std::string& mode, std::int64_t keyCode, std::uint64_t mods) {
            asked.push_back(mode + " " + std::to_string(keyCode) + " " + std::to_string(mods));
            return c.shadowed ? std::optional<std::string>(spotlight) : std::nullopt;
        };
        page->show(SettingsSection::switching);
        // Checks every hint and not just the expected one, so two hints shown together fail. With
        // -1 no index matches and all five must be absent.
        for (std::size_t i = 0; i < hints.size(); ++i)
            EXPECT_EQ(shows(*page, hints[i]), static_cast<int>(i) == c.hint) << hints[i];
        // The stored key is what is asked about.
        if (c.on && c.hint >= 2) {
            // One entry exactly: asking twice during a build would fail too. Cases where a failure
            // wins are left out, so nothing is promised about asking there.
            EXPECT_EQ(asked, std::vector<std::string>{"globe 63 0"});
        }
        // The orphan warning is independent of the hint: it appears beside the failure hint and
        // the clean hint, and also while the switch is off.
        EXPECT_EQ(shows(*page, L10n::t("is.orphan")), c.orphaned);
    }
}

TEST_F(SettingsSwitchingPageTest, TheComboRowSitsOutWhileTheInstantSwitchIsOff) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        settings().setInstantSwitchEnabled(on);
        auto page = open();
        auto* combo = find(*page->contentStack, "is.combo");
        ASSERT_TRUE(combo);
        auto* control = firstOf<InstantSwitchControl>(*combo);
        ASSERT_TRUE(control);
        EXPECT_EQ(control->isEnabled(), on);
        // The row stays on the page in both states; off only dims it to 0.45 and disables its
        // control.
        EXPECT_EQ(combo->alphaValue(), on ? 1.0 : 0.45);
    }
}

TEST_F(SettingsSwitchingPageTest, RealCapsLockMovesToShiftOnlyWhileCapsLockAloneSwitches) {
    struct Case {
        bool on;
        const char* mode;
        std::int64_t keyCode;
        bool shown;
    };
    // The switch must be on, the mode must be "modkey" and the code 57. The fourth case keeps code
    // 57 but uses mode "key", so the code alone is not enough.
    const std::vector<Case> cases = {
        {true, "modkey", 57, true}, {false, "modkey", 57, false}, {true, "modkey", 58, false},
        {true, "key", 57, false},   {true, "globe", 63, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << " " << c.mode << " " << c.keyCode);
        settings().setInstantSwitchEnabled(c.on);
        settings().setInstantSwitchMode(c.mode);
        settings().setInstantSwitchKeyCode(c.keyCode);
        // Keeps the Globe block on the page in all cases, giving the order check below something
        // to compare with.
        fake.orphaned = true;
        auto page = open();
        const std::string text = outline(*page);
        const auto at = text.find(L10n::t("is.capsShift"));
        EXPECT_EQ(at != std::string::npos, c.shown);
        // Below the Globe block.
        if (c.shown) {
            // Outline text follows reading order, so a smaller offset means higher on the page. If
            // the Globe block were missing, find() would return npos, the largest value, and this
            // would fail as well.
            EXPECT_LT(text.find(L10n::t("is.orphan")), at);
        }
    }
}

TEST_F(SettingsSwitchingPageTest, TheGlobeRepairAsksTheGuardAndTheBlockGoesOnceConfirmed) {
    fake.orphaned = true;
    fake.restoreConfirms = false;
    auto page = open();
    EXPECT_FALSE(shows(*page, L10n::t("is.offHint")));
    ASSERT_TRUE(shows(*page, L10n::t("is.orphan")));
    // The button is looked up on each press because a press replaces the whole stack. The ASSERT
    // inside returns from the lambda only, not from the test.
    auto pressFix = [&] {
        auto* fix = buttonTitled(*page->contentStack, L10n::t("is.orphanFix"));
        ASSERT_TRUE(fix);
        fix->performClick();
    };
    // Not confirmed yet: the page is rebuilt at once and still warns.
    auto before = page->contentStack;
    pressFix();
    // No scheduler step lies between the press and this check, so the rebuild has to happen within
    // the click. Holding the old stack in before keeps it alive, so the new one cannot reuse its
    // address and look unchanged.
    EXPECT_NE(page->contentStack, before);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"restore"});
    EXPECT_TRUE(shows(*page, L10n::t("is.orphan")));
    fake.restoreConfirms = true;
    pressFix();
    EXPECT_FALSE(shows(*page, L10n::t("is.orphan")));
    EXPECT_TRUE(shows(*page, L10n::t("is.offHint")));
}

TEST_F(SettingsSwitchingPageTest, TheLightHintSaysWhyTheLightCannotShowTheLanguage) {
    struct Case {
        bool on, permitted, running;
        int keyboards;
        const char* hint;
        bool countRead;
    };
    // The reasons are ranked: switched off, then no permission, then no keyboard. The keyboard
    // count is consulted only while the light is running, so the last case has a count of 0 and
    // still shows the ordinary hint.
    const std::vector<Case> cases = {
        {false, true, true, 0, "led.offHint", false}, {true, false, true, 0, "led.noPerm", false},
        {true, true, true, 0, "led.noKb", true},      {true, true, true, 2, "led.onHint", true},
        {true, true, false, 0, "led.onHint", false},
    };
    const std::vector<std::string> all = {"led.offHint", "led.noPerm", "led.noKb", "led.onHint"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        settings().setCapsLEDIndicator(c.on);
        Desktop::current().setInputMonitoring(c.permitted ? platform::sim::AccessState::granted
                                                          : platform::sim::AccessState::denied);
        fake.ledRunning = c.running;
        fake.ledKeyboards = c.keyboards;
        fake.keyboardCountReads = 0;
        auto page = open();
        // Exactly one of the four hints may appear; the other three are checked to be absent.
        for (const auto& key : all) EXPECT_EQ(shows(*page, L10n::t(key)), key == c.hint) << key;
        // Only whether the count was read matters, so the page may read it more than once in a
        // build.
        EXPECT_EQ(fake.keyboardCountReads > 0, c.countRead);
    }
}

TEST_F(SettingsSwitchingPageTest, PlainWritersWriteTheirSettingAndRebuildNothing) {
    // Pairs a control's id with a reader of its setting, so one loop can compare the two after
    // each click.
    struct Case {
        const char* id;
        std::function<bool()> read;
    };
    // Live fixing can be changed only while automatic correction is on, so this has to come before
    // the page is built.
    settings().setAutoEnabled(true);
    const std::vector<Case> switches = {
        {"switch.live", [this] { return settings().liveFixEnabled(); }},
        {"switch.dev", [this] { return settings().developerMode(); }},
        {"switch.arrows", [this] { return settings().arrowsCancel(); }},
        {"switch.chatter", [this] { return settings().dedupeChatter(); }},
        {"switch.soundOn", [this] { return settings().soundEnabled(); }},
    };
    const std::vector<Case> checks = {
        {"key.space", [this] { return settings().triggerSpace(); }},
        {"key.enter", [this] { return settings().triggerEnter(); }},
        {"key.tab", [this] { return settings().triggerTab(); }},
    };
    auto page = open();
    const auto built = page->contentStack;
    for (const Case& c : switches) {
        SCOPED_TRACE(c.id);
        auto& toggle = toggleOf(*page, c.id);
        // Two turns take each control through both values and back to its start, so no case
        // depends on the default.
        for (int turn = 0; turn < 2; ++turn) {
            toggle.userToggle();
            // Has to stop the test: after a rebuild the toggle reference would point into a
            // discarded stack, and the next line reads it.
            ASSERT_EQ(page->contentStack, built);
            EXPECT_EQ(c.read(), toggle.isOn());
        }
    }
    for (const Case& c : checks) {
        SCOPED_TRACE(c.id);
        auto* box = dynamic_cast<ui::Button*>(find(*page->contentStack, c.id));
        ASSERT_TRUE(box);
        for (int turn = 0; turn < 2; ++turn) {
            box->performClick();
            ASSERT_EQ(page->contentStack, built);
            EXPECT_EQ(c.read(), box->state() == ui::ControlState::on);
        }
    }
    // Runs work put off to a later turn, so a delayed rebuild is caught as well as an immediate
    // one.
    Scheduler::advance(1);
    EXPECT_EQ(page->contentStack, built);

    // Group conversion is open to change only while automatic correction is off.
    settings().setAutoEnabled(false);
    // Writing the setting directly does not refresh the page; showing the section again builds it
    // with the group conversion switch enabled.
    page->show(SettingsSection::switching);
    const auto rebuilt = page->contentStack;
    auto& group = toggleOf(*page, "exp.groupConvert");
    group.userToggle();
    ASSERT_EQ(page->contentStack, rebuilt);
    EXPECT_EQ(settings().groupConvert(), group.isOn());
    Scheduler::advance(1);
    EXPECT_EQ(page->contentStack, rebuilt);
    // None of these writers may touch the Caps Lock or Globe keys, the light or the menu-bar icon.
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SettingsSwitchingPageTest, TheWritersOfOtherPagesWriteFromTheSendersState) {
    auto page = open();
    const auto built = page->contentStack;
    struct Case {
        const char* name;
        // A pointer to the member function, so the actions can be called on this page although
        // their switches are not on it.
        void (DetailVC::*action)(ui::Switch&);
        std::function<bool()> read;
    };
    const std::vector<Case> cases = {
        {"translate", &DetailVC::toggleTranslate, [this] { return settings().translateEnabled(); }},
        {"two caps", &DetailVC::toggleTwoCaps, [this] { return settings().twoCapsFix(); }},
        {"typo fix", &DetailVC::toggleTypoFix, [this] { return settings().typoFix(); }},
        {"esc save", &DetailVC::toggleEscSave, [this] { return settings().escSaveToHistory(); }},
        {"learn on undo", &DetailVC::toggleLearnOnUndo, [this] { return settings().learnOnUndoEnabled(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sender is made with the wanted state for each call, so the setting must follow the
        // sender. The last false also checks the way back from true.
        for (bool on : {false, true, false}) {
            ui::Switch sender(on);
            ((*page).*c.action)(sender);
            EXPECT_EQ(c.read(), on);
        }
    }
    Scheduler::advance(1);
    EXPECT_EQ(page->contentStack, built);

    // The menu-bar language switch also redraws the status item and rebuilds the page.
    ui::Switch sender(false);
    // Called directly and checked without a scheduler step: the redraw and the rebuild both happen
    // before the action returns.
    page->toggleIconLang(sender);
    EXPECT_FALSE(settings().menuBarShowLanguage());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"icon"});
    EXPECT_NE(page->contentStack, built);
}

TEST_F(SettingsSwitchingPageTest, AutomaticCorrectionRebuildsThePageOnTheNextTurn) {
    settings().setAutoEnabled(true);
    auto page = open();
    const auto built = page->contentStack;
    // The setting is written during the toggle, but the page stays as built until the scheduler
    // runs, as the next two checks show.
    toggleOf(*page, "switch.auto").userToggle();
    EXPECT_FALSE(settings().autoEnabled());
    EXPECT_EQ(page->contentStack, built);
    // Advancing by 0 runs what is already due without letting time pass. Afterwards the two gated
    // rows have changed places: live fixing is closed and group conversion is open.
    Scheduler::advance(0);
    EXPECT_NE(page->contentStack, built);
    EXPECT_FALSE(toggleOf(*page, "switch.live").isEnabled());
    EXPECT_TRUE(toggleOf(*page, "exp.groupConvert").isEnabled());

    // A column gone by then is left alone.
    std::weak_ptr<DetailVC> gone = page;
    // Leaves a rebuild pending when the column is released on the next line. The switch was off
    // after the first toggle, so this turns the setting back on.
    toggleOf(*page, "switch.auto").userToggle();
    page.reset();
    // The pending rebuild must not own the column; a strong reference in it would keep the column
    // alive and fail here.
    EXPECT_TRUE(gone.expired());
    Scheduler::advance(1);
    // The write was done before the column went, so it survives even though the rebuild has
    // nothing left to act on.
    EXPECT_TRUE(settings().autoEnabled());
}

TEST_F(SettingsSwitchingPageTest, ANewInstantSwitchKeyIsReconciledAndThePageFollowsOnTheNextTurn) {
    settings().setInstantSwitchEnabled(true);
    auto page = open();
    auto* combo = find(*page->contentStack, "is.combo");
    ASSERT_TRUE(combo);
    auto* control = firstOf<InstantSwitchControl>(*combo);
    ASSERT_TRUE(control && control->onChange);
    const auto built = page->contentStack;
    // Calls the control's callback directly in place of a user choosing a key. Reconciling happens
    // inside the call, Caps Lock before Globe; only the rebuild waits for the next turn.
    control->onChange();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"caps", "globe"}));
    EXPECT_EQ(page->contentStack, built);
    Scheduler::advance(0);
    EXPECT_NE(page->contentStack, built);

    // Once the column is gone the callback does nothing.
    auto held = page->contentStack;
    // Taken from the held stack, which keeps the control and its callback usable after the column
    // itself is released.
    auto* later = firstOf<InstantSwitchControl>(*find(*held, "is.combo"));
    page.reset();
    // Drops the requests made by the earlier change, so that anything recorded from here on comes
    // from the late callback.
    fake.calls.clear();
    later->onChange();
    Scheduler::advance(1);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SettingsSwitchingPageTest, TakingOverASystemShortcutAsksFirst) {
    const std::string spotlight = L10n::t("is.shadow.spotlight");
    struct Case {
        const char* name;
        bool shadowed;
        std::optional<int> answer; // button index from 0; none: no alert expected
        bool enabled;
    };
    // The answers are button indexes: 0 is the confirming button and 1 is Cancel, in the order
    // checked further down. Without a shadowed shortcut no alert may appear, and the switch goes
    // straight on.
    const std::vector<Case> cases = {
        {"cancelled", true, 1, false},
        {"taken", true, 0, true},
        {"nothing taken over", false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Alerts and recorded calls would otherwise carry over from the case before and spoil the
        // exact comparisons.
        ui::Alert::reset();
        fake.calls.clear();
        // Removing the stored value, and not writing false, puts the switch at its default of off
        // and lets the cancelled case prove that nothing was stored, not even false.
        defaults().removeObject("instantSwitchEnabled");
        auto page = DetailVC::make(600, true);
        page->view()->setFrame({0, 0, 648, 900});
        page->instantSwitchShadows = [&](const std::string&, std::int64_t, std::uint64_t) {
            return c.shadowed ? std::optional<std::string>(spotlight) : std::nullopt;
        };
        page->show(SettingsSection::switching);
        const auto built = page->contentStack;
        // Scripted before the toggle because the alert opens and is answered within userToggle().
        if (c.answer) ui::Alert::scriptAnswers({*c.answer});
        auto& toggle = toggleOf(*page, "is.enable");
        toggle.userToggle();
        if (c.answer) {
            ASSERT_EQ(ui::Alert::shown().size(), 1u);
            const auto& alert = ui::Alert::shown().front();
            EXPECT_EQ(alert.messageText, L10n::t("is.warn.title"));
            EXPECT_EQ(alert.informativeText, L10n::tf("is.warn.body", {spotlight}));
            EXPECT_EQ(alert.buttons(),
                      (std::vector<std::string>{L10n::t("is.warn.ok"), L10n::t("common.cancel")}));
        } else {
            EXPECT_TRUE(ui::Alert::shown().empty());
        }
        if (!c.enabled) {
            // Cancelled: the switch is back off and nothing was written, reconciled or rebuilt.
            EXPECT_FALSE(toggle.isOn());
            // Checks for the key itself, since instantSwitchEnabled() could not tell a stored
            // false from the default.
            EXPECT_FALSE(defaults().hasObject("instantSwitchEnabled"));
            EXPECT_TRUE(fake.calls.empty());
            EXPECT_EQ(page->contentStack, built);
            continue;
        }
        EXPECT_TRUE(settings().instantSwitchEnabled());
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"caps", "globe"}));
        // The rebuild is immediate here, with no scheduler step, unlike the one that follows a new
        // key from the control.
        EXPECT_NE(page->contentStack, built);
        // Looked up again because toggle belongs to the stack that was just replaced.
        EXPECT_TRUE(toggleOf(*page, "is.enable").isOn());
    }

    // Turning it off asks nothing, even for a key that takes over a system function.
    ui::Alert::reset();
    fake.calls.clear();
    // The last case left the switch on, so the toggle below turns it off. The shadow callback can
    // be set after the page is built because what is tested is the question at the toggle, not the
    // hint.
    auto page = open();
    page->instantSwitchShadows = [&](const std::string&, std::int64_t, std::uint64_t) {
        return std::optional<std::string>(spotlight);
    };
    toggleOf(*page, "is.enable").userToggle();
    EXPECT_TRUE(ui::Alert::shown().empty());
    EXPECT_FALSE(settings().instantSwitchEnabled());
    // Turning off reconciles both keys, just as turning on does.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"caps", "globe"}));
}

TEST_F(SettingsSwitchingPageTest, ACancelAfterThePageWasRebuiltBehindTheWarningKeepsEverythingAsItWas) {
    auto page = open();
    page->instantSwitchShadows = [](const std::string&, std::int64_t, std::uint64_t) {
        return std::optional<std::string>(L10n::t("is.shadow.spotlight"));
    };
    // The column has to be observing before the notification is posted, or it would miss it and
    // never be rebuilt.
    page->observeCapsRemap();
    const auto built = page->contentStack;
    // A late remap failure is reported while the user reads the warning.
    platform::foundation::NotificationCenter::defaultCenter().post("capsRemapStatusChanged");
    // Index 1 is Cancel, as in the test above.
    ui::Alert::scriptAnswer({1, {}, 0.5});
    toggleOf(*page, "is.enable").userToggle();
    ASSERT_EQ(ui::Alert::shown().size(), 1u);
    EXPECT_NE(page->contentStack, built);
    // Asks the switch of the new stack, because the one that was clicked went with the old one.
    // The rebuilt page must show off, matching a setting that was never written.
    EXPECT_FALSE(toggleOf(*page, "is.enable").isOn());
    EXPECT_FALSE(defaults().hasObject("instantSwitchEnabled"));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(SettingsSwitchingPageTest, TheLightAsksForInputMonitoringWhenSwitchedOnWithoutIt) {
    struct Case {
        bool permitted, on;
        int requests;
    };
    // Only switching on without permission makes a request. With permission, or when switching
    // off, the count must not move.
    for (const Case& c : std::vector<Case>{{false, true, 1}, {true, true, 0}, {false, false, 0}}) {
        SCOPED_TRACE(testing::Message() << "permitted " << c.permitted << " on " << c.on);
        auto& desktop = Desktop::current();
        desktop.setInputMonitoring(c.permitted ? platform::sim::AccessState::granted
                                               : platform::sim::AccessState::denied);
        // The request is refused, yet the setting must still be stored as on: the choice does not
        // depend on the answer.
        desktop.setInputMonitoringAnswer(platform::sim::AccessState::denied);
        // Starts from the opposite value, so the check after the action can pass only if the
        // action wrote it.
        settings().setCapsLEDIndicator(!c.on);
        fake.calls.clear();
        // The desktop's request count runs on across the cases, so only the difference is
        // compared.
        const int before = desktop.inputMonitoringRequestCount();
        auto page = open();
        const auto built = page->contentStack;
        ui::Switch sender(c.on);
        page->toggleCapsLED(sender);
        EXPECT_EQ(settings().capsLEDIndicator(), c.on);
        EXPECT_EQ(desktop.inputMonitoringRequestCount() - before, c.requests);
        EXPECT_EQ(fake.calls, std::vector<std::string>{"led"});
        EXPECT_NE(page->contentStack, built);
    }
}

TEST_F(SettingsSwitchingPageTest, TheVolumeIsStoredAndPreviewedOnlyWhenAChangeEnds) {
    struct Case {
        const char* name;
        ui::EventType event;
        bool silent, cueOn;
        const char* sound;
        int played;
    };
    // A preview needs an event that ends the change, the cue switched on, a sound chosen and
    // silent mode off. Mouse-up and key-down count as endings; a drag or a press does not. The
    // last three cases end the change but each breaks one other condition.
    const std::vector<Case> cases = {
        {"mouse-up", ui::EventType::leftMouseUp, false, true, "Tink", 1},
        {"key-down", ui::EventType::keyDown, false, true, "Tink", 1},
        {"own cue", ui::EventType::leftMouseUp, false, true, "quorvel", 1},
        {"drag", ui::EventType::leftMouseDragged, false, true, "Tink", 0},
        {"press on the track", ui::EventType::leftMouseDown, false, true, "Tink", 0},
        {"cue off", ui::EventType::leftMouseUp, false, false, "Tink", 0},
        {"no sound", ui::EventType::leftMouseUp, false, true, "", 0},
        {"muted", ui::EventType::leftMouseUp, true, true, "Tink", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setSilentMode(c.silent);
        settings().setSoundEnabled(c.cueOn);
        settings().setSoundName(c.sound);
        // Plants a remembered volume so the effect on it is visible: the muted case must end with
        // -1 in its place, the others must leave 0.4 alone.
        settings().setMutedBackup("switch", 0.4);
        auto page = open();
        const auto built = page->contentStack;
        const int before = plays();
        ASSERT_TRUE(volume(*page).userSetValue(0.3, c.event));
        EXPECT_EQ(settings().soundVolume(), 0.3);
        // A volume chosen while muted is the one to come back to.
        EXPECT_EQ(settings().mutedBackup("switch"), c.silent ? -1 : 0.4);
        // Must stop the test on a mismatch, because the block below reads the last played sound as
        // this case's preview.
        ASSERT_EQ(plays() - before, c.played);
        if (c.played) {
            const auto sound = Desktop::current().playedSounds().back();
            // The preview plays at the volume just chosen, not at the one in force before the
            // change.
            EXPECT_DOUBLE_EQ(sound.volume, 0.3);
            // The app's own cue is generated, so it is recognised by its data; the other sounds
            // are recognised by name.
            if (std::string(c.sound) == "quorvel") {
                EXPECT_EQ(sound.data, CueSynth::switchData());
            } else {
                EXPECT_EQ(sound.name, c.sound);
            }
        }
        EXPECT_EQ(page->contentStack, built);
    }
}

TEST_F(SettingsSwitchingPageTest, TheSoundRowIsThePickerOfTheSwitchCue) {
    settings().setSoundName("");
    auto page = open();
    const auto built = page->contentStack;
    // One outline line covers the kind of control, its label, the chosen item and the identifier.
    // On failure the whole outline is printed to show what was there instead.
    EXPECT_TRUE(shows(*page, "popup \"Sound\" = No sound [#switch.sound]")) << outline(*page);
    auto* soundRow = find(*page->contentStack, "switch.sound");
    ASSERT_TRUE(soundRow);
    auto* picker = firstOf<SoundPicker>(*soundRow);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->contentHuggingPriority(ui::Axis::horizontal), 1000);
    const int before = plays();
    ASSERT_TRUE(picker->userSelectItem("Tink"));
    EXPECT_EQ(settings().soundName(), "Tink");
    // Choosing a sound plays it once, without waiting for a scheduler step.
    EXPECT_EQ(plays() - before, 1);
    EXPECT_EQ(page->contentStack, built);
    // The stack is still the same one, so the new choice must show because the picker itself
    // changed.
    EXPECT_TRUE(shows(*page, "popup \"Sound\" = Tink [#switch.sound]")) << outline(*page);
}

} // namespace
} // namespace quorvel::test
