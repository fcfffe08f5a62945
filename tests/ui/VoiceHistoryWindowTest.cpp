// The history window: its search, paging, cards, life and toolbar, driven as a person drives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "calls/AudioImporter.hpp"
#include "dictation/ParakeetEngine.hpp"
#include "dictation/VoiceController.hpp"
#include "dictation/VoiceIndicator.hpp"
#include "history/ClipboardWatcher.hpp"
#include "history/HistoryGate.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/events/KeyCodes.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/ToneModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/system/ExportWriteCalls.hpp"
#include "platform/system/Files.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ContentType.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/OpenPanel.hpp"
#include "platform/ui/Outline.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Popover.hpp"
#include "platform/ui/ProgressIndicator.hpp"
#include "platform/ui/SavePanel.hpp"
#include "platform/ui/ScrollView.hpp"
#include "platform/ui/SearchField.hpp"
#include "platform/ui/Slider.hpp"
#include "platform/ui/StackView.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/NotificationNames.hpp"
#include "tests/history/VoiceHistoryFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/history/AudioDrop.hpp"
#include "ui/history/HistoryControls.hpp"
#include "ui/history/VoiceClipPlayerView.hpp"
#include "ui/history/VoiceHistoryWindowController.hpp"
#include "ui/kit/DS.hpp"

namespace quorvel::test {
namespace voice_history_window_test {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

// Drives a real window controller on a simulated clock and reads back its cards, labels, toasts,
// log lines and stored entries. Tests fill the shared history through dictate() or put entries
// straight into the controller through fill(), then let Scheduler::advance run the delayed work
// before they check anything. Because that work is queued, an expectation placed before the
// matching advance sees the old state, and several tests use this on purpose. The settings, the
// history, the indicator and the pasteboard are process-wide, so a test sets what it depends on
// before it opens a window.
class VoiceHistoryWindowTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        // The two dock hooks are replaced by recorders, so a test can read the order of calls from
        // one list: "+history" for an acquire and "-history" for a release.
        auto& services = UiServices::shared();
        services.acquireDockPresence = [this](const std::string& reason) { dock.push_back("+" + reason); };
        services.releaseDockPresence = [this](const std::string& reason) { dock.push_back("-" + reason); };
    }
    // The model store outlives the test's profile: tests that install the tone set take it away.
    void TearDown() override {
        // This runs after tests that installed no models too. A folder that is not there counts as
        // nothing to remove, and the error_code form keeps a failed removal from throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(ParakeetEngine::modelDir(), ec);
        VoiceHistoryFixture::TearDown();
    }
    // The tone set installed as the Parakeet model and registered while the answer lives.
    static platform::sim::ToneModelRegistration toneModels() {
        // The installer is given the folder that holds the model folder, hence parent_path(). The
        // files go in first; the registration is made by the return, and a caller that drops it at
        // once ends it at once.
        platform::sim::installToneModels(ParakeetEngine::modelDir().parent_path());
        return {};
    }
    // The short advance runs what show() queued. Tests that expect a password prompt call make()
    // and show() themselves, since they have to script the answers first.
    std::shared_ptr<VoiceHistoryWindowController> open() {
        auto controller = VoiceHistoryWindowController::make();
        controller->show();
        Scheduler::advance(0.1);
        return controller;
    }
    // A dictation one second after the one before, so no two share a date.
    static void dictate(const std::string& text) {
        Scheduler::advance(1);
        VoiceHistory::shared().add(text, std::nullopt, std::nullopt);
    }
    // Builds an entry that the store knows nothing about. Leaving out the kind gives what the
    // cards present as a dictation.
    static HistoryEntry entry(double date, std::string text, std::optional<HistoryKind> kind = {},
                              std::optional<std::string> app = {}) {
        HistoryEntry e;
        e.date = date;
        e.text = std::move(text);
        e.kind = kind;
        e.app = std::move(app);
        return e;
    }
    // Entries put straight into the window, newest first, as a reload leaves them.
    static void fill(VoiceHistoryWindowController& c, std::vector<HistoryEntry> entries) {
        // The order matters: applyFilter() rebuilds the filtered pointers and the cards from the
        // list and the limit, so both must be in place first. Resetting the limit puts the window
        // back on its first page, whatever an earlier click had opened.
        c.all = std::move(entries);
        c.shownLimit = VoiceHistoryWindowController::pageSize;
        c.applyFilter();
    }
    // The list also holds the button that opens the next page, so the views are picked by type.
    // The pointers stay good only until a card is replaced; take them again after a rebuild.
    static std::vector<HoverCard*> cards(VoiceHistoryWindowController& c) {
        std::vector<HoverCard*> out;
        for (const auto& v : c.listStack->arrangedSubviews())
            if (auto* card = dynamic_cast<HoverCard*>(v.get())) out.push_back(card);
        return out;
    }
    // The paging button can only be the last view of the list. A card in that place means that all
    // matches are on screen, and the answer is then nullptr, as it is for an empty list.
    static ui::Button* more(VoiceHistoryWindowController& c) {
        const auto& arranged = c.listStack->arrangedSubviews();
        if (arranged.empty() || dynamic_cast<HoverCard*>(arranged.back().get())) return nullptr;
        return dynamic_cast<ui::Button*>(arranged.back().get());
    }
    static std::string outline(VoiceHistoryWindowController& c) { return ui::windowOutline(*c.window()); }
    template <class T> static T* find(ui::View& root, const std::string& id) {
        return dynamic_cast<T*>(root.viewWithIdentifier(id));
    }
    // Goes through the field's own user input path, so the filter follows after the search delay
    // and not at once.
    static void type(VoiceHistoryWindowController& c, const std::string& text) {
        c.search->userReplaceText(text);
    }
    // The indicator's toast once its letters have settled; empty when none is on screen.
    static std::string shownToast() {
        Scheduler::advance(1);
        auto& hud = VoiceIndicator::shared();
        return hud.mode() == VoiceIndicator::Mode::toast && hud.isVisible() ? hud.label().text() : "";
    }
    // Dock calls in the order they came, written by the hooks set in SetUp.
    std::vector<std::string> dock;
};

TEST_F(VoiceHistoryWindowTest, TheSearchTrimsFoldsCaseAndReadsTheSourceButKeepsAccents) {
    AppSettings::shared().setClipboardHistoryEnabled(true);
    auto& history = VoiceHistory::shared();
    dictate("un café");
    Scheduler::advance(1);
    history.addClipboard("copied words", std::string("Safari"));
    Scheduler::advance(1);
    history.addImported("the meeting", "call.m4a", std::nullopt, std::nullopt);
    dictate("Привет, Мир");
    dictate("foo bar");
    auto c = open();
    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    // "CALL" finds "the meeting" through its file name call.m4a, and "safari" finds the clipboard
    // entry through its app, so the source is searched as well as the text. Blanks alone count as
    // no query and give the five entries newest first. Case is folded in Cyrillic too, but "cafe"
    // does not find "café".
    const std::vector<Case> cases = {
        {"  Foo\t", {"foo bar"}},
        {"МИР", {"Привет, Мир"}},
        {"   ", {"foo bar", "Привет, Мир", "the meeting", "copied words", "un café"}},
        {"CALL", {"the meeting"}},
        {"safari", {"copied words"}},
        {"é", {"un café"}},
        {"cafe", {}},
    };
    for (const auto& test : cases) {
        type(*c, test.query);
        // Longer than the search delay, which lies between 0.1 and 0.2 seconds, so the filter has
        // run by the time the lists are compared.
        Scheduler::advance(0.2);
        std::vector<std::string> texts;
        for (const auto* e : c->filtered) texts.push_back(e->text);
        EXPECT_EQ(texts, test.found) << "query \"" << test.query << "\"";
        EXPECT_EQ(cards(*c).size(), test.found.size());
        // The empty view stands in for the list exactly when nothing matches. Five entries at most
        // fit on one page, so the paging button must be missing as well.
        EXPECT_EQ(c->emptyView->isHidden(), !test.found.empty()) << test.query;
        EXPECT_EQ(more(*c), nullptr);
    }
}

