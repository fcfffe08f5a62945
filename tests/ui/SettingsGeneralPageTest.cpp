// The general page: its items in page order, what stored values show, the hidden-icon and pause
// rules, clipboard history, the permissions, and what each action reaches at once: the language,
// the windows' appearance, the login item, the menu-bar icon, the cue volumes and the slap rows of
// builds that have the gesture.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/AudioHardware.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/kit/HelpButton.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingRow.hpp"
#include "ui/settings/SettingsWindowController.hpp"
#include "ui/settings/SidebarVC.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace sim = platform::sim;
namespace Scheduler = platform::dispatch::Scheduler;

// Builds the general page against simulated settings, desktop and audio, works its controls, and
// compares what the page shows with what was stored. The helpers act on the fixture's page: open()
// builds a new column, row(), control() and button() find views by identifier, and says(),
// rowSays() and help() read texts. Hooks that SetUp puts into the shared services count reads of
// the pause lengths and refreshes of the icon. Some actions rebuild the page at once, others on
// the next scheduler turn, so tests look controls up again after an action and advance the
// scheduler before checking deferred work.
class SettingsGeneralPageTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // What the shell sets; every build with the pause row asks for the lengths once.
        auto& services = UiServices::shared();
        // Both hooks sit in a shared object and capture this, so they may be called only while the
        // fixture lives. The count follows page builds only while the pause row is on the page,
        // which is why tests that count rebuilds first set the quick action to "pause".
        services.pauseLengths = [this] {
            ++lengthReads;
            return std::vector<int>{15, 60, 180, 300};
        };
        services.applyMenuBarIconStyle = [this] { ++iconRefreshes; };
    }
    void TearDown() override {
        // The column is let go before the base class tears down, so the fixture no longer holds a
        // page while the settings behind it are being taken apart.
        page.reset();
        SettingsTest::TearDown();
    }
    // Each call makes a new column and drops the fixture's hold on the one before, so references
    // taken from control() belong to the earlier page. The slap flag has to be set before show(),
    // because show() builds the rows and decides there which of them exist.
    DetailVC& open(bool slapBuild = false) {
        page = DetailVC::make(600, true);
        page->slapGestureBuilt = slapBuild;
        page->view()->setFrame({0, 0, 648, 900});
        page->show(SettingsSection::general);
        return *page;
    }

    // Gives null both when no view has the identifier and when the view found is no SettingRow,
    // since dynamic_cast passes a null pointer through. It searches the stack of the moment, so a
    // rebuilt page yields a new row.
    SettingRow* row(const std::string& id) const {
        return dynamic_cast<SettingRow*>(findView(*page->contentStack, id));
    }
    // The identifier must name a row whose control has the asked type. The ASSERT macros need a
    // function returning void, so the two EXPECT checks put the identifier into the failure
    // instead. The reference lasts no longer than the page build it came from.
    template <class Control> Control& control(const std::string& id) const {
        SettingRow* r = row(id);
        EXPECT_TRUE(r) << id;
        auto* c = r ? dynamic_cast<Control*>(r->control().get()) : nullptr;
        EXPECT_TRUE(c) << id;
        return *c;
    }
    std::vector<std::string> labels(const ui::View& root) const {
        std::vector<std::string> out;
        walkViews(root, [&](const ui::View& v) {
            if (auto* label = dynamic_cast<const ui::Label*>(&v)) out.push_back(label->text());
        });
        return out;
    }
    // Matches a label's whole text, not a part of it, anywhere on the page. A text that also
    // stands in another row would satisfy it, so checks about one particular row go through
    // rowSays().
    bool says(const std::string& text) const {
        const auto all = labels(*page->contentStack);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool rowSays(const std::string& id, const std::string& text) const {
        const auto all = labels(*row(id));
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // A row without a help button, or with another kind of view in its place, gives an empty
    // string, so comparing with a real help text fails as an ordinary mismatch.
    std::string help(const std::string& id) const {
        auto* button = dynamic_cast<HelpButton*>(row(id)->helpButton().get());
        return button ? button->helpText() : std::string();
    }
    // Looks for a button that carries the identifier itself, not for a row holding one. Null is a
    // normal answer: the microphone test uses it to tell gen.mic from gen.micOk.
    ui::Button* button(const std::string& id) const {
        return dynamic_cast<ui::Button*>(findView(*page->contentStack, id));
    }
    // The rows a stored value or a rebuild left on the page, among the quick-action card's.
    std::vector<std::string> quickRows() const {
        std::vector<std::string> out;
        // Searching backwards from position 0 can only match at the very start, so rfind serves as
        // a prefix test: "quick.slap" passes, while an identifier with "quick." further inside
        // would not.
        for (const auto& id : identifiersBelow(*page->contentStack))
            if (id.rfind("quick.", 0) == 0) out.push_back(id);
        return out;
    }
    static sim::Desktop& desktop() { return sim::Desktop::current(); }

    std::shared_ptr<DetailVC> page;
    // Reads of the pause lengths so far, one for each build that has the pause row. Tests compare
    // it before and after an action to tell an immediate rebuild from a deferred one, and one
    // rebuild from several.
    int lengthReads = 0;
    int iconRefreshes = 0;
};

TEST_F(SettingsGeneralPageTest, TheItemsComeInPageOrderWithoutTheSlapRowsInTheRelease) {
    open();
    // Only views that carry an identifier are listed, hence 11 names against the 28 arranged views
    // counted below. There is no quick.pauseLen, because the default quick action is not the
    // pause, and gen.mic instead of gen.micOk shows that the microphone is not yet granted.
    const std::vector<std::string> expected = {
        "block.gen.title",  "priv.lang",  "gen.theme",       "switch.login", "gen.iconPick", "gen.iconLang",
        "quick.rightClick", "gen.silent", "gen.clipHistory", "priv.perm",    "gen.mic"};
    EXPECT_EQ(identifiersBelow(*page->contentStack), expected);
    // 29 items, the hidden-icon note left out while the icon shows.
    EXPECT_EQ(page->contentStack->arrangedSubviews().size(), 28u);
    EXPECT_TRUE(says(L10n::t("quick.subNoSlap")));
    EXPECT_FALSE(says(L10n::t("quick.sub")));
    // The literal pins the table itself. The other texts are compared through L10n::t on both
    // sides, which would also agree if the table handed back something unexpected.
    EXPECT_EQ(L10n::t("gen.title"), "General");
    EXPECT_TRUE(says("General"));
    EXPECT_TRUE(rowSays("gen.silent", L10n::t("gen.silentSub")));
    EXPECT_EQ(help("gen.theme"), L10n::t("gen.themeHelp"));
    EXPECT_EQ(help("gen.clipHistory"), L10n::t("gen.clipHistoryHelp"));

    auto& theme = control<ui::SegmentedControl>("gen.theme");
    EXPECT_EQ(theme.label(0), "System");
    EXPECT_EQ(theme.toolTip(0), "");
    EXPECT_EQ(theme.toolTip(1), "🍺");
    EXPECT_EQ(theme.toolTip(2), "🍺");
    EXPECT_EQ(control<ui::PopUpButton>("quick.rightClick").itemTitles(),
              (std::vector<std::string>{"Copy the last dictation", "Do not disturb", "Toggle dictation",
                                        "Open the dictation and clipboard history", "Open settings"}));
}

TEST_F(SettingsGeneralPageTest, StoredValuesOutsideTheListsSelectTheFirstEntryAndWriteNothing) {
    settings().setLanguage("de");
    settings().setAppTheme("sepia");
    // The pause row is built only for this action, so without it there would be no quick.pauseLen
    // to look at. The stored 30 is not among the offered 15, 60, 180 and 300, and the row falls
    // back to the first entry, not to the nearest.
    settings().setQuickAction("pause");
    settings().setPauseMinutes(30);
    open();
    EXPECT_EQ(control<ui::PopUpButton>("priv.lang").titleOfSelectedItem(), "Default");
    EXPECT_EQ(control<ui::SegmentedControl>("gen.theme").selectedSegment(), 0);
    EXPECT_EQ(control<ui::PopUpButton>("quick.pauseLen").titleOfSelectedItem(), "15 minutes");
    EXPECT_EQ(settings().language(), "de");
    EXPECT_EQ(settings().appTheme(), "sepia");
    EXPECT_EQ(settings().pauseMinutes(), 30);

    // The same fallback on a page that is already open: reshow() reads the store again, the pop-up
    // goes to entry 0, and the unknown word stays in the settings until the user really chooses
    // something.
    settings().setQuickAction("nonsense");
    page->reshow();
    EXPECT_EQ(control<ui::PopUpButton>("quick.rightClick").indexOfSelectedItem(), 0);
    EXPECT_EQ(settings().quickAction(), "nonsense");

    // Values that are in the lists, as the counterpart. They fix the order of both controls:
    // language is auto, ru, en and theme is system, light, dark, so "ru" with "light" must select
    // 1 and 1.
    struct Stored {
        const char* language;
        const char* theme;
        int languageShown, themeShown;
    } cases[] = {{"ru", "light", 1, 1}, {"en", "dark", 2, 2}, {"auto", "system", 0, 0}};
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.language);
        settings().setLanguage(c.language);
        settings().setAppTheme(c.theme);
        page->reshow();
        EXPECT_EQ(control<ui::PopUpButton>("priv.lang").indexOfSelectedItem(), c.languageShown);
        EXPECT_EQ(control<ui::SegmentedControl>("gen.theme").selectedSegment(), c.themeShown);
    }
}

