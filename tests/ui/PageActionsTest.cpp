// The settings pages' actions: an application's mode and forced layout, the ambiguous-pair choice
// and its log line, when a shorter retention asks first, the lock switch after a wrong password,
// the two observers with the coalesced rebuild, and the notch checks over the screens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/HistoryGate.hpp"
#include "history/VoiceHistory.hpp"
#include "layout/AmbiguousPairs.hpp"
#include "layout/ExceptionStore.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/SegmentedControl.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/L10n.hpp"
#include "tests/history/VoiceHistoryFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {
namespace page_actions_test {

namespace ui = platform::ui;
namespace sim = platform::sim;
namespace Scheduler = platform::dispatch::Scheduler;

// Calls the settings page's handlers with hand-made controls, or works the page's own controls as
// a user would, then compares settings, stores, log, alerts and views with tables of expected
// results. A test puts the shared state in place, opens a page through the fixture and then acts,
// because the controls are built from the state of that moment. Alert answers are scripted before
// the control that raises the alert is touched. Clock and queued work are moved on by
// Scheduler::advance, which ages history entries and runs a delayed rebuild.
constexpr const char* pageActionsApp = "com.apple.TextEdit";

class PageActionsTest : public VoiceHistoryFixture {
  protected:
    // The base fixture comes first because the settings are used right after it. English is fixed
    // since the tests pick items and compare alert texts by their English words. The pause lengths
    // are replaced by a counting callback, which lets a test tell how often the general page was
    // built.
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        settings().setLanguage("en");
        ui::Alert::reset();
        UiServices::shared().pauseLengths = [this] {
            ++generalBuilds;
            return std::vector<int>{15, 60};
        };
    }
    // The card and the page are released before the base fixture is taken down, so that no view
    // outlives the state it was built from.
    void TearDown() override {
        ui::Alert::reset();
        cardView.reset();
        page.reset();
        VoiceHistoryFixture::TearDown();
    }
    static ExceptionStore& store() { return ExceptionStore::shared(); }
    // Replaces the page held by the fixture, so a reference from an earlier call ends with the
    // next one. The view has its size before the section is shown in it.
    DetailVC& open(SettingsSection section) {
        page = DetailVC::make(600, false);
        page->view()->setFrame({0, 0, 648, 900});
        page->show(section);
        return *page;
    }
    // The history card of the settings of the moment, inside the page's view.
    void rebuildHistoryCard() {
        // cardView still holds the old card when open() has replaced the page. Detaching it first
        // keeps a second call on the same page from leaving two cards in its view.
        if (cardView) cardView->removeFromSuperview();
        cardView = page->voiceHistoryCard();
        page->view()->addSubview(cardView);
    }
    // Looks for the row by its identifier and then for the first T inside it. A missing row or
    // control throws with the identifier in the message, so the test fails there instead of using
    // a null pointer. The reference belongs to the present card and should not be kept across
    // rebuildHistoryCard().
    template <class T> T& inCard(const std::string& id) {
        auto* row = findView(*cardView, id);
        T* found = row ? firstOf<T>(*row) : nullptr;
        if (!found) throw std::runtime_error("nothing of the kind in " + id);
        return *found;
    }

    // Goes up with each read of the pause lengths. Opening a page may already raise it, so compare
    // differences, not totals.
    int generalBuilds = 0;
    std::shared_ptr<DetailVC> page;
    std::shared_ptr<ui::View> cardView;
};