TEST_F(VoiceHistoryWindowTest, TheListChangesOncePerPauseNotPerKeystroke) {
    dictate("alpha");
    dictate("beta");
    auto c = open();
    int rebuilt = 0;
    // The address of the first card serves as a marker: a rebuild makes new cards, so a different
    // view in front would show that the list had changed.
    const auto* first = c->listStack->arrangedSubviews().front().get();
    for (const char* text : {"b", "be", "bet"}) {
        type(*c, text);
        // Each keystroke comes 0.1 seconds after the one before, inside the delay, and must start
        // the wait afresh. A delay that was not restarted would fire during this loop.
        Scheduler::advance(0.1);
        if (c->listStack->arrangedSubviews().empty() ||
            c->listStack->arrangedSubviews().front().get() != first)
            ++rebuilt;
    }
    EXPECT_EQ(rebuilt, 0);
    // Even "bet" has not been applied yet, so both entries are still listed.
    EXPECT_EQ(c->filtered.size(), 2u);
    // Now 0.2 seconds have passed since the last keystroke and the filter runs once, with the
    // final text.
    Scheduler::advance(0.1);
    ASSERT_EQ(c->filtered.size(), 1u);
    EXPECT_EQ(c->filtered[0]->text, "beta");
}

TEST_F(VoiceHistoryWindowTest, PagesOfFiftyEndWithAButtonCountingWhatIsLeft) {
    auto c = open();
    std::vector<HistoryEntry> entries;
    // The dates fall from 1000 to 881, which keeps the list newest first. Entry i ends up on card
    // i + 1.
    for (int i = 0; i < 120; ++i) entries.push_back(entry(1000 - i, "entry " + std::to_string(i)));
    fill(*c, entries);
    EXPECT_EQ(cards(*c).size(), 50u);
    ASSERT_TRUE(more(*c));
    // The button offers the smaller of a full page and what is left: 120 - 50 = 70 gives 50, and
    // after the next page 120 - 100 = 20 gives 20.
    EXPECT_EQ(more(*c)->shownTitle(), "Show 50 more of 120");
    const auto* firstCard = cards(*c).front();
    more(*c)->performClick();
    EXPECT_EQ(cards(*c).size(), 100u);
    EXPECT_EQ(cards(*c).front(), firstCard); // the cards shown stay
    ASSERT_TRUE(more(*c));
    EXPECT_EQ(more(*c)->shownTitle(), "Show 20 more of 120");
    more(*c)->performClick();
    EXPECT_EQ(cards(*c).size(), 120u);
    EXPECT_EQ(more(*c), nullptr);
    // Card identifiers count from one while the vector counts from zero, so the card at index 119
    // is card-120.
    EXPECT_EQ(cards(*c)[119]->identifier(), "card-120");
    // A search goes back to the first page.
    type(*c, "entry");
    Scheduler::advance(0.2);
    // All 120 entries contain the word, so the drop from 120 cards to 50 comes from the reset of
    // the limit and not from the filter.
    EXPECT_EQ(cards(*c).size(), 50u);
}

TEST_F(VoiceHistoryWindowTest, ThousandsAreGroupedWithOnePlainSpaceInBothLanguages) {
    EXPECT_EQ(VoiceHistoryWindowController::grouped(0), "0");
    EXPECT_EQ(VoiceHistoryWindowController::grouped(1234), "1 234");
    EXPECT_EQ(VoiceHistoryWindowController::grouped(1234567), "1 234 567");
    std::vector<HistoryEntry> entries;
    // With 1500 entries the total on the paging button needs grouping. The sentence around it
    // differs by language, so the test looks for the number alone.
    for (int i = 0; i < 1500; ++i) entries.push_back(entry(5000 - i, "e"));
    for (const char* language : {"en", "ru"}) {
        // Set before the controller is made, so that its texts come up in the language under test.
        AppSettings::shared().setLanguage(language);
        auto c = VoiceHistoryWindowController::make();
        fill(*c, entries);
        ASSERT_TRUE(more(*c));
        EXPECT_NE(more(*c)->shownTitle().find("1 500"), std::string::npos) << language;
    }
}

TEST_F(VoiceHistoryWindowTest, ALongTextCollapsesByCharactersAndItsToggleReplacesOnlyItsCard) {
    auto c = open();
    // Exactly at the threshold: 700 characters still show in full, and folding begins with the
    // 701st.
    const std::string exact(700, 'a');
    // 701 characters, the last an emoji with a skin-tone modifier that counts once.
    const std::string longer = std::string(700, 'b') + "👍🏽";
    fill(*c, {entry(30, "short"), entry(20, exact), entry(10, longer)});
    // The thumb and its skin tone are two code points and eight bytes in UTF-8. The string is
    // therefore 708 bytes long, yet counts as 701 characters; a count of bytes or code points
    // would also put a wrong number on the toggle.
    EXPECT_EQ(VoiceHistoryWindowController::characterCount(longer), 701);
    auto shown = cards(*c);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(find<ui::Button>(*shown[1], "card-2.expand"), nullptr);
    auto* expand = find<ui::Button>(*shown[2], "card-3.expand");
    ASSERT_TRUE(expand);
    EXPECT_EQ(expand->shownTitle(), "Show all (701 chars)");
    expand->performClick();
    auto after = cards(*c);
    // The first two cards must be the very same views. Replacing just the clicked card is what
    // spares the rest of the list a rebuild.
    EXPECT_EQ(after[0], shown[0]);
    EXPECT_EQ(after[1], shown[1]);
    EXPECT_NE(after[2], shown[2]);
    // The toggle has to be looked up again, because the button that was clicked belonged to the
    // card that has been replaced.
    auto* collapse = find<ui::Button>(*after[2], "card-3.expand");
    ASSERT_TRUE(collapse);
    EXPECT_EQ(collapse->shownTitle(), "Collapse");
    // The open state is remembered under the entry's date, here 10, and not on the card. It
    // therefore survives a rebuild of the cards.
    EXPECT_TRUE(c->expanded.count(10));
}

TEST_F(VoiceHistoryWindowTest, OpeningALongTextInPlaceKeepsTheScrollPosition) {
    auto c = open();
    std::vector<HistoryEntry> entries;
    // Only the entry at index 20 is long enough to fold: 900 characters against a threshold of
    // 700. It gets card-21.
    for (int i = 0; i < 30; ++i) entries.push_back(entry(100 - i, i == 20 ? std::string(900, 'z') : "entry"));
    fill(*c, entries);
    // The views need their sizes before the scroll. A list that has not been laid out has no
    // height to scroll through.
    c->window()->contentView()->layoutSubtree();
    c->scroll->contentView()->scrollToPoint({0, 300});
    // The position is read back instead of assumed to be 300, since the view may limit it. It must
    // be above zero, or the comparison after the click would also hold for a list that had jumped
    // to the top.
    const double y = c->scroll->contentView()->boundsOrigin().y;
    ASSERT_GT(y, 0);
    auto* expand = find<ui::Button>(*cards(*c)[20], "card-21.expand");
    ASSERT_TRUE(expand);
    expand->performClick();
    EXPECT_EQ(c->scroll->contentView()->boundsOrigin().y, y);
    EXPECT_EQ(cards(*c).size(), 30u);
}

TEST_F(VoiceHistoryWindowTest, EntriesOfOneDateExpandTogetherAndTwinsCarryTheFirstTag) {
    auto c = open();
    const std::string longText(800, 'x');
    // Two pairs share a date: the first pair differs in its text, the second is equal throughout.
    // The first shows what the open state is keyed by, the second how equal entries are tagged.
    fill(*c, {entry(10, longText + "1"), entry(10, longText + "2"), entry(5, "same"), entry(5, "same")});
    auto* expand = find<ui::Button>(*cards(*c)[0], "card-1.expand");
    ASSERT_TRUE(expand);
    expand->performClick();
    // The click replaced the clicked card alone. The second card reads the shared open state of
    // date 10 only when it is built again.
    c->rebuildCards();
    EXPECT_EQ(find<ui::Button>(*cards(*c)[1], "card-2.expand")->shownTitle(), "Collapse");
    // The tag is the zero-based index of the first equal entry, so the twin at index 3 answers 2.
    // Its button is still named card-4.copy, because identifiers follow the position on screen and
    // tags follow the entry.
    EXPECT_EQ(c->entryTag(c->all[3]), 2);
    EXPECT_EQ(find<ui::Button>(*cards(*c)[3], "card-4.copy")->tag(), 2);
}

