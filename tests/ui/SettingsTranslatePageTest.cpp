// The translate page: its rows and their identifiers, the language pack's card with its status
// query, the download and the system-settings link, the older system, and the volume preview.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/TranslationEngine.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/translation/ScriptedService.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/StackView.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/CueSynth.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"
#include "tests/settings/SettingsFixture.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/settings/DetailVC.hpp"
#include "ui/settings/SettingRow.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace tr = platform::translation;
namespace Scheduler = platform::dispatch::Scheduler;
using Prepare = tr::ScriptedService::Prepare;

// The button test compares this with the whole list of URLs the simulated desktop opened, so
// opening a second one would fail as well.
constexpr const char* languageSettings =
    "x-apple.systempreferences:com.apple.Localization-Settings.extension";

// Fixture for the translate page. A test scripts the translation service, opens the page and then
// advances the scheduler, so it can look at the card both before and after an answer arrives. The
// page is reached through its outline text, its row identifiers, or the weak references it keeps
// to the card's label and button.
class SettingsTranslatePageTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The service is registered before a page exists, so the status query of a page opened by
        // the test reaches the script.
        service = std::make_shared<tr::ScriptedService>();
        tr::setService(service);
    }
    void TearDown() override {
        // The page is released first, while the service and the settings it was opened with are
        // still in place; the rest undoes SetUp in reverse.
        page.reset();
        tr::setService(nullptr);
        SettingsTest::TearDown();
    }
    // Tests call this before open(), so that the page is built under the chosen version.
    static void systemVersion(int major, int minor) {
        platform::foundation::ProcessInfo::setOperatingSystemVersion({major, minor, 0});
    }
    // Only the ru to en direction gets a status here. Downloads are scripted for each direction
    // separately, through setPrepare.
    void packStatus(tr::AvailabilityStatus status) { service->setStatus("ru", "en", std::move(status)); }
    // The page column showing the translate page; the status query has not answered yet.
    DetailVC& open() {
        // Each call replaces the page held by the fixture, so loops over cases start with a fresh
        // column. The returned reference holds until the next open() or page.reset().
        page = DetailVC::make(600, true);
        page->view()->setFrame({0, 0, 648, 900});
        page->show(SettingsSection::translate);
        return *page;
    }
    std::string outline() const { return ui::formatOutline(ui::outlineLines(*page->view())); }
    // A plain substring search. Callers include quotes and the control's kind, as in button
    // "Download", to avoid matching the same word elsewhere on the page.
    bool shows(const std::string& text) const { return outline().find(text) != std::string::npos; }

    static void walk(const ui::View& view, const std::function<void(const ui::View&)>& visit) {
        walkViews(view, visit);
    }
    std::vector<std::string> identifiers() const { return identifiersBelow(*page->contentStack); }
    // The walk does not stop at a match, so the last view with the identifier decides. If that
    // view is not a SettingRow the result is null, as it is when nothing matches.
    const SettingRow* row(const std::string& identifier) const {
        const SettingRow* found = nullptr;
        walk(*page->contentStack, [&](const ui::View& v) {
            if (v.identifier() == identifier) found = dynamic_cast<const SettingRow*>(&v);
        });
        return found;
    }
    // ASSERT macros cannot be used in a function that returns a reference, so EXPECT reports the
    // identifier instead. The identifier must name a setting row whose control really is a
    // Control.
    template <class Control> Control& control(const std::string& identifier) const {
        const SettingRow* r = row(identifier);
        EXPECT_TRUE(r) << identifier;
        auto* c = r ? dynamic_cast<Control*>(r->control().get()) : nullptr;
        EXPECT_TRUE(c) << identifier;
        return *c;
    }
    // Found by the localized title for the key, so callers do not depend on the wording.
    ui::Button* button(const std::string& titleKey) const {
        return buttonTitled(*page->contentStack, L10n::t(titleKey));
    }
    // The page holds its label weakly, so the label may be gone. The placeholder matches none of
    // the status texts and makes a failed comparison readable.
    std::string statusText() const {
        auto label = page->trPackLabel.lock();
        return label ? label->text() : "<no status label>";
    }
    // False both for a hidden button and for a card that is gone. Tests that must tell the two
    // apart check whether trDownloadBtn has expired.
    bool downloadShown() const {
        auto download = page->trDownloadBtn.lock();
        return download && !download->isHidden();
    }
    // A snapshot returned by value: sounds played later need another call.
    static std::vector<platform::sim::PlayedSound> played() {
        return platform::sim::Desktop::current().playedSounds();
    }

    // Shared with the registered service, so a test can change the script while a page is open, as
    // the retry after a failed download does.
    std::shared_ptr<tr::ScriptedService> service;
    std::shared_ptr<DetailVC> page;
};

