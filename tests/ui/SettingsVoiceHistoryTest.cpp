// The voice page's history card and the history controls of other pages: the rows, the retention
// menu and its shrink question, the password switch, the audio and clear confirmations (with the
// history password), clipboard history off, and the windows kept once made.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/ClipboardWatcher.hpp"
#include "history/HistoryGate.hpp"
#include "history/HistoryPolicy.hpp"
#include "history/VoiceClips.hpp"
#include "history/VoiceHistory.hpp"
#include "history/VoiceHistoryFixture.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/PopUpButton.hpp"
#include "platform/ui/Switch.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "tests/ui/SettingsPageFixture.hpp"
#include "ui/UiServices.hpp"
#include "ui/settings/DetailVC.hpp"

namespace quorvel::test {
namespace {

namespace ui = platform::ui;
namespace Scheduler = platform::dispatch::Scheduler;

// The password holds multi-byte UTF-8 letters as well as ASCII, so each test that locks the
// history also takes such text through the gate, and the dialog tests take it through the password
// field.
constexpr const char* historyPassword = "ёлка-42";
// Button indexes of the keep-or-delete questions, where the keeping button comes first. In the
// password dialog the same numbers mean the reverse: 0 confirms and 1 cancels, so the tables below
// write plain numbers for it.
constexpr int keepAnswer = 0;
constexpr int deleteAnswer = 1;

// Works on a page column whose history card is built directly and hung in the column's view,
// without opening the voice page. Tests change settings, call rebuild(), act on controls found by
// identifier, and read back settings, history, clips and the alerts shown.
class SettingsVoiceHistoryTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        // The tests name menu items and messages by their English text, such as "1 hour", so the
        // language is pinned before the first card is built.
        settings().setLanguage("en");
        ui::Alert::reset();
        page = DetailVC::make(600, true);
        page->view()->setFrame({0, 0, 648, 900});
        // Needs the page and its view, so it comes last here.
        rebuild();
    }
    // Lets go from the outside in: the window that shows the page's view, the card, then the page,
    // and only after them the base fixture.
    void TearDown() override {
        ui::Alert::reset();
        window.reset();
        cardView.reset();
        page.reset();
        VoiceHistoryFixture::TearDown();
    }

    // The card made afresh from the settings of the moment, inside the page's view.
    void rebuild() {
        // The old card leaves the page's view first, or the cards would pile up there. Lookups
        // start at cardView, so a reference taken from in() before this call belongs to the old
        // card and must not be used after it.
        if (cardView) cardView->removeFromSuperview();
        cardView = page->voiceHistoryCard();
        page->view()->addSubview(cardView);
    }
    // The page in a window on screen, so that its questions come as sheets.
    void showInWindow() {
        // May be called before or after rebuild(), because the card sits inside the page's view
        // and the window takes that whole view. The ASSERT at the end leaves just this helper when
        // it fails; the test itself goes on.
        window = ui::AppWindow::make({100, 100, 648, 900}, 1);
        window->setContentView(page->view());
        window->orderFrontRegardless();
        ASSERT_TRUE(window->isVisible());
    }

    // Walks depth first and takes a view before its children, so the first entry of `out` is the
    // outermost match in page order. The cast also accepts subclasses of T.
    template <class T> static void collect(ui::View& root, std::vector<T*>& out) {
        if (auto* own = dynamic_cast<T*>(&root)) out.push_back(own);
        for (const auto& sub : root.subviews()) collect(*sub, out);
    }
    // The identifier may sit on the control itself or on a row around it: the search begins at the
    // named view and takes the first T there or below. It throws when there is none, which gtest
    // reports as a failure of the test, so callers never handle a null.
    template <class T> T& in(const std::string& id) {
        auto* view = findView(*cardView, id);
        if (!view) throw std::runtime_error("no view " + id);
        std::vector<T*> found;
        collect(*view, found);
        if (found.empty()) throw std::runtime_error("nothing of the kind in " + id);
        return *found.front();
    }
    // Looked up anew at each call, so after rebuild() a test reaches the pop-up of the current
    // card.
    ui::PopUpButton& retention() { return in<ui::PopUpButton>("voice.retention"); }
    ui::Switch& audioSwitch() { return in<ui::Switch>("voice.saveAudio"); }
    // In menu order. A tag is the retention in minutes, and 0 is the tag of "Keep all".
    static std::vector<std::int64_t> tags(const ui::PopUpButton& popUp) {
        std::vector<std::int64_t> out;
        for (const auto& item : popUp.items()) out.push_back(item.tag);
        return out;
    }