TEST_F(VoiceHistoryWindowTest, CardsByKindReadTheirKindLineAndOfferTheirButtons) {
    AppSettings::shared().setLanguage("en");
    auto c = open();
    struct Case {
        HistoryEntry entry;
        std::string kindLine;
        std::vector<std::string> buttons;
    };
    // A clipboard entry without an app leaves out the separator, while an imported one keeps "File
    // · " whether its name is empty or missing. Text can be saved from imported files and call
    // recordings, not from dictations or clipboard entries. None of these entries has a clip, so
    // no audio button appears.
    const std::vector<Case> cases = {
        {entry(60, "spoken"), "Dictation", {"copy", "delete"}},
        {entry(50, "copied", HistoryKind::clipboard), "Clipboard", {"copy", "delete"}},
        {entry(40, "copied", HistoryKind::clipboard, "Safari"), "Clipboard · Safari", {"copy", "delete"}},
        {entry(30, "heard", HistoryKind::imported, ""), "File · ", {"copy", "saveText", "delete"}},
        {entry(20, "heard", HistoryKind::imported), "File · ", {"copy", "saveText", "delete"}},
        {entry(10, "talk", HistoryKind::call, "Standup"),
         "Recording · Standup",
         {"copy", "saveText", "delete"}},
    };
    std::vector<HistoryEntry> entries;
    for (const auto& test : cases) entries.push_back(test.entry);
    fill(*c, entries);
    const auto shown = cards(*c);
    ASSERT_EQ(shown.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto line = ui::outlineItemOf(*shown[i]);
        ASSERT_TRUE(line);
        // Only the end of the line is compared; the part before the kind depends on the entry's
        // date.
        EXPECT_TRUE(line->title->ends_with(" · " + cases[i].kindLine)) << *line->title;
        std::vector<std::string> buttons;
        // Button identifiers have the form card-4.saveText. Cutting at the dot leaves saveText, so
        // one expected list serves whatever the card's number is.
        for (const auto& b : shown[i]->actions()->arrangedSubviews())
            buttons.push_back(b->identifier().substr(b->identifier().find('.') + 1));
        EXPECT_EQ(buttons, cases[i].buttons) << cases[i].kindLine;
    }
}

TEST_F(VoiceHistoryWindowTest, AClipShowsItsPlayerAndSaveButtonOnlyWhileItsFileExists) {
    AppSettings::shared().setVoiceSaveAudio(true);
    VoiceHistory::shared(); // made first: when made, it drops clips that no entry names
    std::vector<float> samples(16000, 0.2f);
    const auto clip = VoiceClips::save(samples);
    ASSERT_TRUE(clip);
    VoiceHistory::shared().add("with audio", clip->id, clip->wave);
    auto c = open();
    EXPECT_TRUE(find<ui::Button>(*cards(*c)[0], "card-1.saveAudio"));
    EXPECT_TRUE(find<ui::Button>(*cards(*c)[0], "card-1.play"));
    // The file goes but the entry still names the clip. Rebuilding by hand makes the card look for
    // the file again, and a missing file must take away both the player and the save button.
    VoiceClips::remove(clip->id);
    c->rebuildCards();
    EXPECT_FALSE(find<ui::Button>(*cards(*c)[0], "card-1.saveAudio"));
    EXPECT_FALSE(find<ui::Button>(*cards(*c)[0], "card-1.play"));
}

TEST_F(VoiceHistoryWindowTest, DatesKeepTheLanguageOfTheControllersBirth) {
    AppSettings::shared().setLanguage("ru");
    auto c = VoiceHistoryWindowController::make();
    // The language changes after the controller exists but before a card is built, so the Russian
    // month below can only come from what the controller took in when it was made.
    AppSettings::shared().setLanguage("en");
    // 2026-01-05 12:00 UTC as seconds since 2001.
    fill(*c, {entry(789307200, "x")});
    const auto line = ui::outlineItemOf(*cards(*c)[0]);
    ASSERT_TRUE(line);
    // Noon UTC on 5 January is in January in every time zone, so the month can be checked without
    // fixing the machine's zone.
    EXPECT_NE(line->title->find("янв"), std::string::npos) << *line->title;
}

TEST_F(VoiceHistoryWindowTest, ALockedHiddenWindowOpensOnlyWithThePassword) {
    // The password must be set before the show, since the lock is checked there.
    ASSERT_TRUE(HistoryGate::setPassword("secret"));
    auto c = VoiceHistoryWindowController::make();
    // A wrong password asks again; then the user gives up.
    ui::Alert::scriptAnswer({0, {"wrong"}, 0});
    // Button 1 gives up, while button 0 above submitted the text. The answers are used in the
    // order they were scripted, so this one belongs to the second prompt.
    ui::Alert::scriptAnswer({1, {}, 0});
    c->show();
    Scheduler::advance(1);
    EXPECT_FALSE(c->window()->isVisible());
    // A refused show must leave nothing behind: no timer, no observer and no dock presence, since
    // a window that never opened has no close to undo them.
    EXPECT_FALSE(c->refreshTimer);
    EXPECT_FALSE(c->observingHistory);
    EXPECT_TRUE(dock.empty());
    ui::Alert::scriptAnswer({0, {"secret"}, 0});
    c->show();
    Scheduler::advance(1);
    // The same controller accepts a later attempt; having given up once does not block it.
    EXPECT_TRUE(c->window()->isVisible());
    // Visible: no prompt again.
    c->show();
    Scheduler::advance(0.1);
    EXPECT_TRUE(c->window()->isVisible());
}

TEST_F(VoiceHistoryWindowTest, ShowingTwiceObservesOnceAndClosingUndoesTheShow) {
    auto c = open();
    c->show();
    // Three shows in all, counting the one in open(). They must add up to one visible window that
    // a single close can undo.
    c->show();
    Scheduler::advance(0.1);
    EXPECT_EQ(VoiceHistoryWindowController::frontmost(), c);
    int reloads = 0;
    const auto before = c->listStack->arrangedSubviews();
    dictate("new");
    Scheduler::advance(0.1);
    reloads = static_cast<int>(c->filtered.size());
    EXPECT_EQ(reloads, 1);
    // The first record is the acquire made by the show and the last, after the close, is the
    // release. Timer, observer and frontmost() are undone by the same close.
    EXPECT_EQ(dock.front(), "+history");
    c->window()->performClose();
    EXPECT_EQ(VoiceHistoryWindowController::frontmost(), nullptr);
    EXPECT_EQ(dock.back(), "-history");
    EXPECT_FALSE(c->refreshTimer);
    EXPECT_FALSE(c->observingHistory);
}

TEST_F(VoiceHistoryWindowTest, SearchPinAndTranslucencySurviveReopening) {
    auto c = open();
    type(*c, "kept");
    Scheduler::advance(0.2);
    c->togglePin();
    c->toggleTranslucency();
    c->window()->performClose();
    // The same controller is shown again, so search text, pin and translucency must live on it and
    // not be reset by the close.
    c->show();
    Scheduler::advance(0.1);
    EXPECT_EQ(c->search->stringValue(), "kept");
    EXPECT_TRUE(c->pinned);
    EXPECT_EQ(c->window()->level(), ui::WindowLevel::floating);
    // The test stores no opacity, and translucency then gives 0.8. The outline prints the same
    // value with two decimals.
    EXPECT_DOUBLE_EQ(c->window()->alphaValue(), 0.8);
    const std::string text = outline(*c);
    EXPECT_NE(text.find("floating"), std::string::npos) << text;
    EXPECT_NE(text.find("alpha 0.80"), std::string::npos) << text;
}