TEST_F(SettingsTranslatePageTest, EveryRowCarriesItsIdentifierInTheOrderOfThePage) {
    const std::vector<std::string> expected = {"block.tr.title", "tr.enabled",   "tr.hotkey",
                                               "tr.sound",       "switch.sound", "tr.soundVol"};
    // The older system must give the same list, although its page has no language pack card.
    for (int major : {15, 14}) {
        SCOPED_TRACE(major);
        systemVersion(major, 0);
        open();
        EXPECT_EQ(identifiers(), expected);
        // The title is part of the order but is not a SettingRow, so it is left out of this check.
        for (const auto& id : expected)
            if (id != "block.tr.title") {
                EXPECT_TRUE(row(id)) << id << " is a setting row";
            }
    }
}

TEST_F(SettingsTranslatePageTest, TheCardShowsWhatTheSystemSaysOfThePack) {
    // Of the four statuses only supported offers the download. An unknown status reads exactly
    // like unsupported, so a value the page does not know still gets a text and no button.
    struct Case {
        const char* name;
        tr::AvailabilityStatus status;
        const char* text;
        ui::Color color;
        bool download;
    } cases[] = {
        {"installed", tr::AvailabilityStatus::installed(), "Installed ✓", DS::coral, false},
        {"missing", tr::AvailabilityStatus::supported(), "Not installed — required for translation",
         ui::Color::secondaryLabel(), true},
        {"unsupported", tr::AvailabilityStatus::unsupported(),
         "The system does not support this language pair", ui::Color::secondaryLabel(), false},
        {"a value a later system may give", tr::AvailabilityStatus::unknown("downloading"),
         "The system does not support this language pair", ui::Color::secondaryLabel(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        packStatus(c.status);
        // One service serves all the cases, so queries are counted from here: the first case goes
        // from 0 to 1, the second from 1 to 2.
        const int queries = service->statusQueries();
        open();
        EXPECT_EQ(statusText(), "Checking…");
        EXPECT_EQ(service->statusQueries(), queries) << "the query is a task of a later turn";
        // With no delay scripted, advancing by zero runs both the query and its answer.
        Scheduler::advance(0);
        EXPECT_EQ(service->statusQueries(), queries + 1);
        EXPECT_EQ(statusText(), c.text);
        EXPECT_EQ(page->trPackLabel.lock()->textColor(), c.color);
        EXPECT_EQ(downloadShown(), c.download);
        EXPECT_EQ(shows("button \"Download\""), c.download) << outline();
        EXPECT_TRUE(shows("button \"System Settings\"")) << outline();
        EXPECT_TRUE(shows("Russian ↔ English"));
    }
}

TEST_F(SettingsTranslatePageTest, TheStatusWaitsForTheSystemAsLongAsItTakes) {
    packStatus(tr::AvailabilityStatus::installed());
    service->setStatusDelay(600);
    open();
    // One step short of the scripted 600 the card must still be waiting; the next step reaches 600
    // exactly, which shows that the page has no shorter timeout of its own.
    Scheduler::advance(599);
    EXPECT_EQ(statusText(), "Checking…");
    Scheduler::advance(1);
    EXPECT_EQ(statusText(), "Installed ✓");
}

TEST_F(SettingsTranslatePageTest, ADownloadAsksForBothPairsAndRefreshesTheCardOnce) {
    packStatus(tr::AvailabilityStatus::supported());
    // Both directions have to be scripted, because one click prepares ru to en and then en to ru.
    service->setPrepare("ru", "en", Prepare::installing(1));
    service->setPrepare("en", "ru", Prepare::installing(1));
    open();
    Scheduler::advance(0);
    ASSERT_TRUE(downloadShown());
    // Kept to show at the end that the card was updated in place: a rebuild would put another
    // stack here.
    auto stack = page->contentStack;
    button("tr.download")->performClick();
    ASSERT_TRUE(TranslationEngine::shared().downloadWindow());
    // A second click while that window works does nothing.
    Scheduler::advance(0.5);
    // The proof that this click is ignored comes further down, where each pair appears in the
    // prepared list only once.
    button("tr.download")->performClick();
    Scheduler::advance(0.5);
    EXPECT_EQ(statusText(), "Not installed — required for translation");
    // Long enough for both directions to finish and the download window to go away.
    Scheduler::advance(30);
    EXPECT_EQ(TranslationEngine::shared().downloadWindow(), nullptr);
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(service->preparedPairs(), (std::vector<Pair>{{"ru", "en"}, {"en", "ru"}}));
    // The test never sets the status to installed itself. The new text comes from the scripted
    // installation and the card's refresh after it.
    EXPECT_EQ(statusText(), "Installed ✓");
    EXPECT_FALSE(downloadShown());
    EXPECT_EQ(page->contentStack, stack) << "no rebuild";
}

TEST_F(SettingsTranslatePageTest, AFailedDownloadSaysSoAndKeepsTheButton) {
    packStatus(tr::AvailabilityStatus::supported());
    // The pack's status stays supported, so the failure text has to come from the download's
    // result and not from the status alone.
    service->setPrepare("ru", "en", Prepare::failing("the user declined"));
    service->setPrepare("en", "ru", Prepare::failing("the user declined"));
    open();
    Scheduler::advance(0);
    button("tr.download")->performClick();
    Scheduler::advance(30);
    EXPECT_EQ(TranslationEngine::shared().downloadWindow(), nullptr);
    EXPECT_EQ(statusText(), L10n::t("tr.dlFailed"));
    EXPECT_TRUE(downloadShown());

    // A retry that installs the pack clears the failure.
    service->setPrepare("ru", "en", Prepare::installing());
    service->setPrepare("en", "ru", Prepare::installing());
    button("tr.download")->performClick();
    Scheduler::advance(30);
    EXPECT_EQ(statusText(), "Installed ✓");
}

TEST_F(SettingsTranslatePageTest, AnAnswerLandsOnTheCardShownWhenItComes) {
    packStatus(tr::AvailabilityStatus::installed());
    // With a delay of 2, the first query is answered at 2. The rebuild at 1 starts a second one,
    // due at 3, so at 2 only the first has answered.
    service->setStatusDelay(2);
    open();
    // Strong references keep the replaced label and button alive, so they can still be read after
    // the rebuild.
    auto firstLabel = page->trPackLabel.lock();
    auto firstDownload = page->trDownloadBtn.lock();
    Scheduler::advance(1);
    page->reshow(); // the page rebuilt: its own query starts as well
    ASSERT_NE(page->trPackLabel.lock(), firstLabel);
    Scheduler::advance(1); // the first page's answer
    EXPECT_EQ(firstLabel->text(), "Checking…") << "the replaced card stays as it was";
    // An installed answer hides the button, so one that is still visible shows that the old card
    // was left alone.
    EXPECT_FALSE(firstDownload->isHidden());
    EXPECT_EQ(statusText(), "Installed ✓");
    EXPECT_FALSE(downloadShown());

    // Another section shown while a query runs: its card is released with it, and the answer
    // finds no card to change.
    page->reshow();
    // Weak on purpose: a strong reference would keep the label alive and the expiry check below
    // would fail.
    std::weak_ptr<ui::Label> lastLabel = page->trPackLabel;
    page->show(SettingsSection::general);
    EXPECT_TRUE(lastLabel.expired());
    EXPECT_TRUE(page->trDownloadBtn.expired());
    // Time enough for the queries still running, which are due 1 and 2 from here.
    Scheduler::advance(5);
    EXPECT_TRUE(page->trPackLabel.expired());

    // A page column gone before the answer: nothing happens.
    page->show(SettingsSection::translate);
    // Nothing is left to inspect. The test passes if the scheduler can run past the answer without
    // the page.
    page.reset();
    Scheduler::advance(5);
}

TEST_F(SettingsTranslatePageTest, OnAnOlderSystemThePageSaysSoAndOnlyTheShortcutSitsOut) {
    systemVersion(14, 6);
    // The setting is on, so a switch drawn as off must owe that to the system version. The check
    // further down confirms that the stored value was not touched.
    settings().setTranslateEnabled(true);
    open();
    // Waiting shows that the query is not merely late but never made.
    Scheduler::advance(10);
    EXPECT_EQ(service->statusQueries(), 0);
    EXPECT_TRUE(page->trPackLabel.expired());
    EXPECT_TRUE(page->trDownloadBtn.expired());
    const std::string text = outline();
    EXPECT_NE(text.find(L10n::t("wel.trNeedOS")), std::string::npos) << text;
    EXPECT_NE(text.find("switch \"Enable translate hotkey\" off [disabled] [dimmed] [#tr.enabled]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[disabled] [dimmed] [#tr.hotkey]"), std::string::npos) << text;
    EXPECT_EQ(text.find("Russian ↔ English"), std::string::npos);
    EXPECT_EQ(text.find("LANGUAGE PACK"), std::string::npos);
    // The two rows are dimmed by different amounts, 0.5 for the switch and 0.45 for the shortcut.
    EXPECT_EQ(row("tr.enabled")->alphaValue(), 0.5);
    EXPECT_EQ(row("tr.hotkey")->alphaValue(), 0.45);
    EXPECT_TRUE(settings().translateEnabled()) << "showing it off writes nothing";

    // The sound rows still work.
    EXPECT_EQ(row("tr.sound")->alphaValue(), 1.0);
    // Toggled twice so that the cue is on again, since the volume preview below plays only with
    // the cue on.
    control<ui::Switch>("tr.sound").userToggle();
    EXPECT_FALSE(settings().translateSoundEnabled());
    control<ui::Switch>("tr.sound").userToggle();
    EXPECT_TRUE(settings().translateSoundEnabled());
    control<ui::Slider>("tr.soundVol").userSetValue(0.3);
    EXPECT_DOUBLE_EQ(settings().translateSoundVolume(), 0.3);
    // The single sound is the volume preview; neither toggle plays anything.
    EXPECT_EQ(played().size(), 1u);

    // A download asked for all the same does nothing.
    auto sender = std::make_shared<ui::Button>("Download");
    page->downloadTrPack(*sender);
    EXPECT_EQ(TranslationEngine::shared().downloadWindow(), nullptr);
    Scheduler::advance(10);
    EXPECT_EQ(service->prepareCalls(), 0);
}

TEST_F(SettingsTranslatePageTest, TranslationCountsAsAvailableFromVersion15) {
    packStatus(tr::AvailabilityStatus::installed());
    struct Case {
        int major, minor;
        // 14.9 is below the limit whatever its minor number, 15.0 is the limit itself, and 26.1
        // shows that later major versions count too.
        bool available;
    } cases[] = {{14, 9, false}, {15, 0, true}, {26, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major * 100 + c.minor);
        systemVersion(c.major, c.minor);
        open();
        Scheduler::advance(0);
        EXPECT_EQ(!page->trPackLabel.expired(), c.available);
        EXPECT_EQ(control<ui::Switch>("tr.enabled").isEnabled(), c.available);
        // The test does not set the setting, so this relies on it starting as on: only the version
        // can then turn the switch off.
        EXPECT_EQ(control<ui::Switch>("tr.enabled").isOn(), c.available);
        EXPECT_EQ(shows(L10n::t("wel.trNeedOS")), !c.available);
    }
}

TEST_F(SettingsTranslatePageTest, TheSwitchesWriteTheirSettingsWithoutARebuild) {
    open();
    auto stack = page->contentStack;
    control<ui::Switch>("tr.enabled").userToggle();
    EXPECT_FALSE(settings().translateEnabled());
    control<ui::Switch>("tr.enabled").userToggle();
    EXPECT_TRUE(settings().translateEnabled());
    control<ui::Switch>("tr.sound").userToggle();
    EXPECT_FALSE(settings().translateSoundEnabled());
    EXPECT_EQ(page->contentStack, stack);
}

TEST_F(SettingsTranslatePageTest, TheSoundRowNamesTheChosenCue) {
    // The stored name quorvel gets a display name, an empty name means no sound, and another name
    // is shown as stored.
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {{"quorvel", "Quorvel"}, {"", "No sound"}, {"Tink", "Tink"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setTranslateSoundName(c.name);
        open();
        // The identifier after the value closes the match, so the popup must show the whole name
        // and not just begin with it.
        EXPECT_TRUE(shows(std::string("popup \"Sound\" = ") + c.shown + " [#switch.sound]")) << outline();
    }
}

TEST_F(SettingsTranslatePageTest, TheSystemSettingsButtonOpensLanguageAndRegion) {
    packStatus(tr::AvailabilityStatus::installed());
    open();
    Scheduler::advance(0);
    auto stack = page->contentStack;
    button("tr.openSys")->performClick();
    EXPECT_EQ(platform::sim::Desktop::current().openedURLs(), std::vector<std::string>{languageSettings});
    EXPECT_EQ(page->contentStack, stack);
}

TEST_F(SettingsTranslatePageTest, TheVolumePreviewPlaysOnceAtTheEndOfAChange) {
    // A preview needs three things: an event that ends the change, the cue switched on, and a
    // sound chosen. Each case with no plays lacks exactly one of them.
    struct Case {
        const char* name;
        ui::EventType event;
        bool cueOn;
        const char* sound;
        int plays;
    } cases[] = {
        {"mouse-up, own cue", ui::EventType::leftMouseUp, true, "quorvel", 1},
        {"key-down, system sound", ui::EventType::keyDown, true, "Tink", 1},
        {"drag", ui::EventType::leftMouseDragged, true, "quorvel", 0},
        {"mouse-down on the track", ui::EventType::leftMouseDown, true, "quorvel", 0},
        {"cue off", ui::EventType::leftMouseUp, false, "quorvel", 0},
        {"no sound chosen", ui::EventType::leftMouseUp, true, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setTranslateSoundEnabled(c.cueOn);
        settings().setTranslateSoundName(c.sound);
        open();
        // Sounds of earlier cases stay in the list, so only the difference counts: the second case
        // starts at 1 and ends at 2.
        const auto before = played().size();
        control<ui::Slider>("tr.soundVol").userSetValue(0.35, c.event);
        EXPECT_DOUBLE_EQ(settings().translateSoundVolume(), 0.35) << "written whatever the event";
        const auto after = played();
        ASSERT_EQ(after.size() - before, static_cast<std::size_t>(c.plays));
        if (c.plays == 0) {
            // The page is new in each case, so a preview here could only come from this change.
            EXPECT_FALSE(page->translateVolPreview);
            continue;
        }
        const auto& sound = after.back();
        EXPECT_DOUBLE_EQ(sound.volume, 0.35);
        // The app's own cue is played from synthesized data and is compared by its bytes; a system
        // sound is compared by its name.
        if (std::string(c.sound) == "quorvel") {
            EXPECT_EQ(sound.data, CueSynth::translateData());
        } else {
            EXPECT_EQ(sound.name, c.sound);
        }
        ASSERT_TRUE(page->translateVolPreview);
        EXPECT_TRUE(page->translateVolPreview->isPlaying());
    }
}

TEST_F(SettingsTranslatePageTest, ADragPlaysNothingUntilItsReleaseAndANewPreviewCutsTheLastOne) {
    open();
    auto& slider = control<ui::Slider>("tr.soundVol");
    // Each step of the drag is stored at once; only the sound waits for the release.
    for (double v : {0.2, 0.4, 0.6}) {
        slider.userSetValue(v, ui::EventType::leftMouseDragged);
        EXPECT_DOUBLE_EQ(settings().translateSoundVolume(), v);
    }
    EXPECT_TRUE(played().empty());
    slider.userSetValue(0.7, ui::EventType::leftMouseUp);
    ASSERT_EQ(played().size(), 1u);
    EXPECT_DOUBLE_EQ(played()[0].volume, 0.7);
    EXPECT_FALSE(played()[0].stoppedAt);
    // An accessibility step has no release to wait for, so it counts as a finished change and
    // plays at once.
    slider.accessibilityPerformIncrement();
    ASSERT_EQ(played().size(), 2u);
    EXPECT_TRUE(played()[0].stoppedAt) << "the earlier preview is cut off";
    // Compared with the stored setting, so the test does not depend on the size of the slider's
    // step.
    EXPECT_DOUBLE_EQ(played()[1].volume, settings().translateSoundVolume());
}

TEST_F(SettingsTranslatePageTest, InSilentModeAVolumeChangeDropsTheSavedVolumeAndPlaysNothing) {
    settings().setMutedBackup("translate", 0.4);
    // A second saved volume that must survive: changing the translate volume may drop only its
    // own.
    settings().setMutedBackup("switch", 0.5);
    open();
    control<ui::Slider>("tr.soundVol").userSetValue(0.2);
    EXPECT_EQ(settings().mutedBackup("translate"), 0.4) << "kept while sounds are on";
    settings().setSilentMode(true);
    control<ui::Slider>("tr.soundVol").userSetValue(0.3, ui::EventType::leftMouseDragged);
    // A reading of -1 means that no volume is saved. A drag is enough to drop it, though a drag
    // plays nothing.
    EXPECT_EQ(settings().mutedBackup("translate"), -1);
    EXPECT_EQ(settings().mutedBackup("switch"), 0.5);
    // Saved again, so that the finished change below has something to drop too.
    settings().setMutedBackup("translate", 0.4);
    const auto before = played().size();
    control<ui::Slider>("tr.soundVol").userSetValue(0.8);
    EXPECT_EQ(settings().mutedBackup("translate"), -1);
    EXPECT_DOUBLE_EQ(settings().translateSoundVolume(), 0.8);
    EXPECT_EQ(played().size(), before);
    // The change to 0.2 was made with sounds on, so this also shows that no earlier preview is
    // still held.
    EXPECT_FALSE(page->translateVolPreview);
}

} // namespace
} // namespace quorvel::test
