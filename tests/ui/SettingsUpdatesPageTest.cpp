// The updates page: the check switch forced on by silent installation and freed again on the next
// turn, what each switch asks of the updater, and the problem card with its report button.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingRow.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

// The update wrapper as the page sees it, every call recorded in order.
class UpdatesPageUpdater final : public UpdaterService {
  public:
    // Commands add their name to calls, while the const queries add nothing, so the page can read
    // state without disturbing the lists the tests compare.
    void start() override { calls.push_back("start"); }
    void checkNow() override { calls.push_back("checkNow"); }
    void installPendingNow() override { calls.push_back("installPendingNow"); }
    void enableSilentAndInstall() override { calls.push_back("enableSilentAndInstall"); }
    void declinePending() override { calls.push_back("declinePending"); }
    bool automaticChecks() const override { return automatic; }
    // The new value is kept as well as recorded, because a rebuilt page reads it back through
    // automaticChecks().
    void setAutomaticChecks(bool on) override {
        automatic = on;
        calls.push_back(on ? "auto=on" : "auto=off");
    }
    void noteSilentModeEnabled() override { calls.push_back("silentOn"); }
    void cancelSilentWait() override { calls.push_back("silentOff"); }
    void noteChannelChanged() override { calls.push_back("channel"); }
    // Independent of lastFailure(), so a test can give a failure without broken checks, or broken
    // checks without a failure.
    bool updatesLookBroken() const override { return broken; }
    std::optional<std::string> lastFailure() const override { return failure; }

    bool automatic = true;
    bool broken = false;
    std::optional<std::string> failure;
    // Compared as a whole, so an extra call or a different order fails. Tests clear it between
    // steps.
    std::vector<std::string> calls;
};

struct UpdatesPageFeedback final : FeedbackPresenter {
    void show() override { ++shown; }
    int shown = 0;
};

// Fixture for the updates page. It registers a recording updater and a counting feedback presenter
// in UiServices, and tests then click the page's controls and compare the recorded calls, the
// settings and the rebuilt rows.
class SettingsUpdatesPageTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Fixed to English because tests look for literal titles such as Check now and Report.
        settings().setLanguage("en");
        UiServices::shared().updater = &updater;
        UiServices::shared().feedback = &feedback;
    }
    void TearDown() override {
        // The services point at members of this fixture, so they are cleared before those members
        // are destroyed.
        UiServices::shared().updater = nullptr;
        UiServices::shared().feedback = nullptr;
        SettingsTest::TearDown();
    }
    // The test owns the returned page as a local, so it is released before TearDown clears the
    // services.
    std::shared_ptr<DetailVC> open() { return openSettingsPage(SettingsSection::updates); }

    // Climbs from the view itself, so a view counts as inside itself. A null view is inside
    // nothing.
    static bool inside(const ui::View* view, const ui::View* ancestor) {
        for (const ui::View* v = view; v; v = v->superview())
            if (v == ancestor) return true;
        return false;
    }
    static SettingRow& row(DetailVC& page, const std::string& id) {
        auto* found = dynamic_cast<SettingRow*>(findView(*page.contentStack, id));
        // Throwing ends the test with the missing identifier, which a function returning a
        // reference cannot do with an ASSERT macro.
        if (!found) throw std::runtime_error("no setting row " + id);
        return *found;
    }
    // The reference belongs to the current content stack. After a rebuild it has to be looked up
    // again.
    static ui::Switch& toggleOf(DetailVC& page, const std::string& id) {
        auto* found = firstOf<ui::Switch>(row(page, id));
        if (!found) throw std::runtime_error("no switch in " + id);
        return *found;
    }

    UpdatesPageUpdater updater;
    UpdatesPageFeedback feedback;
};

TEST_F(SettingsUpdatesPageTest, SilentInstallationForcesTheCheckSwitchOnWhateverTheChecksHold) {
    struct Case {
        bool silent, automatic;
        bool shownOn, enabled;
        double alpha;
    };
    // All four combinations. With silent installation on, the check switch shows on and locked
    // even when the updater's checks are off; otherwise it shows the updater's value.
    const Case cases[] = {
        {true, false, true, false, 0.5},
        {true, true, true, false, 0.5},
        {false, false, false, true, 1.0},
        {false, true, true, true, 1.0},
    };
    for (const auto& c : cases) {
        settings().setSilentAutoUpdate(c.silent);
        updater.automatic = c.automatic;
        // Opened after both values are set, so each case sees a page built from them.
        auto page = open();
        auto& check = toggleOf(*page, "upd.check2");
        EXPECT_EQ(check.isOn(), c.shownOn) << c.silent << c.automatic;
        EXPECT_EQ(check.isEnabled(), c.enabled) << c.silent << c.automatic;
        EXPECT_EQ(row(*page, "upd.check2").alphaValue(), c.alpha) << c.silent << c.automatic;
    }
}