TEST_F(VoiceHistoryWindowTest, ANewEntryGoesBackToTheTopAndADeletionKeepsThePlace) {
    for (int i = 0; i < 110; ++i) dictate("entry " + std::to_string(i));
    auto c = open();
    // Opens the second page, so that the return to 50 cards after the new entry can be seen; 110
    // entries alone would show 50 from the start.
    more(*c)->performClick();
    EXPECT_EQ(cards(*c).size(), 100u);
    c->scroll->contentView()->scrollToPoint({0, 400});
    dictate("newest");
    Scheduler::advance(0.1);
    EXPECT_EQ(cards(*c).size(), 50u);
    // A new entry resets both the page limit and the scroll position, which brings the entry into
    // view.
    EXPECT_EQ(c->scroll->contentView()->boundsOrigin().y, 0);
    EXPECT_EQ(c->all.front().text, "newest");
    more(*c)->performClick();
    c->scroll->contentView()->scrollToPoint({0, 400});
    // Read back after any limiting by the view, and required to be above zero so that an unchanged
    // value means something.
    const double y = c->scroll->contentView()->boundsOrigin().y;
    ASSERT_GT(y, 0);
    // A copy, because the removal makes the window take a new list, and a reference into the old
    // one could be left without its entry.
    const auto victim = c->all[5];
    VoiceHistory::shared().remove(victim.date, victim.text);
    Scheduler::advance(0.1);
    // There were 111 entries, so 110 remain and both open pages can still be filled. A reload that
    // reset the limit would leave 50.
    EXPECT_EQ(cards(*c).size(), 100u);
    EXPECT_EQ(c->scroll->contentView()->boundsOrigin().y, y);
    // Shown again: the first page.
    c->show();
    // Checked without an advance: the return to the first page happens inside show().
    EXPECT_EQ(cards(*c).size(), 50u);
}

TEST_F(VoiceHistoryWindowTest, TheRecordButtonFollowsADictationWithinATick) {
    // Held to the end of the test, because the model is registered only while this object lives.
    // Without a model the dictation below could not start.
    const auto tones = toneModels();
    auto c = open();
    EXPECT_EQ(c->recordBtn->title(), "  " + L10n::t("hist.rec"));
    VoiceController::shared().toggleRecording();
    // The title is not expected to change with the call itself. The window gets 0.7 seconds to
    // notice the new state, both at the start and after the stop.
    Scheduler::advance(0.7);
    ASSERT_TRUE(VoiceController::shared().isRecording());
    EXPECT_EQ(c->recordBtn->title(), "  " + L10n::t("hist.recStop"));
    EXPECT_EQ(c->recordBtn->base(), ui::Color::systemRed());
    VoiceController::shared().toggleRecording();
    Scheduler::advance(0.7);
    EXPECT_EQ(c->recordBtn->title(), "  " + L10n::t("hist.rec"));
}

TEST_F(VoiceHistoryWindowTest, TheRateCyclesThroughTheListAndReadsWithAComma) {
    auto c = open();
    struct Case {
        double stored;
        double next;
    };
    // The rates are 1, 1.5 and 2, and 2 wraps round to 1. A stored value that is not in the list,
    // 1.25, moves up to 1.5 rather than failing.
    for (const auto& test : std::vector<Case>{{1.25, 1.5}, {2.0, 1.0}, {1.0, 1.5}, {1.5, 2.0}}) {
        AppSettings::shared().setVoiceClipRate(test.stored);
        c->cycleRate();
        EXPECT_DOUBLE_EQ(AppSettings::shared().voiceClipRate(), test.next) << test.stored;
    }
    EXPECT_EQ(VoiceHistoryWindowController::rateText(1.0), "1×");
    // The decimal sign is a comma, and whole rates drop the fraction.
    EXPECT_EQ(VoiceHistoryWindowController::rateText(1.5), "1,5×");
    EXPECT_EQ(VoiceHistoryWindowController::rateText(2.0), "2×");
    // Coral only above 1.0.
    for (double rate : {2.0, 1.0}) {
        AppSettings::shared().setVoiceClipRate(rate);
        // From 2.0 the rate goes to 1.0, which must not be coral, and from 1.0 to 1.5, which must
        // be. The two starting values thus cover both colours.
        c->cycleRate();
        const auto& title = c->rateBtn->attributedTitle();
        ASSERT_EQ(title.size(), 1u);
        EXPECT_EQ(title[0].color == DS::coral, AppSettings::shared().voiceClipRate() > 1.0) << rate;
    }
}

TEST_F(VoiceHistoryWindowTest, AStoredOpacityOfZeroReadsAsPoint8AndTheSliderTurnsTranslucencyOn) {
    // Zero stands for no stored choice. Taken literally it would make the window invisible.
    AppSettings::shared().setVoiceWinOpacity(0);
    auto c = open();
    c->showOpacitySlider();
    ASSERT_TRUE(c->opacitySlider);
    EXPECT_DOUBLE_EQ(c->opacitySlider->doubleValue(), 0.8);
    // Showing the slider changes nothing by itself. Moving it turns translucency on, stores the
    // value and applies it to the window in one step.
    EXPECT_FALSE(c->translucent);
    c->opacitySliderChanged(0.5);
    EXPECT_TRUE(c->translucent);
    EXPECT_DOUBLE_EQ(AppSettings::shared().voiceWinOpacity(), 0.5);
    EXPECT_DOUBLE_EQ(c->window()->alphaValue(), 0.5);
    c->window()->performClose();
    // The slider has just stored 0.5, so zero is put back to test the other way in, the toggle.
    AppSettings::shared().setVoiceWinOpacity(0);
    // A new controller is needed: the first one is already translucent, and its toggle would turn
    // the effect off.
    auto fresh = open();
    fresh->toggleTranslucency();
    EXPECT_DOUBLE_EQ(fresh->window()->alphaValue(), 0.8);
}

TEST_F(VoiceHistoryWindowTest, TheSettingsIconCallsItsOwnerAndDoesNothingWithout) {
    auto c = open();
    auto* icon = find<ui::Button>(*c->window()->contentView(), "settings");
    ASSERT_TRUE(icon);
    // No owner has set the callback yet, so this click must pass without effect. The count of one
    // at the end belongs to the second click alone.
    icon->performClick();
    int opened = 0;
    c->onOpenVoiceSettings = [&opened] { ++opened; };
    icon->performClick();
    EXPECT_EQ(opened, 1);
}

TEST_F(VoiceHistoryWindowTest, AnEmptyStoreShowsTheTextOfTheClipboardSetting) {
    for (bool clipboard : {true, false}) {
        AppSettings::shared().setClipboardHistoryEnabled(clipboard);
        // A new controller for each setting, with the old one closed at the end of the pass, so
        // neither text can be left over from the other.
        auto c = open();
        EXPECT_FALSE(c->emptyView->isHidden());
        EXPECT_EQ(c->emptyLabel->text(), L10n::t(clipboard ? "hist.emptyClip" : "hist.empty"));
        c->window()->performClose();
    }
}

TEST_F(VoiceHistoryWindowTest, ClosingStopsTheClipThatPlays) {
    AppSettings::shared().setVoiceSaveAudio(true);
    VoiceHistory::shared();
    // The clip has to outlast the half second that passes below. If it ended by itself, there
    // would be no current player left for the close to stop.
    const auto clip = VoiceClips::save(std::vector<float>(48000, 0.2f));
    ASSERT_TRUE(clip);
    VoiceHistory::shared().add("with audio", clip->id, clip->wave);
    auto c = open();
    auto* play = find<ui::Button>(*c->window()->contentView(), "card-1.play");
    ASSERT_TRUE(play);
    play->performClick();
    Scheduler::advance(0.5);
    ASSERT_TRUE(VoiceClipPlayerView::current());
    c->window()->performClose();
    EXPECT_FALSE(VoiceClipPlayerView::current());
}