    // Queues the answer for a question that has yet to come, so it goes before the action that
    // raises it. `button` is the index of the button pressed, and `fields` are the texts typed
    // into the dialog.
    static void answer(int button, std::vector<std::string> fields = {}) {
        ui::Alert::scriptAnswer({button, std::move(fields), 0});
    }
    // The list grows until Alert::reset(), so index 0 is the first question since the last reset
    // and not the latest one.
    static const std::vector<ui::Alert>& alerts() { return ui::Alert::shown(); }
    static std::vector<std::string> buttonsOf(const char* keep, const char* destroy) {
        return {L10n::t(keep), L10n::t(destroy)};
    }
    static std::vector<std::string> audioLines() { return loggedStarting("аудио диктовки: "); }

    // `count` dictations now, each with a clip of 40 bytes.
    static void dictationsWithClips(int count) {
        auto& history = VoiceHistory::shared();
        for (int i = 0; i < count; ++i) {
            // One digit completes the last group of the id, so it keeps its length for i from 0 to
            // 9; a count above 10 would give longer ids.
            const std::string id = "0A1B2C3D-0000-4000-8000-00000000000" + std::to_string(i);
            // The clip is on disk before the entry that names it is added.
            writeClip(id);
            history.add("dictation " + std::to_string(i), id, Bytes{1, 15, 7});
        }
    }
    // Counts the entries that still name a clip, while clipIds() tells which clips exist. Deleting
    // audio has to change both, so tests check the two together.
    static int entriesWithAudio() {
        int n = 0;
        for (const auto& e : VoiceHistory::shared().all())
            if (e.audio) ++n;
        return n;
    }

    // Tests reset this field, together with cardView, to play a page that closes while a question
    // is open.
    std::shared_ptr<DetailVC> page;
    std::shared_ptr<ui::View> cardView;
    std::shared_ptr<ui::AppWindow> window;
};