TEST_F(PageActionsTest, TheModeIsSoftOnlyForTheSecondSegmentAndTheLayoutFollowsTheItem) {
    store().setAppMode(pageActionsApp, "soft");
    auto& detail = open(SettingsSection::exceptions);
    // Each "off" row comes right after a "soft" one, so a handler that did nothing would leave
    // "soft" behind and fail. Segment 2 and -1, which names no segment, must both end as "off".
    const struct {
        int segment;
        const char* mode;
    } modes[] = {{1, "soft"}, {0, "off"}, {1, "soft"}, {2, "off"}, {1, "soft"}, {-1, "off"}};
    for (const auto& c : modes) {
        ui::SegmentedControl sender({"Off", "Soft", "Other"});
        sender.setSelectedSegment(c.segment);
        // This control is not part of the page; the identifier is what ties it to the application
        // whose mode is read back below.
        sender.setIdentifier(pageActionsApp);
        detail.appModeChanged(sender);
        EXPECT_EQ(store().appMode(pageActionsApp), c.mode) << c.segment;
    }
    // Item 0 clears the forced layout to an empty string. It follows both "en" and "ru", so the
    // clearing is seen from either stored value.
    const struct {
        int item;
        const char* layout;
    } layouts[] = {{1, "en"}, {0, ""}, {2, "ru"}, {0, ""}};
    for (const auto& c : layouts) {
        ui::PopUpButton sender;
        sender.addItems({"—", "EN", "RU"});
        sender.selectItem(c.item);
        sender.setIdentifier(pageActionsApp);
        detail.appLayoutChanged(sender);
        EXPECT_EQ(store().appLayout(pageActionsApp), c.layout) << c.item;
    }
}