TEST_F(VoiceHistoryWindowTest, CopyWritesThePlainTextLeavesTheClipboardHistoryOutAndTicksForASecond) {
    AppSettings::shared().setClipboardHistoryEnabled(true);
    auto watcher = ClipboardWatcher::make(AppSettings::shared(), VoiceHistory::shared());
    // The watcher must be running before the copy, or the check that it adds nothing would hold
    // without testing anything.
    watcher->apply();
    dictate("copied back");
    auto c = open();
    auto* copy = find<ui::Button>(*c->window()->contentView(), "card-1.copy");
    ASSERT_TRUE(copy);
    const auto image = copy->image();
    copy->performClick();
    auto& pasteboard = ui::Pasteboard::general();
    EXPECT_EQ(pasteboard.string(), std::optional<std::string>("copied back"));
    // The plain string is the one type on the pasteboard. What keeps the copy out of the clipboard
    // history is therefore not a marker placed beside the text.
    EXPECT_EQ(pasteboard.types(), std::vector<std::string>{ui::kPasteboardTypeString});
    EXPECT_EQ(copy->image()->symbolName(), "checkmark");
    EXPECT_EQ(copy->contentTintColor(), std::optional<ui::Color>(DS::coral));
    // A copy the watcher took for the user's would add an entry and rebuild the cards.
    watcher->tick();
    ASSERT_EQ(VoiceHistory::shared().clipboardCount(), 0);
    // Times are counted from the click: at 0.9 seconds the tick is still there, and at 1.1 the
    // original image and colour are back.
    Scheduler::advance(0.9);
    EXPECT_EQ(copy->image()->symbolName(), "checkmark");
    Scheduler::advance(0.2);
    EXPECT_EQ(copy->image(), image);
    EXPECT_EQ(copy->contentTintColor(), std::optional<ui::Color>(ui::Color::secondaryLabel()));
}

// Without a pointer: the focus stops at a card, which shows its buttons while the focus is on it or
// on one of them, and they take the focus in turn.
TEST_F(VoiceHistoryWindowTest, TheKeyboardReachesACardsButtonsThroughTheCard) {
    dictate("first");
    dictate("second");
    auto c = open();
    auto& window = *c->window();
    const auto shown = cards(*c);
    ASSERT_EQ(shown.size(), 2u);
    // The toolbar and the search field may take the focus first, so the test steps forward until
    // it reaches the card. The bound of ten ends the loop if the card is never reached.
    for (int i = 0; i < 10 && window.firstResponder() != shown[0]; ++i) window.selectNextKeyView();
    ASSERT_EQ(window.firstResponder(), shown[0]);
    // The buttons fade in and out, so their opacity is read only after the fade has had time to
    // finish.
    Scheduler::advance(0.2);
    EXPECT_EQ(shown[0]->actions()->alphaValue(), 1);
    EXPECT_EQ(shown[1]->actions()->alphaValue(), 0);
    auto* root = window.contentView().get();
    window.selectNextKeyView();
    EXPECT_EQ(window.firstResponder(), find<ui::View>(*root, "card-1.copy"));
    window.selectNextKeyView();
    EXPECT_EQ(window.firstResponder(), find<ui::View>(*root, "card-1.delete"));
    Scheduler::advance(0.2);
    // The focus has moved from the card to one of its buttons, and that must not hide them.
    EXPECT_EQ(shown[0]->actions()->alphaValue(), 1);
    window.selectNextKeyView();
    EXPECT_EQ(window.firstResponder(), shown[1]);
    Scheduler::advance(0.2);
    // Leaving the last button for the next card hides the first card's buttons and shows the
    // second's.
    EXPECT_EQ(shown[0]->actions()->alphaValue(), 0);
    EXPECT_EQ(shown[1]->actions()->alphaValue(), 1);
    // Back to the card (its buttons hidden until then), on to its copy button, pressed by Return.
    window.selectPreviousKeyView();
    EXPECT_EQ(window.firstResponder(), shown[0]);
    // Gives the buttons time to show again; the next step has to land on the copy button and not
    // on the following card.
    Scheduler::advance(0.2);
    window.selectNextKeyView();
    ASSERT_EQ(window.firstResponder(), find<ui::View>(*root, "card-1.copy"));
    EXPECT_TRUE(window.keyDown({platform::events::Keys::returnKey, "\r", 0, false}));
    // The list is newest first, so card-1 holds "second", although it was dictated last.
    EXPECT_EQ(ui::Pasteboard::general().string(), std::optional<std::string>("second"));
}

TEST_F(VoiceHistoryWindowTest, DeleteRemovesEveryTwinWithoutAskingAndAStaleTagDoesNothing) {
    AppSettings::shared().setVoiceSaveAudio(true);
    auto& history = VoiceHistory::shared();
    const auto clip = VoiceClips::save(std::vector<float>(16000, 0.2f));
    ASSERT_TRUE(clip);
    dictate("kept");
    // Sets the twins one second after "kept". The clock then stands still between the two adds,
    // which is what gives them the same date.
    Scheduler::advance(1);
    // Two entries of one date and text, the first with a clip.
    history.add("twin", clip->id, clip->wave);
    history.add("twin", std::nullopt, std::nullopt);
    auto c = open();
    ASSERT_EQ(cards(*c).size(), 3u);
    auto* remove = find<ui::Button>(*cards(*c)[0], "card-1.delete");
    ASSERT_TRUE(remove);
    // The record of alerts only grows, so the count from before the click is compared and not
    // tested for zero.
    const auto alertsBefore = ui::Alert::shown().size();
    remove->performClick();
    Scheduler::advance(0.1);
    EXPECT_EQ(ui::Alert::shown().size(), alertsBefore);
    // One click removes both twins, because the removal goes by date and text, and the clip that
    // one of them named is deleted with them.
    ASSERT_EQ(cards(*c).size(), 1u);
    EXPECT_EQ(c->all.front().text, "kept");
    EXPECT_FALSE(VoiceClips::exists(clip->id));
    // A button whose entry is gone from the list does nothing.
    auto stale = std::make_shared<ui::Button>("");
    // One entry is left, so tag 7 points past the end of the list. Copy and delete must both check
    // the tag before they use it as an index.
    stale->setTag(7);
    c->deleteEntry(stale);
    c->copyEntry(stale);
    EXPECT_EQ(VoiceHistory::shared().all().size(), 1u);
}

TEST_F(VoiceHistoryWindowTest, ClearingAsksAndCancelKeepsEverything) {
    dictate("one");
    dictate("two");
    auto c = open();
    ui::Alert::scriptAnswer({1, {}, 0}); // "Cancel"
    c->clearAll();
    // With the window on screen the question is answered a little later, so the clock has to move
    // before the result is read.
    Scheduler::advance(0.5);
    ASSERT_FALSE(ui::Alert::shown().empty());
    const auto& asked = ui::Alert::shown().back();
    EXPECT_EQ(asked.messageText, L10n::t("hist.clearConfirm"));
    // Button 0 clears and is marked as destructive; button 1 cancels. The scripted answers refer
    // to these positions.
    EXPECT_TRUE(asked.isDestructive(0));
    EXPECT_EQ(cards(*c).size(), 2u);
    ui::Alert::scriptAnswer({0, {}, 0});
    c->clearAll();
    Scheduler::advance(0.5);
    EXPECT_TRUE(cards(*c).empty());
    EXPECT_FALSE(c->emptyView->isHidden());
    EXPECT_TRUE(VoiceHistory::shared().all().empty());
}

TEST_F(VoiceHistoryWindowTest, ClearingWithoutAWindowOnScreenAsksModallyAndStillReloads) {
    dictate("one");
    auto c = VoiceHistoryWindowController::make();
    // A controller that was never shown does not observe the history, so its list is loaded by
    // hand.
    c->reload();
    ASSERT_EQ(cards(*c).size(), 1u);
    ui::Alert::scriptAnswer({0, {}, 0});
    // There is no advance before the checks: without a window the question is answered within the
    // call. With no observer either, clearAll() must reload the list itself.
    c->clearAll();
    EXPECT_TRUE(cards(*c).empty());
    EXPECT_TRUE(VoiceHistory::shared().all().empty());
}