TEST_F(SettingsVoiceHistoryTest, TheCardHoldsItsRowsInOrderAndTheShortcutRowOnlyWhileItIsOn) {
    for (const bool pasteOn : {false, true}) {
        SCOPED_TRACE(pasteOn ? "paste last on" : "paste last off");
        // A key code of -1 stands for no shortcut, and the card then shows the switch off and
        // leaves out the assign row. With a key code set, the switch is on and the row follows it.
        settings().setPasteDictationKeyCode(pasteOn ? 9 : -1);
        settings().setPasteDictationModifiers(pasteOn ? 0x60000 : 0);
        rebuild();
        std::vector<std::string> expected{"voice.history", "hist.lock.toggle", "voice.retention",
                                          "voice.saveAudio", "voice.pasteLast"};
        if (pasteOn) expected.push_back("voice.pasteLastAssign");
        expected.insert(expected.end(), {"voice.showHistory", "voice.histClear"});
        std::vector<std::string> ids;
        std::function<void(const ui::View&)> walk = [&](const ui::View& v) {
            // Stops at the first identifier on each path, so a row counts once even if views
            // inside it have identifiers of their own. Views without one are only passed through.
            if (!v.identifier().empty()) {
                ids.push_back(v.identifier());
                return;
            }
            for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(*cardView);
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(in<ui::Switch>("voice.pasteLast").isOn(), pasteOn);
    }
}

// The standing choices are 30, 60, 480, 10080 and 43200 minutes and "Keep all". A stored 90 is
// none of them, so it gets an item of its own between 60 and 480. "Keep all" stays last although
// its tag 0 is the smallest.
TEST_F(SettingsVoiceHistoryTest, TheRetentionMenuTakesAnOddStoredValueInOrderAndDropsItWhenLeft) {
    settings().setVoiceHistoryMinutes(90);
    rebuild();
    EXPECT_EQ(tags(retention()), (std::vector<std::int64_t>{30, 60, 90, 480, 10080, 43200, 0}));
    EXPECT_EQ(retention().itemTitles()[2], "90 min");
    EXPECT_EQ(retention().itemTitles()[6], "Keep all");
    EXPECT_EQ(retention().selectedTag(), 90);

    ASSERT_TRUE(retention().userSelectItem("1 hour"));
    EXPECT_EQ(settings().voiceHistoryMinutes(), 60);
    // No rebuild() comes before this check: the choice itself makes the menu drop the item for 90,
    // since the setting no longer holds that value.
    EXPECT_EQ(tags(retention()), (std::vector<std::int64_t>{30, 60, 480, 10080, 43200, 0}));
    EXPECT_EQ(retention().selectedTag(), 60);
    EXPECT_TRUE(alerts().empty()) << "nothing was older";

    // 2880 minutes are 2 times 1440, so the odd item is titled in days, while 90 above stays in
    // minutes.
    settings().setVoiceHistoryMinutes(2880);
    for (const auto& [language, title] :
         std::vector<std::pair<std::string, std::string>>{{"en", "2 d"}, {"ru", "2 дн."}}) {
        settings().setLanguage(language);
        // The titles are made with the card, so a change of language needs a new one.
        rebuild();
        EXPECT_EQ(retention().titleOfSelectedItem(), title);
        EXPECT_EQ(retention().selectedTag(), 2880);
    }
}

TEST_F(SettingsVoiceHistoryTest, ShorteningOverOlderEntriesAsksAndKeepsOrDeletesThem) {
    settings().setVoiceHistoryMinutes(60);
    rebuild();
    for (int i = 0; i < 5; ++i)
        VoiceHistory::shared().add("old " + std::to_string(i), std::nullopt, std::nullopt);
    // The five entries are now 40 minutes old and the next one is new. Under 60 minutes none has
    // expired; under 30 minutes the five have and "fresh" has not, which is the 5 in the question.
    Scheduler::advance(40 * 60);
    VoiceHistory::shared().add("fresh", std::nullopt, std::nullopt);

    answer(keepAnswer);
    // The page is not in a window here, so the question is answered within this call and the
    // results can be read at once, without a turn of the scheduler.
    ASSERT_TRUE(retention().userSelectItem("30 minutes"));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].messageText, "Entries older than the new period: 5");
    EXPECT_EQ(alerts()[0].informativeText, L10n::t("voice.retShrink.msg"));
    EXPECT_EQ(alerts()[0].buttons(), buttonsOf("voice.retShrink.keep", "voice.retShrink.delete"));
    EXPECT_FALSE(alerts()[0].isDestructive(0));
    EXPECT_TRUE(alerts()[0].isDestructive(1));
    // Keeping the entries means keeping the old period too: the new one is not stored, because it
    // would expire the very entries the user chose to keep.
    EXPECT_EQ(settings().voiceHistoryMinutes(), 60);
    EXPECT_EQ(retention().selectedTag(), 60) << "the old value is selected again";
    EXPECT_EQ(VoiceHistory::shared().all().size(), 6u);

    answer(deleteAnswer);
    // The setting is still 60, so choosing 30 minutes is again a shortening and asks a second
    // time.
    ASSERT_TRUE(retention().userSelectItem("30 minutes"));
    EXPECT_EQ(settings().voiceHistoryMinutes(), 30);
    EXPECT_EQ(retention().selectedTag(), 30);
    EXPECT_EQ(textsOf(VoiceHistory::shared().all()), std::vector<std::string>{"fresh"});
}