TEST_F(SettingsUpdatesPageTest, TheSilentSwitchTellsTheUpdaterAndTheCheckSwitchFollowsOnTheNextTurn) {
    settings().setSilentAutoUpdate(false);
    // Checks start off, so auto=on in the calls below can only come from the silent switch.
    updater.automatic = false;
    auto page = open();
    const auto built = page->contentStack;
    toggleOf(*page, "upd.silent").performClick();
    EXPECT_TRUE(settings().silentAutoUpdate());
    // The order matters: checks are turned on before the updater hears of silent mode.
    EXPECT_EQ(updater.calls, (std::vector<std::string>{"auto=on", "silentOn"}));
    // Not before the next main-queue turn.
    EXPECT_EQ(page->contentStack, built);
    // Runs the queued rebuild without moving time on. The comparison with the earlier stack then
    // proves that it happened.
    Scheduler::advance(0);
    ASSERT_NE(page->contentStack, built);
    EXPECT_FALSE(toggleOf(*page, "upd.check2").isEnabled());

    updater.calls.clear();
    toggleOf(*page, "upd.silent").performClick();
    EXPECT_FALSE(settings().silentAutoUpdate());
    // Only silentOff is sent. With no auto=off, the checks stay on, which is what the rebuilt
    // switch shows next.
    EXPECT_EQ(updater.calls, std::vector<std::string>{"silentOff"});
    Scheduler::advance(0);
    // The wrapper's own state: on, since turning silent installation on turned the checks on.
    auto& check = toggleOf(*page, "upd.check2");
    EXPECT_TRUE(check.isOn());
    EXPECT_TRUE(check.isEnabled());
    EXPECT_EQ(row(*page, "upd.check2").alphaValue(), 1.0);

    // The check switch writes the wrapper's checks, and nothing else.
    updater.calls.clear();
    check.performClick();
    EXPECT_EQ(updater.calls, std::vector<std::string>{"auto=off"});
    EXPECT_FALSE(updater.automatic);
}

TEST_F(SettingsUpdatesPageTest, TheBetaSwitchRestartsTheChannelWithoutARebuildAndCheckNowChecks) {
    auto page = open();
    const auto built = page->contentStack;
    toggleOf(*page, "upd.beta").performClick();
    EXPECT_TRUE(settings().betaChannel());
    EXPECT_EQ(updater.calls, std::vector<std::string>{"channel"});
    // A rebuild put off to a later turn would have run by now, so the unchanged stack shows that
    // none was queued.
    Scheduler::advance(0.5);
    EXPECT_EQ(page->contentStack, built);

    updater.calls.clear();
    auto* checkNow = buttonTitled(*page->contentStack, "Check now");
    ASSERT_NE(checkNow, nullptr);
    checkNow->performClick();
    EXPECT_EQ(updater.calls, std::vector<std::string>{"checkNow"});
}

TEST_F(SettingsUpdatesPageTest, TheProblemCardShowsOnlyWhenChecksLookBroken) {
    struct Case {
        bool broken;
        std::optional<std::string> failure;
        std::optional<std::string> subtitle; // none: no card
    };
    // A failure alone brings no card. With broken checks the failure becomes the subtitle, and a
    // general text stands in when there is none.
    const Case cases[] = {
        {false, std::string("timed out"), std::nullopt},
        {true, std::string("The update server could not be reached"),
         std::string("The update server could not be reached")},
        {true, std::nullopt, L10n::t("upd.problemUnknown")},
    };
    for (const auto& c : cases) {
        updater.broken = c.broken;
        updater.failure = c.failure;
        auto page = open();
        auto* problem = dynamic_cast<SettingRow*>(findView(*page->contentStack, "upd.problem"));
        // Checks presence in both directions, so the case without a card must find none before it
        // is skipped.
        ASSERT_EQ(problem != nullptr, c.subtitle.has_value()) << c.broken;
        if (!problem) continue;
        // The page ends with the card.
        EXPECT_TRUE(inside(problem, page->contentStack->arrangedSubviews().back().get()));
        const auto item = problem->outlineItem();
        ASSERT_TRUE(item && !item->details.empty());
        // The row's first outline detail carries its subtitle.
        EXPECT_EQ(item->details.front().title, c.subtitle);
        auto* report = firstOf<ui::Button>(*problem);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->title(), "Report");
        report->performClick();
        EXPECT_EQ(feedback.shown, 1);
        // The presenter is shared by the cases; without the reset the second card's click would
        // count 2.
        feedback.shown = 0;
    }
}

TEST_F(SettingsUpdatesPageTest, WithoutAnUpdaterChecksReadOnAndNothingIsAsked) {
    // Undoes the registration made in SetUp, so the page runs with neither service.
    UiServices::shared().updater = nullptr;
    UiServices::shared().feedback = nullptr;
    settings().setSilentAutoUpdate(false);
    auto page = open();
    auto& check = toggleOf(*page, "upd.check2");
    // With no updater to ask, the switch falls back to on.
    EXPECT_TRUE(check.isOn());
    EXPECT_TRUE(check.isEnabled());
    EXPECT_EQ(findView(*page->contentStack, "upd.problem"), nullptr);
    check.performClick();
    toggleOf(*page, "upd.beta").performClick();
    // Called directly to show that both handlers cope with a missing service.
    page->checkForUpdates();
    page->reportUpdateProblem();
    // Left until last because this click queues a rebuild, which replaces the switches used above.
    toggleOf(*page, "upd.silent").performClick();
    Scheduler::advance(0);
    // The settings are still written; only the calls to the updater fall away.
    EXPECT_TRUE(settings().silentAutoUpdate());
    EXPECT_TRUE(settings().betaChannel());
    EXPECT_TRUE(updater.calls.empty());
}

} // namespace
} // namespace quorvel::test