// Calls the handlers directly with senders that are not on the page. They are local objects, so
// they outlive any rebuild a handler causes.
TEST_F(SettingsGeneralPageTest, AnIndexOutsideAListIsClampedIntoIt) {
    open();
    // Index -1 must become the first entry of each list and 7 the last. The lists differ in
    // length, so 7 is cut to 2 for the language (en), to 4 for the quick action (settings) and to
    // 3 for the pause, which gives 300 minutes.
    struct Case {
        int index;
        const char* language;
        const char* quick;
        int pause;
    } cases[] = {{-1, "auto", "copyVoice", 15}, {7, "en", "settings", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A sender with no item chosen, or one past the end of every list.
        ui::PopUpButton popUp;
        for (int i = 0; i < 8; ++i) popUp.addItem(std::to_string(i));
        popUp.selectItem(c.index);
        page->langChanged(popUp);
        page->quickActionChanged(popUp);
        page->pauseLenChanged(popUp);
        EXPECT_EQ(settings().language(), c.language);
        EXPECT_EQ(settings().quickAction(), c.quick);
        EXPECT_EQ(settings().pauseMinutes(), c.pause);
        // Six segments, more than either real control has. Segment 5 is cut to 2 for the theme,
        // which is dark, and to 3 for the icon style, which is hidden, while -1 falls to system
        // and brand.
        ui::SegmentedControl none({"a", "b", "c", "d", "e", "f"});
        none.setSelectedSegment(c.index < 0 ? -1 : 5);
        page->themeChanged(none);
        page->iconStyleSegChanged(none);
        EXPECT_EQ(settings().appTheme(), c.index < 0 ? "system" : "dark");
        EXPECT_EQ(settings().menuBarStyle(), c.index < 0 ? "brand" : "hidden");
    }
}

TEST_F(SettingsGeneralPageTest, AHiddenIconWithoutTheLanguageMarkDisablesTheRightClick) {
    // With this action the pause row is on the page in all four cases, so its dimming can be
    // checked beside that of the right-click row.
    settings().setQuickAction("pause");
    struct Case {
        const char* style;
        bool language;
        bool disabled;
        const char* note; // none: no hidden-icon note
    } cases[] = {
        {"hidden", false, true, "gen.iconHidden"},
        {"hidden", true, false, "gen.iconHiddenLang"},
        {"brand", false, false, nullptr},
        {"flag", true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + (c.language ? " with the mark" : ""));
        settings().setMenuBarStyle(c.style);
        settings().setMenuBarShowLanguage(c.language);
        open();
        auto& rightClick = control<ui::PopUpButton>("quick.rightClick");
        EXPECT_EQ(rightClick.isEnabled(), !c.disabled);
        EXPECT_EQ(row("quick.rightClick")->alphaValue(), c.disabled ? 0.45 : 1.0);
        EXPECT_EQ(help("quick.rightClick"), L10n::t(c.disabled ? "quick.helpOff" : "quick.help"));
        EXPECT_EQ(control<ui::PopUpButton>("quick.pauseLen").isEnabled(), !c.disabled);
        EXPECT_EQ(row("quick.pauseLen")->alphaValue(), c.disabled ? 0.45 : 1.0);
        // The null test comes first and stops the expression there, so no std::string is made from
        // a null note. Each case checks both notes, which proves that the wrong one is absent as
        // well.
        EXPECT_EQ(says(L10n::t("gen.iconHidden")), c.note && std::string(c.note) == "gen.iconHidden");
        EXPECT_EQ(says(L10n::t("gen.iconHiddenLang")), c.note && std::string(c.note) == "gen.iconHiddenLang");
        // The note is the only thing that changes the count. The pause row adds nothing to it:
        // there are 28 views here with that row and 28 in the page-order test without it, so it is
        // no arranged view of its own in the stack.
        EXPECT_EQ(page->contentStack->arrangedSubviews().size(), c.note ? 29u : 28u);
    }

    // Turning the mark back on enables the pop-up at once and changes the note.
    settings().setMenuBarStyle("hidden");
    settings().setMenuBarShowLanguage(false);
    open();
    control<ui::Switch>("gen.iconLang").userToggle();
    EXPECT_TRUE(settings().menuBarShowLanguage());
    // The refresh count is still 0 before this toggle, because the loop above wrote the settings
    // directly and building a page does not call the hook.
    EXPECT_EQ(iconRefreshes, 1);
    EXPECT_TRUE(control<ui::PopUpButton>("quick.rightClick").isEnabled());
    EXPECT_TRUE(says(L10n::t("gen.iconHiddenLang")));
    EXPECT_FALSE(says(L10n::t("gen.iconHidden")));
}

TEST_F(SettingsGeneralPageTest, DoNotDisturbShowsThePauseLengthAtOnceAndOtherActionsRemoveIt) {
    open();
    EXPECT_EQ(quickRows(), std::vector<std::string>{"quick.rightClick"});
    control<ui::PopUpButton>("quick.rightClick").userSelectItem("Do not disturb");
    EXPECT_EQ(settings().quickAction(), "pause");
    EXPECT_EQ(quickRows(), (std::vector<std::string>{"quick.rightClick", "quick.pauseLen"}));
    auto& lengths = control<ui::PopUpButton>("quick.pauseLen");
    EXPECT_EQ(lengths.itemTitles(), (std::vector<std::string>{"15 minutes", "1 hour", "3 hours", "5 hours"}));

    // A length is stored and the page stays.
    const auto stack = page->contentStack;
    lengths.userSelectItem("3 hours");
    EXPECT_EQ(settings().pauseMinutes(), 180);
    Scheduler::advance(1);
    EXPECT_EQ(page->contentStack, stack);

    // No scheduler turn lies between the two choices, so the row has to come and go within the
    // action itself. Both pop-ups are looked up afresh, since the first choice may have replaced
    // the page.
    for (const char* other : {"Toggle dictation", "Copy the last dictation", "Open settings"}) {
        SCOPED_TRACE(other);
        control<ui::PopUpButton>("quick.rightClick").userSelectItem("Do not disturb");
        control<ui::PopUpButton>("quick.rightClick").userSelectItem(other);
        EXPECT_EQ(quickRows(), std::vector<std::string>{"quick.rightClick"});
    }
    EXPECT_EQ(settings().quickAction(), "settings");
}

// The clipboard setting is stored as on throughout. Without the dictation history the switch only
// looks off, and the stored value survives, so the switch shows on again in the second case, once
// history is back.
TEST_F(SettingsGeneralPageTest, WithHistoryOffTheClipboardSwitchIsOffAndDisabled) {
    settings().setClipboardHistoryEnabled(true);
    struct Case {
        bool history;
        bool shownOn;
        const char* subtitle;
        double alpha;
    } cases[] = {{false, false, "gen.clipHistoryNeedsHistory", 0.5}, {true, true, "gen.clipHistorySub", 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history);
        settings().setVoiceHistoryEnabled(c.history);
        open();
        auto& clip = control<ui::Switch>("gen.clipHistory");
        EXPECT_EQ(clip.isOn(), c.shownOn);
        EXPECT_EQ(clip.isEnabled(), c.history);
        EXPECT_EQ(row("gen.clipHistory")->alphaValue(), c.alpha);
        EXPECT_TRUE(rowSays("gen.clipHistory", L10n::t(c.subtitle)));
        EXPECT_TRUE(settings().clipboardHistoryEnabled()) << "nothing written";
    }
}

TEST_F(SettingsGeneralPageTest, TheMicrophoneButtonAsksOnceThenOpensThePane) {
    // The desktop keeps every opened address, so the counts run on through the test: 1 after the
    // granted button, still 1 after the prompt, since asking opens no pane, and 2 after the
    // accessibility button.
    desktop().audio().setMicrophoneAuthorization(3);
    open();
    EXPECT_FALSE(button("gen.mic"));
    ASSERT_TRUE(button("gen.micOk"));
    EXPECT_EQ(button("gen.micOk")->title(), "Microphone: granted ✓");
    button("gen.micOk")->performClick();
    Scheduler::advance(1);
    ASSERT_EQ(desktop().openedURLs().size(), 1u);
    EXPECT_NE(desktop().openedURLs().back().find("Privacy_Microphone"), std::string::npos);

    desktop().audio().setMicrophoneAuthorization(0);
    desktop().audio().setMicrophonePromptAnswer(true);
    page->reshow();
    // The answer to the prompt replaces the whole stack, and with it gen.mic turns into gen.micOk.
    // Holding the old stack makes the comparison of the two pointers meaningful.
    const auto stack = page->contentStack;
    ASSERT_TRUE(button("gen.mic"));
    button("gen.mic")->performClick();
    Scheduler::advance(1);
    EXPECT_EQ(desktop().audio().microphonePromptCount(), 1);
    EXPECT_EQ(desktop().openedURLs().size(), 1u);
    EXPECT_NE(page->contentStack, stack) << "rebuilt once answered";
    EXPECT_TRUE(button("gen.micOk"));

    button("priv.perm")->performClick();
    Scheduler::advance(1);
    ASSERT_EQ(desktop().openedURLs().size(), 2u);
    EXPECT_NE(desktop().openedURLs().back().find("Privacy_Accessibility"), std::string::npos);
}

TEST_F(SettingsGeneralPageTest, TheLanguageIsStoredAnnouncedAndRenewedEvenWhenUnchanged) {
    open();
    int renewals = 0;
    // This callback takes the place of a window's own renewal, so the page stays as built and its
    // pop-up can be sent a second time with the same choice. That repeat must still call back and
    // post.
    page->onLanguageChanged = [&] { ++renewals; };
    int posted = 0;
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    auto token = center.addObserver("quorvelLanguageChanged", nullptr, nullptr,
                                    [&](const platform::foundation::Notification&) { ++posted; });
    control<ui::PopUpButton>("priv.lang").userSelectItem("Russian");
    EXPECT_EQ(settings().language(), "ru");
    EXPECT_EQ(L10n::t("gen.title"), "Общие") << "the table follows at once";
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(posted, 1);
    page->langChanged(control<ui::PopUpButton>("priv.lang"));
    EXPECT_EQ(settings().language(), "ru");
    EXPECT_EQ(renewals, 2);
    EXPECT_EQ(posted, 2);
    // The observer refers to a local counter, and the default center outlives the test, so it must
    // be removed before the function returns.
    center.removeObserver(token);
}

TEST_F(SettingsGeneralPageTest, TheWindowRenewsItsTextsOnTheNextTurn) {
    auto controller = SettingsWindowController::make();
    controller->show(SettingsSection::general);
    Scheduler::advance(0.5);
    // With the window's own column as the fixture's page, control() and says() work on what the
    // window really shows.
    page = controller->detail;
    control<ui::PopUpButton>("priv.lang").userSelectItem("Russian");
    EXPECT_TRUE(says("General")) << "the sender's page stays for this turn";
    Scheduler::advance(0);
    EXPECT_TRUE(says("Общие"));
    const auto sidebar = labels(*controller->sidebar->view());
    EXPECT_NE(std::find(sidebar.begin(), sidebar.end(), "Общие"), sidebar.end()) << "the sidebar too";
    // Chosen by index, so the step does not depend on how the titles read while the page is in
    // Russian.
    control<ui::PopUpButton>("priv.lang").userSelectItem(2);
    Scheduler::advance(0);
    EXPECT_TRUE(says("General"));
    controller->window()->performClose();
    Scheduler::advance(0.5);
}

TEST_F(SettingsGeneralPageTest, TheAppearanceReachesTheSettingsWindowAtOnceAndIsLogged) {
    // The system's own appearance is fixed to light first, because the "system" choice clears the
    // window's name and the page then takes whatever the system has. Without it the last check for
    // a light page would have no firm ground.
    ui::setSystemAppearanceName(ui::AppearanceName::aqua);
    auto controller = SettingsWindowController::make();
    controller->show(SettingsSection::general);
    Scheduler::advance(0.5);
    page = controller->detail;
    auto window = controller->window();
    control<ui::SegmentedControl>("gen.theme").userSelectSegment(2);
    EXPECT_EQ(settings().appTheme(), "dark");
    EXPECT_EQ(window->appearanceName(), ui::AppearanceName::darkAqua);
    EXPECT_TRUE(ui::appearanceIsDark(page->view()->effectiveAppearanceName()));
    control<ui::SegmentedControl>("gen.theme").userSelectSegment(1);
    EXPECT_EQ(window->appearanceName(), ui::AppearanceName::aqua);
    control<ui::SegmentedControl>("gen.theme").userSelectSegment(0);
    EXPECT_EQ(settings().appTheme(), "system");
    EXPECT_EQ(window->appearanceName(), "");
    EXPECT_FALSE(ui::appearanceIsDark(page->view()->effectiveAppearanceName()));

    // Off screen it still follows, as the settings window.
    window->orderOut();
    control<ui::SegmentedControl>("gen.theme").userSelectSegment(2);
    EXPECT_EQ(window->appearanceName(), ui::AppearanceName::darkAqua);
    // Dark was chosen twice, once with the window on screen and once after orderOut(), so its line
    // must appear twice, light and system once each.
    EXPECT_EQ(logCount("тема: dark"), 2);
    EXPECT_EQ(logCount("тема: light"), 1);
    EXPECT_EQ(logCount("тема: system"), 1);
    controller->window()->performClose();
    Scheduler::advance(0.5);
}

TEST_F(SettingsGeneralPageTest, TheLoginSwitchShowsTheRegistrationReadBack) {
    open();
    // The same switch is read after both attempts, so the result has to be written back into the
    // sender itself. A refusal leaves the stored value false too, and clearing the error lets the
    // next toggle through.
    auto& login = control<ui::Switch>("switch.login");
    EXPECT_FALSE(login.isOn());
    desktop().setLoginItemError("Operation not permitted");
    login.userToggle();
    EXPECT_FALSE(login.isOn()) << "the refusal snaps it back";
    EXPECT_FALSE(settings().launchAtLogin());
    desktop().setLoginItemError(std::nullopt);
    login.userToggle();
    EXPECT_TRUE(login.isOn());
    EXPECT_TRUE(settings().launchAtLogin());
}

TEST_F(SettingsGeneralPageTest, SoundsOffSavesAndZeroesTheCueVolumesAndOnRestoresThemWithOnePreview) {
    settings().setSoundVolume(0.6);
    settings().setTranslateSoundVolume(0.3);
    // A cue that is already at zero is part of the test: its saved volume is 0.0, which must stay
    // distinct from -1, the reading when nothing is saved.
    settings().setVoiceSoundVolume(0.0);
    settings().setSoundEnabled(true);
    settings().setSoundName("quorvel");
    settings().setQuickAction("pause"); // every build reads the lengths: a rebuild counter
    open();
    ASSERT_EQ(lengthReads, 1);
    auto& sounds = control<ui::Switch>("gen.silent");
    EXPECT_TRUE(sounds.isOn());
    const auto playedBefore = desktop().playedSounds().size();

    // The row is gen.silent but the switch means sounds on, so turning it off sets the silent
    // mode. The volumes 0.6, 0.3 and 0.0 are saved and all become zero in the same step; only the
    // rebuild waits for the next turn.
    sounds.userToggle();
    EXPECT_TRUE(settings().silentMode());
    EXPECT_EQ(settings().mutedBackup("switch"), 0.6);
    EXPECT_EQ(settings().mutedBackup("translate"), 0.3);
    EXPECT_EQ(settings().mutedBackup("voice"), 0.0);
    EXPECT_EQ(defaults().doubleForKey("mutedVol.switch"), 0.6);
    EXPECT_EQ(settings().soundVolume(), 0.0);
    EXPECT_EQ(settings().translateSoundVolume(), 0.0);
    EXPECT_EQ(settings().voiceSoundVolume(), 0.0);
    EXPECT_EQ(lengthReads, 1) << "the page goes on the next turn";
    Scheduler::advance(0);
    EXPECT_EQ(lengthReads, 2);
    EXPECT_FALSE(control<ui::Switch>("gen.silent").isOn());
    EXPECT_EQ(desktop().playedSounds().size(), playedBefore);

    control<ui::Switch>("gen.silent").userToggle();
    EXPECT_FALSE(settings().silentMode());
    EXPECT_EQ(settings().soundVolume(), 0.6);
    EXPECT_EQ(settings().translateSoundVolume(), 0.3);
    EXPECT_EQ(settings().voiceSoundVolume(), 0.0);
    // Restoring also clears the saved volumes. Otherwise a later switch-on, such as the one below,
    // would bring back 0.6 over a volume that was changed in the meantime.
    for (const auto& volume : DetailVC::volumeSliders()) EXPECT_EQ(settings().mutedBackup(volume.name), -1);
    Scheduler::advance(1);
    EXPECT_EQ(lengthReads, 3);
    ASSERT_EQ(desktop().playedSounds().size(), playedBefore + 1) << "the switch cue, once";

    // Muted by another path, nothing saved: the volumes stay as they are.
    settings().setSilentMode(true);
    settings().setSoundVolume(0.2);
    settings().setSoundEnabled(false);
    page->reshow();
    control<ui::Switch>("gen.silent").userToggle();
    EXPECT_FALSE(settings().silentMode());
    EXPECT_EQ(settings().soundVolume(), 0.2);
    EXPECT_EQ(settings().translateSoundVolume(), 0.3);
    Scheduler::advance(1);
    EXPECT_EQ(desktop().playedSounds().size(), playedBefore + 1) << "no cue while the cue is off";
}

TEST_F(SettingsGeneralPageTest, TheIconStyleIsStoredAppliedAndTheControlShowsTheMark) {
    open();
    auto& styles = control<ui::SegmentedControl>("gen.iconPick");
    ASSERT_EQ(styles.segmentCount(), 4);
    const char* tips[] = {"Brand mark", "Keyboard", "Language flag", "No icon"};
    const char* symbols[] = {"", "keyboard", "flag", "nosign"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(styles.toolTip(i), tips[i]);
        EXPECT_EQ(styles.width(i), 44);
        EXPECT_EQ(styles.label(i), "");
        ASSERT_TRUE(styles.image(i));
        EXPECT_EQ(styles.image(i)->symbolName(), symbols[i]);
    }
    // The brand mark is drawn instead of taken from a symbol, hence its empty symbol name above.
    // As a template image it takes its colour from the control.
    auto mark = styles.image(0);
    EXPECT_EQ(mark->size(), (ui::Size{17, 17}));
    EXPECT_TRUE(mark->isTemplate());
    EXPECT_TRUE(mark->hasDrawing());
    EXPECT_EQ(styles.selectedSegment(), 0);

    const auto stack = page->contentStack;
    styles.userSelectSegment(3);
    EXPECT_EQ(settings().menuBarStyle(), "hidden");
    EXPECT_EQ(iconRefreshes, 1);
    EXPECT_NE(page->contentStack, stack) << "rebuilt at once";
    EXPECT_EQ(control<ui::SegmentedControl>("gen.iconPick").selectedSegment(), 3);

    // Without the mark the first segment is the symbol.
    platform::foundation::Bundle::main().setResourcePath(testing::TempDir());
    page->reshow();
    EXPECT_EQ(control<ui::SegmentedControl>("gen.iconPick").image(0)->symbolName(), "q.square");
    platform::foundation::Bundle::main().setResourcePath(std::nullopt);
}

TEST_F(SettingsGeneralPageTest, SlapBuildsShowTheGroupAndCoalesceTheRebuilds) {
    open(true);
    EXPECT_EQ(quickRows(), (std::vector<std::string>{"quick.rightClick", "quick.slap", "quick.slapAction",
                                                     "quick.slapSound"}));
    EXPECT_TRUE(says(L10n::t("quick.sub")));
    EXPECT_FALSE(says(L10n::t("quick.subNoSlap")));
    EXPECT_TRUE(rowSays("quick.slap", L10n::t("quick.slapSub")));
    // The release's store keeps the gesture off, so its rows stay dimmed.
    EXPECT_FALSE(control<ui::PopUpButton>("quick.slapAction").isEnabled());
    EXPECT_EQ(row("quick.slapAction")->alphaValue(), 0.45);
    EXPECT_FALSE(control<ui::Switch>("quick.slapSound").isEnabled());
    EXPECT_EQ(row("quick.slapSound")->alphaValue(), 0.5);

    settings().setQuickAction("pause");
    page->reshow();
    const int reads = lengthReads;
    // Three toggles within one turn leave the count alone, so the switch passed in stays valid for
    // the whole loop. The rebuild they ask for runs once when the scheduler advances.
    for (int i = 0; i < 3; ++i) page->toggleSlap(control<ui::Switch>("quick.slap"));
    EXPECT_EQ(lengthReads, reads);
    Scheduler::advance(1);
    EXPECT_EQ(lengthReads, reads + 1) << "one rebuild";

    // selectItem() only sets the state, and the handler is then called by hand: the count rises by
    // one in all. Unlike the toggle, this handler rebuilds before it returns. Entry 2 is the pause
    // here, while in the right-click list the pause is entry 1.
    control<ui::PopUpButton>("quick.slapAction").selectItem(2);
    page->slapActionChanged(control<ui::PopUpButton>("quick.slapAction"));
    EXPECT_EQ(settings().slapAction(), QuickAction::pause);
    EXPECT_EQ(lengthReads, reads + 2) << "rebuilt at once";
    control<ui::Switch>("quick.slapSound").setOn(false);
    page->toggleSlapSound(control<ui::Switch>("quick.slapSound"));
    EXPECT_FALSE(settings().slapSoundEnabled());
}

} // namespace
} // namespace quorvel::test