TEST_F(SettingsVoiceHistoryTest, LengtheningKeepingAllOrShorteningOverNothingOlderIsAppliedAtOnce) {
    struct Case {
        std::int64_t from;
        const char* choice;
        std::int64_t to;
    };
    // 0 means no limit, so going from 0 to 7 days is a shortening although the number grows. From
    // 43200 to 60 is one too, but the entry is a minute old and fits both. The other two cases
    // lengthen the period or lift it.
    const std::vector<Case> cases = {
        {0, "7 days", 10080}, {30, "8 hours", 480}, {30, "Keep all", 0}, {43200, "1 hour", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // Each case starts with one entry. The alerts are not reset between cases, so one wrong
        // question fails every case after it as well.
        VoiceHistory::shared().clear();
        VoiceHistory::shared().add("a minute old", std::nullopt, std::nullopt);
        Scheduler::advance(60);
        settings().setVoiceHistoryMinutes(c.from);
        rebuild();
        ASSERT_TRUE(retention().userSelectItem(c.choice));
        EXPECT_EQ(settings().voiceHistoryMinutes(), c.to);
        EXPECT_EQ(retention().selectedTag(), c.to);
        EXPECT_TRUE(alerts().empty());
        EXPECT_EQ(VoiceHistory::shared().all().size(), 1u);
    }
}

TEST_F(SettingsVoiceHistoryTest, OnTheWindowTheQuestionIsASheetAndAPageGoneMeanwhileChangesNothing) {
    showInWindow();
    settings().setVoiceHistoryMinutes(60);
    rebuild();
    VoiceHistory::shared().add("old", std::nullopt, std::nullopt);
    Scheduler::advance(40 * 60);

    answer(deleteAnswer);
    // On a window the question is a sheet: this call returns with the sheet still open, and the
    // scripted answer arrives at the scheduler's next turn.
    ASSERT_TRUE(retention().userSelectItem("30 minutes"));
    ASSERT_TRUE(window->attachedSheet());
    EXPECT_EQ(window->attachedSheet()->messageText, "Entries older than the new period: 1");
    EXPECT_EQ(settings().voiceHistoryMinutes(), 60) << "nothing before the answer";
    // Runs what is already due without moving the clock, so the entry's age stays at 40 minutes.
    Scheduler::advance(0);
    EXPECT_FALSE(window->attachedSheet());
    EXPECT_EQ(settings().voiceHistoryMinutes(), 30);
    EXPECT_EQ(retention().selectedTag(), 30);
    EXPECT_TRUE(VoiceHistory::shared().all().empty());

    // Clearing asks on the window too; the page closes before the answer.
    VoiceHistory::shared().add("kept", std::nullopt, std::nullopt);
    answer(deleteAnswer);
    in<ui::Button>("voice.histClear").performClick();
    ASSERT_TRUE(window->attachedSheet());
    EXPECT_EQ(window->attachedSheet()->messageText, L10n::t("voice.histClear.title"));
    // Dropping both pointers ends the page while its view may live on in the window. The answer is
    // still delivered, so the handler has to notice that the page is gone and leave the history
    // alone.
    cardView.reset();
    page.reset();
    Scheduler::advance(0);
    EXPECT_EQ(textsOf(VoiceHistory::shared().all()), std::vector<std::string>{"kept"});
}

TEST_F(SettingsVoiceHistoryTest, TheLockSwitchEndsWhereTheDialogLeftIt) {
    struct LockCase {
        const char* what;
        bool lockedBefore;
        ui::Alert::Answer answer;
        bool lockedAfter;
    };
    // In these dialogs button 0 confirms and 1 cancels. Setting a password takes two fields, the
    // password and its repetition; removing it takes one.
    const std::vector<LockCase> cases = {
        {"setting, cancelled", false, {1, {}, 0}, false},
        {"setting, given", false, {0, {"abcd", "abcd"}, 0}, true},
        {"removing, cancelled", true, {1, {}, 0}, true},
        {"removing, right password", true, {0, {historyPassword}, 0}, false},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may leave the gate locked, as the second and third do, so each case sets
        // the starting state itself.
        HistoryGate::removePassword();
        if (c.lockedBefore) {
            ASSERT_TRUE(HistoryGate::setPassword(historyPassword));
        }
        rebuild();
        auto& lock = in<ui::Switch>("hist.lock.toggle");
        ASSERT_EQ(lock.isOn(), c.lockedBefore);
        ui::Alert::scriptAnswer(c.answer);
        // The toggle flips the switch before the dialog is answered. After a cancel it therefore
        // has to be flipped back, or it would show a lock that does not match the gate.
        lock.userToggle();
        EXPECT_EQ(HistoryGate::enabled(), c.lockedAfter);
        EXPECT_EQ(lock.isOn(), c.lockedAfter);
    }
}

TEST_F(SettingsVoiceHistoryTest, SwitchingAudioOffDeletesEveryClipOnlyOnceConfirmed) {
    VoiceHistory::shared();
    dictationsWithClips(2);
    int stopped = 0;
    // Counts the calls that stop clips being played. One is expected when the clips are really
    // deleted, and none when the user keeps them.
    UiServices::shared().stopAllClips = [&stopped] { ++stopped; };
    settings().setVoiceSaveAudio(true);
    rebuild();
    // Two clips of 40 bytes. The sum is taken now because the log line reports the size removed,
    // and afterwards there is nothing left to measure.
    const std::uint64_t bytes = VoiceClips::totalBytes();
    ASSERT_EQ(bytes, 80u);

    answer(keepAnswer);
    audioSwitch().userToggle();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].messageText, L10n::t("voice.audioOff.title"));
    EXPECT_EQ(alerts()[0].informativeText, L10n::t("voice.audioOff.msg"));
    EXPECT_EQ(alerts()[0].buttons(), buttonsOf("voice.audioOff.keep", "voice.audioOff.delete"));
    EXPECT_FALSE(alerts()[0].isDestructive(0));
    EXPECT_TRUE(alerts()[0].isDestructive(1));
    EXPECT_TRUE(settings().voiceSaveAudio());
    EXPECT_TRUE(audioSwitch().isOn()) << "the switch goes back on";
    EXPECT_EQ(clipIds().size(), 2u);
    EXPECT_EQ(entriesWithAudio(), 2);
    EXPECT_EQ(stopped, 0);
    EXPECT_TRUE(audioLines().empty());

    answer(deleteAnswer);
    // The first answer put the switch back on, so this toggle turns it off again and repeats the
    // question with the other answer.
    audioSwitch().userToggle();
    EXPECT_FALSE(settings().voiceSaveAudio());
    EXPECT_FALSE(audioSwitch().isOn());
    EXPECT_TRUE(clipIds().empty());
    EXPECT_EQ(entriesWithAudio(), 0);
    EXPECT_EQ(VoiceHistory::shared().all().size(), 2u) << "the texts stay";
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(audioLines(),
              std::vector<std::string>{"аудио диктовки: выключено, удалено " + VoiceClips::humanSize(bytes)});

    // Without clips nothing is asked, deleted or logged.
    ui::Alert::reset();
    settings().setVoiceSaveAudio(true);
    rebuild();
    audioSwitch().userToggle();
    EXPECT_FALSE(settings().voiceSaveAudio());
    EXPECT_TRUE(alerts().empty());
    // Still the one line from the confirmed deletion above; the log is not cleared in between.
    EXPECT_EQ(audioLines().size(), 1u);
}