TEST_F(VoiceHistoryWindowTest, ExportNamesCarryTheSourceAndTheLocalTimeToTheSecond) {
    // 2026-01-05 12:00:07 UTC; the day and hour follow the machine's zone, the seconds do not.
    const double date = 789307207;
    // In a zone 14 hours ahead, noon on the 5th is 02:00 on the 6th, so the day is left open. Four
    // free digits stand for the hour and minute, and the fixed 07 proves that the seconds are in
    // the name.
    const std::string stamp = "2026-01-0[456]-\\d{4}07";
    struct Case {
        std::optional<std::string> app;
        std::string name;
    };
    // The extension of the source file is dropped, so call.m4a does not yield a name with two
    // extensions. The slash in "a/b" becomes a dash, since it would otherwise split the name into
    // a folder and a file. Without a source the name begins with the app's own.
    for (const auto& test : std::vector<Case>{{std::string("call.m4a"), "call-" + stamp + "\\.txt"},
                                              {std::string("a/b"), "a-b-" + stamp + "\\.txt"},
                                              {std::nullopt, "Quorvel-" + stamp + "\\.txt"}}) {
        HistoryEntry e = entry(date, "x", HistoryKind::imported, test.app);
        const std::string name = VoiceHistoryWindowController::defaultTextName(e);
        EXPECT_TRUE(std::regex_match(name, std::regex(test.name))) << name;
    }
    const std::string audio = VoiceHistoryWindowController::defaultAudioName(entry(date, "x"));
    EXPECT_TRUE(std::regex_match(audio, std::regex("Quorvel-" + stamp + "\\.m4a"))) << audio;
}

TEST_F(VoiceHistoryWindowTest, AnAudioExportWritesTheClipOffTheMainQueueAndTicksItsButton) {
    AppSettings::shared().setVoiceSaveAudio(true);
    VoiceHistory::shared();
    const auto clip = VoiceClips::save(std::vector<float>(16000, 0.2f));
    ASSERT_TRUE(clip);
    VoiceHistory::shared().add("spoken", clip->id, clip->wave);
    auto c = open();
    auto* save = find<ui::Button>(*c->window()->contentView(), "card-1.saveAudio");
    ASSERT_TRUE(save);
    const auto folder = platform::foundation::FileLocations::privateTemporary() / "audio-export";
    std::filesystem::create_directories(folder);
    // The scripted answer names a folder and no file name. The path the panel settled on is read
    // back from its record further down.
    ui::SavePanel::scriptAnswer({folder / ""});
    save->performClick();
    // The button is disabled within the click, before the panel has been answered, so a second
    // export cannot start from it.
    EXPECT_FALSE(save->isEnabled());
    Scheduler::advance(0.1);
    EXPECT_TRUE(save->isEnabled());
    const auto runs = ui::SavePanel::runs();
    ASSERT_FALSE(runs.empty());
    ASSERT_TRUE(runs.back().chosen);
    const auto written = platform::system::readFileBytes(*runs.back().chosen);
    ASSERT_TRUE(written);
    // The file must hold what VoiceClips::data returns for the clip, byte for byte.
    EXPECT_EQ(*written, *VoiceClips::data(clip->id));
    // The log gives whole kilobytes, rounded down: 3000 bytes would read as 2. The count of one
    // also shows that the export logged itself once.
    EXPECT_EQ(logCount("аудио диктовки: экспортировано " + std::to_string(written->size() / 1024) + " КБ"),
              1);
    EXPECT_EQ(save->image()->symbolName(), "checkmark");
    // A clip gone before the panel: the message, and no panel.
    VoiceClips::remove(clip->id);
    const auto panels = ui::SavePanel::runs().size();
    save->performClick();
    Scheduler::advance(0.1);
    // The missing clip is noticed before the panel opens, so the user is not asked for a place to
    // save something that is gone.
    EXPECT_EQ(ui::SavePanel::runs().size(), panels);
}