TEST_F(PageActionsTest, EachSegmentOfAPairStoresItsChoiceAndLogsIt) {
    const auto& pairs = AmbiguousPairs::list();
    ASSERT_FALSE(pairs.empty());
    const auto& pair = pairs.front();
    auto& detail = open(SettingsSection::ambiguous);
    // The segments run en, automatic, ru, which is not the order of the rows. No selection, -1,
    // gives the same result as the middle segment.
    const struct {
        int segment;
        AmbiguousPairs::Choice choice;
        const char* name;
    } cases[] = {
        {0, AmbiguousPairs::Choice::en, "en"},
        {2, AmbiguousPairs::Choice::ru, "ru"},
        {1, AmbiguousPairs::Choice::automatic, "auto"},
        {-1, AmbiguousPairs::Choice::automatic, "auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        // Starts from a choice other than the expected one: ru before the en row, en before the
        // others. Otherwise a handler that stored nothing could pass.
        AmbiguousPairs::choose(pair,
                               c.choice == AmbiguousPairs::Choice::en ? AmbiguousPairs::Choice::ru
                                                                      : AmbiguousPairs::Choice::en,
                               store());
        // The check below compares the whole log, so lines from opening the page or from the
        // preparing choice must be gone first.
        clearLog();
        ui::SegmentedControl sender({pair.en, "auto", pair.ru});
        // The tag goes with the pair's place in the list, and 0 matches the front pair taken
        // above.
        sender.setTag(0);
        sender.setSelectedSegment(c.segment);
        detail.ambiguousChanged(sender);
        EXPECT_EQ(AmbiguousPairs::choice(pair, store()), c.choice);
        EXPECT_EQ(logged(),
                  (std::vector<std::string>{"спорная пара " + pair.en + "/" + pair.ru + " → " + c.name}));
    }
}

// The question needs both a shorter period and entries that it would drop. With 240 minutes
// stored, 60 chosen and entries 120 minutes old, three would go, so it asks; at 1 minute old
// nothing would go, so it does not. A period of 0 keeps everything and therefore counts as the
// longest.
TEST_F(PageActionsTest, AShorterRetentionAsksOnlyWhenItWouldDropOlderEntries) {
    // Button indices for the scripted answers, in the order of the button titles checked below.
    constexpr int keep = 0, shorten = 1;
    const struct {
        const char* name;
        std::int64_t stored;
        const char* choice;
        std::int64_t chosen;
        double ageMinutes; // of the three entries
        bool asks;
        // Read just for the rows that do not ask. It can be 0 there too: entries 120 minutes old
        // are past the chosen hour, even when that hour is longer than the stored period.
        std::size_t leftWithoutQuestion;
    } cases[] = {
        {"shorter than the stored period", 240, "1 hour", 60, 120, true, 0},
        {"from keeping everything", 0, "1 hour", 60, 120, true, 0},
        {"longer than the stored period", 30, "1 hour", 60, 120, false, 0},
        {"the same period", 60, "1 hour", 60, 120, false, 0},
        {"keeping everything", 60, "Keep all", 0, 120, false, 3},
        {"nothing older", 240, "1 hour", 60, 1, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Alert::reset();
        VoiceHistory::shared().clear();
        // Nothing may expire while the entries age, so the period under test is stored after the
        // clock has moved.
        settings().setVoiceHistoryMinutes(0);
        for (int i = 0; i < 3; ++i)
            VoiceHistory::shared().add("entry " + std::to_string(i), std::nullopt, std::nullopt);
        // The clock takes seconds: 120 minutes become 7200.
        Scheduler::advance(c.ageMinutes * 60);
        settings().setVoiceHistoryMinutes(c.stored);
        open(SettingsSection::exceptions);
        rebuildHistoryCard();
        const std::int64_t older = VoiceHistory::shared().countOlder(c.chosen);
        // Makes sure the aged entries are still there before the choice, three of them beyond the
        // hour. Rows with young entries or with no limit have nothing to count.
        if (c.ageMinutes > 60 && c.chosen > 0) {
            EXPECT_EQ(older, 3);
        }

        if (!c.asks) {
            ASSERT_TRUE(inCard<ui::PopUpButton>("voice.retention").userSelectItem(c.choice));
            EXPECT_TRUE(ui::Alert::shown().empty());
            EXPECT_EQ(settings().voiceHistoryMinutes(), c.chosen);
            EXPECT_EQ(inCard<ui::PopUpButton>("voice.retention").selectedTag(), c.chosen);
            EXPECT_EQ(VoiceHistory::shared().all().size(), c.leftWithoutQuestion);
            continue;
        }
        // The answer has to be waiting before the item is selected, as the alert is already over
        // when userSelectItem returns.
        ui::Alert::scriptAnswer({keep, {}, 0});
        ASSERT_TRUE(inCard<ui::PopUpButton>("voice.retention").userSelectItem(c.choice));
        ASSERT_EQ(ui::Alert::shown().size(), 1u);
        EXPECT_EQ(ui::Alert::shown()[0].messageText, "Entries older than the new period: 3");
        EXPECT_EQ(ui::Alert::shown()[0].buttons(),
                  (std::vector<std::string>{"Keep as it was", "Delete and shorten"}));
        EXPECT_EQ(settings().voiceHistoryMinutes(), c.stored);
        // The user's selection moved the button to the new period, so refusing must bring it back
        // to the stored one along with leaving the setting and entries alone.
        EXPECT_EQ(inCard<ui::PopUpButton>("voice.retention").selectedTag(), c.stored);
        EXPECT_EQ(VoiceHistory::shared().countOlder(c.chosen), 3);

        // The same item is chosen again from the restored state, this time agreeing. The setting,
        // the button and the deletion must now all follow.
        ui::Alert::scriptAnswer({shorten, {}, 0});
        ASSERT_TRUE(inCard<ui::PopUpButton>("voice.retention").userSelectItem(c.choice));
        EXPECT_EQ(settings().voiceHistoryMinutes(), c.chosen);
        EXPECT_EQ(inCard<ui::PopUpButton>("voice.retention").selectedTag(), c.chosen);
        EXPECT_TRUE(VoiceHistory::shared().all().empty());
    }
}

TEST_F(PageActionsTest, AWrongPasswordKeepsTheLockSwitchOn) {
    // The password is set before the card is built, so that the switch starts in the on position.
    ASSERT_TRUE(HistoryGate::setPassword("ёлка-42"));
    open(SettingsSection::exceptions);
    rebuildHistoryCard();
    auto& lock = inCard<ui::Switch>("hist.lock.toggle");
    ASSERT_TRUE(lock.isOn());
    // A wrong password is asked for again; that second dialog is cancelled.
    ui::Alert::scriptAnswer({0, {"wrong"}, 0});
    // Answers are used up in the order they were scripted, one for each dialog: button 0 with the
    // wrong text, then button 1.
    ui::Alert::scriptAnswer({1, {}, 0});
    lock.userToggle();
    EXPECT_TRUE(HistoryGate::enabled());
    // The toggle had already flipped the control, so it must be turned back to agree with the
    // gate, which is still enabled.
    EXPECT_TRUE(lock.isOn());
}

TEST_F(PageActionsTest, TheObserversRebuildOnlyTheirOwnPageAndSlapNoticesOnceATurn) {
    const struct {
        const char* name;
        SettingsSection section;
        const char* notification;
        int posts;
        bool rebuilt;
    } cases[] = {
        {"slap notices on the general page", SettingsSection::general, "quorvelSlapAvailabilityChanged", 3,
         true},
        {"slap notices on another page", SettingsSection::exceptions, "quorvelSlapAvailabilityChanged", 3,
         false},
        {"a Caps Lock notice on the switching page", SettingsSection::switching, "capsRemapStatusChanged", 1,
         true},
        {"a Caps Lock notice on the general page", SettingsSection::general, "capsRemapStatusChanged", 1,
         false},
    };
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The general page reads the pause lengths once a build for this action.
        settings().setQuickAction("pause");
        auto& detail = open(c.section);
        // Both observers are attached whatever the section is. The rows that expect no rebuild
        // thus show that the page ignores a notice meant for another section.
        detail.observeCapsRemap();
        detail.observeSlapAvailability();
        // A rebuild puts a new stack in place, so a different object here is the sign that one
        // took place.
        const auto before = detail.contentStack;
        const int builds = generalBuilds;
        for (int i = 0; i < c.posts; ++i) center.post(c.notification);
        // Advancing by zero runs the work queued for the next turn. By then all the posts have
        // been made, so three slap notices must end in a single build.
        Scheduler::advance(0);
        EXPECT_EQ(detail.contentStack != before, c.rebuilt);
        if (c.section == SettingsSection::general) {
            EXPECT_EQ(generalBuilds - builds, c.rebuilt ? 1 : 0);
        }
        // The flag has to be down again whether or not the page was rebuilt, or later notices
        // could be taken for ones already waiting.
        EXPECT_FALSE(detail.slapReshowPending);
    }
}

TEST_F(PageActionsTest, TheNotchChecksReadEveryScreen) {
    auto& desktop = sim::Desktop::current();
    ui::ScreenFrame external;
    external.width = 1920;
    external.height = 1080;
    external.displayId = 7;
    // The notched screen stands to the right of the 1920-wide external one. Its copy differs just
    // in a top safe area of zero, which is how a display mode that covers the notch appears here.
    auto shown = sim::Desktop::notchedBuiltInScreen();
    shown.x = 1920;
    auto hidden = shown;
    hidden.safeAreaTop = 0;
    const struct {
        const char* name;
        std::vector<ui::ScreenFrame> screens;
        bool notch, covered;
    } cases[] = {
        {"only an external display", {external}, false, false},
        {"a notch shown", {shown}, true, false},
        {"a notch beside an external display", {external, shown}, true, false},
        {"a notch the display mode covers", {external, hidden}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The screens change before the page is opened, because the place control takes its
        // enabled segments from them when it is built.
        desktop.setScreens(c.screens);
        EXPECT_EQ(DetailVC::anyScreenHasNotch(), c.notch);
        EXPECT_EQ(DetailVC::notchIsCoveredByCompat(), c.covered);
        auto& detail = open(SettingsSection::exceptions);
        auto place = std::dynamic_pointer_cast<ui::SegmentedControl>(detail.voiceHudPlaceControl());
        ASSERT_TRUE(place);
        EXPECT_TRUE(place->isEnabled(0));
        // The second place depends on a notch being there, not on its being visible: in the last
        // row it is covered and the segment stays enabled.
        EXPECT_EQ(place->isEnabled(1), c.notch);
    }
}

} // namespace page_actions_test
} // namespace quorvel::test