// Clearing the history and dropping the audio: kept on the keeping answer and on a password that
// is cancelled; gone only after both.
TEST_F(SettingsVoiceHistoryTest, DeletingAsksFirstAndThenForTheHistoryPassword) {
    enum class Act { clear, audioOff };
    // `answers` holds one entry for each dialog the case is to raise: first the keep-or-delete
    // question, then the password prompts. A wrong password makes the prompt come again, so "wrong
    // then cancelled" needs three answers.
    struct Case {
        const char* what;
        Act act;
        bool locked;
        std::vector<ui::Alert::Answer> answers;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"clear, kept", Act::clear, false, {{keepAnswer, {}, 0}}, false},
        {"clear, confirmed", Act::clear, false, {{deleteAnswer, {}, 0}}, true},
        {"clear, locked, kept", Act::clear, true, {{keepAnswer, {}, 0}}, false},
        {"clear, locked, password cancelled", Act::clear, true, {{deleteAnswer, {}, 0}, {1, {}, 0}}, false},
        {"clear, locked, wrong then cancelled",
         Act::clear,
         true,
         {{deleteAnswer, {}, 0}, {0, {"не то"}, 0}, {1, {}, 0}},
         false},
        {"clear, locked, password given",
         Act::clear,
         true,
         {{deleteAnswer, {}, 0}, {0, {historyPassword}, 0}},
         true},
        {"audio, locked, password cancelled",
         Act::audioOff,
         true,
         {{deleteAnswer, {}, 0}, {1, {}, 0}},
         false},
        {"audio, locked, password given",
         Act::audioOff,
         true,
         {{deleteAnswer, {}, 0}, {0, {historyPassword}, 0}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoiceHistory::shared().clear();
        HistoryGate::removePassword();
        if (c.locked) {
            ASSERT_TRUE(HistoryGate::setPassword(historyPassword));
        }
        dictationsWithClips(2);
        settings().setVoiceSaveAudio(true);
        rebuild();
        // After the setup and before the answers are queued, so that alerts() counts this case
        // alone.
        ui::Alert::reset();
        for (const auto& a : c.answers) ui::Alert::scriptAnswer(a);

        if (c.act == Act::clear) {
            in<ui::Button>("voice.histClear").performClick();
            ASSERT_FALSE(alerts().empty());
            EXPECT_EQ(alerts()[0].messageText, L10n::t("voice.histClear.title"));
            EXPECT_EQ(alerts()[0].informativeText, L10n::t("voice.histClear.msg"));
            EXPECT_EQ(alerts()[0].buttons(), buttonsOf("voice.histClear.keep", "voice.histClear.delete"));
            EXPECT_EQ(VoiceHistory::shared().all().size(), c.deleted ? 0u : 2u);
        } else {
            audioSwitch().userToggle();
            EXPECT_EQ(settings().voiceSaveAudio(), !c.deleted);
            EXPECT_EQ(audioSwitch().isOn(), !c.deleted);
            // Dropping the audio leaves the texts, so this branch counts entries that name a clip,
            // while clearing counts the entries themselves.
            EXPECT_EQ(entriesWithAudio(), c.deleted ? 0 : 2);
        }
        EXPECT_EQ(alerts().size(), c.answers.size()) << "every answer was asked for";
        // Checked for both acts: clearing the history has to remove the clip files too, not just
        // the entries that name them.
        EXPECT_EQ(clipIds().size(), c.deleted ? 0u : 2u);
        EXPECT_EQ(HistoryGate::enabled(), c.locked) << "the lock stays";
    }
}

TEST_F(SettingsVoiceHistoryTest, KeepingHistoryOffStopsClipboardCaptureAndOnStartsItAgain) {
    settings().setClipboardHistoryEnabled(true);
    // Clipboard history is enabled on its own, but capture also needs the history as a whole to be
    // kept. The test starts with that off, so that the first toggle turns it on and the second
    // off.
    settings().setVoiceHistoryEnabled(false);
    rebuild();
    auto& keep = in<ui::Switch>("voice.history");
    keep.userToggle();
    EXPECT_TRUE(settings().voiceHistoryEnabled());
    EXPECT_TRUE(ClipboardWatcher::shared().isRunning());
    keep.userToggle();
    EXPECT_FALSE(settings().voiceHistoryEnabled());
    EXPECT_FALSE(ClipboardWatcher::shared().isRunning());
}

TEST_F(SettingsVoiceHistoryTest, ClipboardHistoryOffAsksAboutItsEntriesOnlyWhenThereAreSome) {
    settings().setClipboardHistoryEnabled(true);
    // Made in the off state, as the user's press would leave it, since the test calls the handler
    // directly with no page row around it.
    auto clipboardSwitch = std::make_shared<ui::Switch>(false);
    page->toggleClipboardHistory(*clipboardSwitch);
    EXPECT_FALSE(settings().clipboardHistoryEnabled());
    EXPECT_TRUE(alerts().empty()) << "no clipboard entries";

    settings().setClipboardHistoryEnabled(true);
    for (int i = 0; i < 3; ++i) VoiceHistory::shared().addClipboard("copied " + std::to_string(i), "Notes");
    VoiceHistory::shared().add("dictation", std::nullopt, std::nullopt);
    answer(keepAnswer);
    page->toggleClipboardHistory(*clipboardSwitch);
    // The setting goes off whichever way the question is answered; the answer decides only about
    // the entries already stored.
    EXPECT_FALSE(settings().clipboardHistoryEnabled());
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].messageText, "Clipboard entries in history: 3");
    EXPECT_EQ(alerts()[0].buttons(), buttonsOf("gen.clipOff.keep", "gen.clipOff.delete"));
    EXPECT_FALSE(alerts()[0].isDestructive(0));
    EXPECT_TRUE(alerts()[0].isDestructive(1));
    EXPECT_EQ(VoiceHistory::shared().clipboardCount(), 3);

    answer(deleteAnswer);
    // The three entries were kept, so switching off again asks again. Deleting takes the clipboard
    // entries and leaves the dictation.
    page->toggleClipboardHistory(*clipboardSwitch);
    EXPECT_EQ(VoiceHistory::shared().clipboardCount(), 0);
    EXPECT_EQ(textsOf(VoiceHistory::shared().all()), std::vector<std::string>{"dictation"});
}