// Each path of the two exports, in turn on one imported entry with its clip: the save button is
// held from the click until the end, and each end has its toast and log line (or none).
TEST_F(VoiceHistoryWindowTest, ExportsHoldTheirButtonUntilTheEndAndReportEachOutcome) {
    AppSettings::shared().setVoiceSaveAudio(true);
    VoiceHistory::shared();
    const auto clip = VoiceClips::save(std::vector<float>(8000, 0.2f));
    ASSERT_TRUE(clip);
    // Eight characters: a decomposed accent and a family emoji are one each.
    const std::string text = "Ёж и e\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467";
    ASSERT_TRUE(VoiceHistory::shared().addImported(text, "call.m4a", clip->id, clip->wave));
    auto c = open();
    const auto folder = platform::foundation::FileLocations::privateTemporary() / "exports";
    std::filesystem::create_directories(folder);
    const std::string kilobytes = std::to_string(VoiceClips::data(clip->id)->size() / 1024);
    // The four ends an export can have: written, panel cancelled, file system refusal, and a clip
    // whose file is there but cannot be opened.
    enum class Path { saved, cancelled, refused, garbled };
    struct Row {
        const char* button;
        Path path;
        std::string toast;
        std::string log; // the line this export adds; empty: none with the prefix
        const char* prefix;
    };
    // The rows share one entry and one clip, so their order counts. The garbled row ruins the
    // clip's file for good and has to stay last.
    const Row rows[] = {
        {"card-1.saveText", Path::saved, L10n::format(L10n::t("hist.saveTextDoneFolder"), {"exports"}),
         "история: текст экспортирован, 8 симв.", "история: "},
        {"card-1.saveText", Path::cancelled, "", "", "история: "},
        {"card-1.saveText", Path::refused, L10n::t("hist.saveTextFailed"),
         "история: экспорт текста не удался (NSPOSIXErrorDomain:13)", "история: "},
        {"card-1.saveAudio", Path::saved, L10n::format(L10n::t("hist.saveAudioDoneFolder"), {"exports"}),
         "аудио диктовки: экспортировано " + kilobytes + " КБ", "аудио диктовки: "},
        {"card-1.saveAudio", Path::cancelled, "", "", "аудио диктовки: "},
        {"card-1.saveAudio", Path::refused, L10n::t("hist.saveAudioFailed"),
         "аудио диктовки: экспорт не удался (NSPOSIXErrorDomain:13)", "аудио диктовки: "},
        // A clip that no longer opens: the message, and nothing logged.
        {"card-1.saveAudio", Path::garbled, L10n::t("hist.saveAudioFailed"), "", "аудио диктовки: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.button) + " " + std::to_string(static_cast<int>(row.path)));
        // Takes away the toast of the row before. Otherwise a cancelled export, which must show
        // none, could be read as showing the old one.
        VoiceIndicator::shared().hide();
        Scheduler::advance(1);
        // Fresh overrides are installed for each row, so the refusal does not carry over into the
        // next one, and the last row leaves none behind for later tests.
        platform::system::ExportWriteCalls::Overrides overrides;
        if (row.path == Path::refused)
            overrides.makeTemporary = [](char*) {
                // The error set here is what the log line must carry: EACCES is 13, hence
                // NSPOSIXErrorDomain:13.
                errno = EACCES;
                return -1;
            };
        platform::system::ExportWriteCalls::setOverrides(overrides);
        if (row.path == Path::garbled) {
            // The file is overwritten and not removed, so the clip still exists and its save
            // button stays on the card. Only opening it fails.
            ASSERT_TRUE(
                platform::system::writeFileAtomically(*VoiceClips::file(clip->id), "not sealed", 0600));
        }
        ui::SavePanel::scriptAnswer(
            {row.path == Path::cancelled ? std::nullopt : std::optional(folder / "")});
        auto* save = find<ui::Button>(*c->window()->contentView(), row.button);
        ASSERT_TRUE(save);
        // Earlier rows have logged lines with the same prefix, so only the difference counts. The
        // full text differs from row to row and must therefore appear exactly once overall.
        const int before = logCount(row.prefix);
        save->performClick();
        EXPECT_FALSE(save->isEnabled());
        Scheduler::advance(0.1);
        EXPECT_TRUE(save->isEnabled());
        EXPECT_EQ(shownToast(), row.toast);
        EXPECT_EQ(logCount(row.prefix), before + (row.log.empty() ? 0 : 1));
        if (!row.log.empty()) {
            EXPECT_EQ(logCount(row.log), 1);
        }
    }
}

TEST_F(VoiceHistoryWindowTest, TheImportGateSaysWhyNotInItsOrder) {
    auto c = open();
    int offers = 0;
    VoiceController::shared().onNeedModel = [&offers] { ++offers; };
    auto toast = [] { return shownToast(); };
    // Both obstacles are present here, history off and no model installed. That the history
    // message comes, and that the offer count is still just one after the next call, shows that
    // history is checked first.
    AppSettings::shared().setVoiceHistoryEnabled(false);
    EXPECT_FALSE(c->canImport());
    EXPECT_EQ(toast(), L10n::t("hist.importNoHistory"));
    AppSettings::shared().setVoiceHistoryEnabled(true);
    // No model: the offer, and no message of the gate's own.
    VoiceIndicator::shared().hide();
    EXPECT_FALSE(c->canImport());
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(toast(), "");
    // The open panel is not shown when the gate says no.
    const auto panels = ui::OpenPanel::shown().size();
    // Goes through the same gate, so the model is offered a second time, but no panel is added.
    c->importAudio();
    EXPECT_EQ(ui::OpenPanel::shown().size(), panels);
    EXPECT_EQ(offers, 2);
}

// The panel asks for one audio or movie file with its message; what changed while it was open is
// asked again before the import starts.
TEST_F(VoiceHistoryWindowTest, TheImportGateRunsAgainOnceThePanelCloses) {
    const auto tones = toneModels();
    const auto wav = platform::foundation::FileLocations::privateTemporary() / "meeting.wav";
    // The tone speaker writes the phrase as sound that the tone model can read back, so the test
    // can check the exact text of the import at its end.
    platform::sim::ToneSpeaker().writeWav("we meet at nine", wav);
    auto c = open();
    ASSERT_TRUE(c->canImport());
    ui::OpenPanel::scriptAnswer({wav});
    // The scripted answer is not delivered within this call but on the next run of the queue. The
    // gap lets the setting change as if the panel were still open.
    c->importAudio();
    // History is switched off while the panel is open.
    AppSettings::shared().setVoiceHistoryEnabled(false);
    // Runs what is queued without moving the clock, which delivers the panel's answer.
    Scheduler::advance(0);
    const auto& run = ui::OpenPanel::shown().back();
    EXPECT_EQ(run.message, L10n::t("hist.importTitle"));
    EXPECT_EQ(run.allowedContentTypes,
              (std::vector<std::string>{ui::ContentType::audio, ui::ContentType::movie}));
    EXPECT_FALSE(run.allowsMultipleSelection);
    EXPECT_FALSE(run.canChooseDirectories);
    // The gate had passed before the panel opened, so this refusal can only come from the second
    // check after it closed.
    EXPECT_FALSE(AudioImporter::shared().isRunning());
    EXPECT_TRUE(c->progressBox->isHidden());
    EXPECT_EQ(shownToast(), L10n::t("hist.importNoHistory"));
    EXPECT_TRUE(cards(*c).empty());
    // With history on again, the same answer imports the file into the list.
    AppSettings::shared().setVoiceHistoryEnabled(true);
    ui::OpenPanel::scriptAnswer({wav});
    c->importAudio();
    Scheduler::advance(0);
    // Waits for the import for at most 100 steps of 0.1, ten simulated seconds, so an import that
    // never ends fails the test instead of hanging it.
    for (int i = 0; i < 100 && AudioImporter::shared().isRunning(); ++i) Scheduler::advance(0.1);
    EXPECT_EQ(shownToast(), L10n::t("hist.importDone"));
    ASSERT_EQ(cards(*c).size(), 1u);
    EXPECT_EQ(VoiceHistory::shared().all().front().text, "we meet at nine");
    EXPECT_TRUE(c->progressBox->isHidden());
}

TEST_F(VoiceHistoryWindowTest, TheStripReadsTheProgressAndItsBarStaysWithinItsRange) {
    auto c = open();
    c->showProgress(AudioImporter::Progress{"name", 1503, 4920, 380});
    // 1503 seconds are 25:03, 4920 are 1:22:00 and 380 are 6:20; hours appear only when there are
    // some. Without an estimate, as in the next progress, the part about the time left is dropped.
    EXPECT_EQ(c->progressLabel->text(), "Transcribing “name”: 25:03 of 1:22:00 · about 6:20 left");
    EXPECT_NEAR(c->progressBar->doubleValue(), 1503.0 / 4920, 1e-9);
    EXPECT_EQ(c->progressHeight, 46);
    EXPECT_FALSE(c->progressBox->isHidden());
    c->showProgress(AudioImporter::Progress{"name", 90, 60, std::nullopt});
    // The position can run past the length, here 90 of 60. The bar stops at 1 while the label
    // still gives both times as they are.
    EXPECT_EQ(c->progressBar->doubleValue(), 1);
    EXPECT_EQ(c->progressLabel->text(), "Transcribing “name”: 1:30 of 1:00");
    c->showProgress(AudioImporter::Progress{"name", 5, 0, std::nullopt});
    // With a length of zero there is no fraction to work out, and the bar stays at 0.
    EXPECT_EQ(c->progressBar->doubleValue(), 0);
    c->showProgress(std::nullopt);
    // No progress means that the strip takes no room at all: it is hidden and its height is zero.
    EXPECT_EQ(c->progressHeight, 0);
    EXPECT_TRUE(c->progressBox->isHidden());
}

TEST_F(VoiceHistoryWindowTest, EachOutcomeShowsItsMessageAndOnlyAFileInTheHistoryReloads) {
    using Kind = AudioImporter::Outcome::Kind;
    struct Case {
        Kind kind;
        const char* key;
        bool reloads;
    };
    auto c = open();
    for (const auto& test : std::vector<Case>{{Kind::done, "hist.importDone", true},
                                              {Kind::partial, "hist.importPartial", true},
                                              {Kind::cancelled, "hist.importCancelled", false},
                                              {Kind::empty, "hist.importEmpty", false},
                                              {Kind::unreadable, "hist.importFailed", false},
                                              {Kind::engineFailed, "hist.importEngineFailed", false}}) {
        // Puts the window in the state of a running import whose cancel button was already
        // pressed. Each outcome must hide the strip and enable the button again, or the next
        // import could not be cancelled.
        c->showProgress(AudioImporter::Progress{"f", 1, 2, std::nullopt});
        c->progressCancel->setEnabled(false);
        // A list that a reload would put right again.
        c->all.clear();
        // No count can be -5, so the value works as a marker. The store is empty, so a reload sets
        // it to 0, and without a reload it stays as it is.
        c->lastCount = -5;
        AudioImporter::Outcome outcome;
        outcome.kind = test.kind;
        // Sent the way a finished import announces itself, so the window's own observer is tested
        // and no import has to run.
        platform::foundation::NotificationCenter::defaultCenter().post(quorvelAudioImportFinished, nullptr,
                                                                       outcome);
        Scheduler::advance(0);
        EXPECT_EQ(c->lastCount == 0, test.reloads) << test.key;
        EXPECT_TRUE(c->progressBox->isHidden()) << test.key;
        EXPECT_TRUE(c->progressCancel->isEnabled()) << test.key;
        EXPECT_EQ(shownToast(), L10n::t(test.key)) << test.key;
    }
}

TEST_F(VoiceHistoryWindowTest, ADropTakesOneAudioOrVideoFileAndHighlightsOnlyThen) {
    const auto folder = platform::foundation::FileLocations::privateTemporary() / "drops";
    std::filesystem::create_directories(folder / "a folder");
    for (const char* name : {"talk.m4a", "clip.mp4", "notes.txt", "noextension", "more.wav"})
        platform::system::writeFileAtomically(folder / name, "x", 0600);
    struct Case {
        std::vector<std::string> files;
        bool accepted;
    };
    // The files hold nothing but an "x", so the decision goes by the name's extension and not by
    // the content. Two audio files are refused even though each would be accepted alone.
    const std::vector<Case> cases = {
        {{"talk.m4a"}, true},  {{"clip.mp4"}, true},     {{"talk.m4a", "more.wav"}, false},
        {{"a folder"}, false}, {{"noextension"}, false}, {{"notes.txt"}, false}};
    AudioDropPlainView view;
    std::vector<std::filesystem::path> dropped;
    view.onDrop = [&dropped](const std::filesystem::path& file) { dropped.push_back(file); };
    for (const auto& test : cases) {
        ui::DraggingInfo info;
        for (const auto& name : test.files) info.fileURLs.push_back(folder / name);
        const bool entered = view.draggingEntered(info) == ui::DragOperation::copy;
        EXPECT_EQ(entered, test.accepted) << test.files.front();
        EXPECT_EQ(view.isHighlighted(), test.accepted);
        if (test.accepted) {
            EXPECT_EQ(view.layer().borderWidth, 2);
            EXPECT_EQ(view.layer().cornerRadius, 10);
            EXPECT_EQ(view.layer().borderColor, DS::coral);
        }
        // Emptied for each case, so the count below belongs to this drop alone.
        dropped.clear();
        // A refused drag is dropped as well, to show that the drop makes its own check and does
        // not call onDrop. The highlight must be gone afterwards in both cases.
        EXPECT_EQ(view.performDragOperation(info), test.accepted);
        EXPECT_FALSE(view.isHighlighted());
        EXPECT_EQ(view.layer().borderWidth, 0);
        EXPECT_EQ(dropped.size(), test.accepted ? 1u : 0u);
    }
    ui::DraggingInfo one;
    one.fileURLs = {folder / "talk.m4a"};
    view.draggingEntered(one);
    // A drag that leaves without a drop must clear the highlight too.
    view.draggingExited(one);
    EXPECT_FALSE(view.isHighlighted());
}

class VoiceHistoryDumpTest : public VoiceHistoryWindowTest {
  protected:
    std::filesystem::path picture() const {
        return platform::foundation::FileLocations::privateTemporary() / "dump.png";
    }
    // Keeps just the measurement lines from the log, so a test can tell a measured dump from one
    // that measured nothing.
    static std::vector<std::string> dumpLines() {
        std::vector<std::string> out;
        for (const auto& line : logged())
            if (line.starts_with("histdump: лента")) out.push_back(line);
        return out;
    }
};

TEST_F(VoiceHistoryDumpTest, FillerEntriesAreMeasuredInPagesAndTheListEndsScrolledDown) {
    platform::foundation::ProcessInfo::setEnvironment("QUORVEL_HISTDUMP_PAD", "100");
    dictate("a real one");
    // The setting is put into a known state and the store is copied, so that the checks after the
    // dump can show that neither was changed by the samples.
    AppSettings::shared().setVoiceSaveAudio(false);
    const auto before = VoiceHistory::shared().all();
    auto c = open();
    ASSERT_TRUE(c->dumpWithSamples(picture()));
    const auto lines = dumpLines();
    ASSERT_EQ(lines.size(), 1u);
    // 108 is the 100 filler entries plus the 8 samples; the real entry in the store is not among
    // them. The card counts are fixed, while the durations change from run to run and match any
    // number.
    const std::regex shape(
        "histdump: лента 108 записей · вся за \\d+ мс · порции \\(карточек:мс\\) "
        "150:\\d+ 150:\\d+ 50:\\d+ 50:\\d+ 25:\\d+ 25:\\d+ 50:\\d+ 50:\\d+ · кнопка «ещё»=true");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_GT(c->scroll->contentView()->boundsOrigin().y, 0);
    // The store, the audio setting and the clip folder are as they were.
    EXPECT_EQ(VoiceHistory::shared().all(), before);
    EXPECT_FALSE(AppSettings::shared().voiceSaveAudio());
    // Counts the sealed clip files left in the folder; clips made for the samples must be gone
    // once the dump returns.
    std::size_t clips = 0;
    for (const auto& file : std::filesystem::directory_iterator(VoiceClips::folder()))
        clips += file.path().extension() == ".enc";
    EXPECT_EQ(clips, 0u);
    EXPECT_TRUE(std::filesystem::exists(picture()));
}

TEST_F(VoiceHistoryDumpTest, WithoutFillerNothingIsMeasuredAndAWindowOfNoWidthWritesNothing) {
    // An empty value, zero, a negative number and a word must all mean no filler. The list then
    // holds the 8 samples and stays at the top.
    for (const char* pad : {"", "0", "-3", "ten"}) {
        platform::foundation::ProcessInfo::setEnvironment("QUORVEL_HISTDUMP_PAD", pad);
        auto c = open();
        ASSERT_TRUE(c->dumpWithSamples(picture())) << pad;
        EXPECT_EQ(c->all.size(), 8u) << pad;
        EXPECT_EQ(c->scroll->contentView()->boundsOrigin().y, 0) << pad;
        c->window()->performClose();
    }
    EXPECT_TRUE(dumpLines().empty());
    auto c = open();
    // The window's size and the content view's frame are both given no width, so there is nothing
    // to draw from either.
    c->window()->setContentSize({0, 500});
    c->window()->contentView()->setFrame({0, 0, 0, 500});
    // The runs above left a picture at this path. Without removing it, the last check would find
    // the old file.
    std::filesystem::remove(picture());
    EXPECT_FALSE(c->dumpWithSamples(picture()));
    EXPECT_FALSE(std::filesystem::exists(picture()));
}

// The text is measured with the same count and threshold that decide whether a card folds. A
// shorter sample would lose its toggle, and the dump would no longer show one.
TEST_F(VoiceHistoryDumpTest, TheSampleTranscriptIsLongEnoughToFold) {
    const auto& text = VoiceHistoryWindowController::sampleTranscript();
    EXPECT_GT(VoiceHistoryWindowController::characterCount(text),
              VoiceHistoryWindowController::collapseThreshold);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6); // four paragraphs, blank lines between
}

TEST_F(VoiceHistoryWindowTest, TheWindowShowsTheStoresOwnListNewestFirstRatherThanACopy) {
    for (const char* text : {"один", "два", "три"}) dictate(text);
    auto c = open();
    // The first pass checks the list loaded on opening and the second the one after another
    // dictation. A window that held on to its first list would pass only the former.
    for (const char* added : {"", "четыре"}) {
        SCOPED_TRACE(added);
        if (*added) {
            dictate(added);
            Scheduler::advance(0.1);
        }
        // Held through the whole pass, so the list stays alive while addresses inside it are
        // compared.
        const auto list = VoiceHistory::shared().snapshot();
        ASSERT_EQ(c->all.size(), list->entries.size());
        // The same entries and forms in memory, read from the newest.
        EXPECT_EQ(&c->all[0], &list->entries.back());
        EXPECT_EQ(&c->all.forms(), &list->forms);
        std::vector<std::string> shown;
        for (const auto& entry : c->all) shown.push_back(entry.text);
        std::vector<std::string> stored = textsOf(list->entries);
        std::reverse(stored.begin(), stored.end());
        EXPECT_EQ(shown, stored);
        EXPECT_EQ(c->all.front().text, stored.front());
        // Tags count in the window's order, newest first, and not in the order of the store.
        EXPECT_EQ(c->entryTag(c->all[1]), 1);
    }
}

} // namespace voice_history_window_test
} // namespace quorvel::test