// Adds to a counter owned by the test. The page keeps the window until TearDown, after that local
// is gone, so the counter is touched in show() alone and not on destruction.
class CountingHistoryWindow final : public HistoryWindow {
  public:
    explicit CountingHistoryWindow(int& shows) : shows_(shows) {}
    void show() override { ++shows_; }
    bool isFrontmost() override { return false; }

  private:
    int& shows_;
};

class CountingWelcomeWindow final : public WelcomeWindow {
  public:
    explicit CountingWelcomeWindow(int& shows) : shows_(shows) {}
    void show() override { ++shows_; }

  private:
    int& shows_;
};

TEST_F(SettingsVoiceHistoryTest, EachWindowIsMadeOnceAndShownAtEveryPress) {
    // Before the windows are installed nothing opens.
    page->showVoiceHistory();
    page->showWelcomeTour();
    EXPECT_FALSE(page->historyWC);
    EXPECT_FALSE(page->welcomeTourWC);

    // Both kinds of window share these counters: the history window brings them to 1 made and 2
    // shown, the welcome window to 2 and 4.
    int made = 0, shows = 0;
    UiServices::shared().makeHistoryWindow = [&] {
        ++made;
        return std::make_unique<CountingHistoryWindow>(shows);
    };
    UiServices::shared().makeWelcomeWindow = [&] {
        ++made;
        return std::make_unique<CountingWelcomeWindow>(shows);
    };
    auto& showHistory = in<ui::Button>("voice.showHistory");
    showHistory.performClick();
    // Comparing addresses shows that the second press used the window the page already had.
    const HistoryWindow* first = page->historyWC.get();
    showHistory.performClick();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(page->historyWC.get(), first);

    page->showWelcomeTour();
    page->showWelcomeTour();
    EXPECT_EQ(made, 2);
    EXPECT_EQ(shows, 4);
}

} // namespace
} // namespace quorvel::test
