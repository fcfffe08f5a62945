// The clipboard watcher on virtual time, end to end through the history store: when a change is
// taken, what is recorded with which application, the program's own changes, the skip log's rate
// limit, switching on and off, and ticking while a modal panel runs.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/ClipboardWatcher.hpp"
#include "history/VoiceHistory.hpp"
#include "history/VoiceHistoryFixture.hpp"
#include "keyboard/PasteboardOwnership.hpp"
#include "keyboard/PlainPaste.hpp"
#include "keyboard/SelectionText.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/PasteboardStore.hpp"
#include "platform/sim/TextElement.hpp"
#include "platform/ui/Pasteboard.hpp"

namespace quorvel::test::clipboardwatcher {
namespace {

namespace dispatch = platform::dispatch;
using platform::ui::PasteboardItem;

// Both settings are on before each test, and a test then calls apply() itself. That lets it decide
// what is on the pasteboard, and how much time has passed, when the watcher starts.
class ClipboardWatcherTest : public VoiceHistoryFixture {
  protected:
    void SetUp() override {
        VoiceHistoryFixture::SetUp();
        // The watcher runs only while both settings are on. EitherSettingOffStopsCapture turns
        // each one off alone.
        settings().setVoiceHistoryEnabled(true);
        settings().setClipboardHistoryEnabled(true);
    }
    static platform::sim::Desktop& desktop() { return platform::sim::Desktop::current(); }
    static ClipboardWatcher& watcher() { return ClipboardWatcher::shared(); }
    static void wait(double seconds) { dispatch::Scheduler::advance(seconds); }

    // Another application's Copy: the plain text, then any further types, as one change.
    static void copy(const std::string& text, const std::vector<std::string>& moreTypes = {}) {
        // The further types carry no bytes, because the tests rely on the presence of a type and
        // not on its content.
        auto item = PasteboardItem::withString(text);
        for (const auto& type : moreTypes) item.entries.emplace_back(type, platform::ui::Bytes{});
        desktop().pasteboard().replace({item});
    }
    // A copy, and enough time for it to be taken.
    static void copyAndSettle(const std::string& text, const std::vector<std::string>& moreTypes = {}) {
        copy(text, moreTypes);
        // With a tick every 0.5 s, the second tick after a copy is at most 1.0 s away, so 1.5 s is
        // enough wherever in the period the copy falls.
        wait(1.5);
    }
    // Keeps the store's order, oldest first, so back() is the latest copy and expected lists read
    // in the order of copying.
    static std::vector<HistoryEntry> clipboardEntries() {
        std::vector<HistoryEntry> out;
        for (auto& entry : VoiceHistory::shared().all())
            if (entry.isClipboard()) out.push_back(entry);
        return out;
    }
    static std::vector<std::string> recorded() { return textsOf(clipboardEntries()); }
    // The prefix is common to the skip lines of every reason. The reason follows in parentheses,
    // so tests can compare whole lines.
    static std::vector<std::string> skipLines() { return loggedStarting("буфер: пропущено"); }
};

// The two copies pin both ends of the delay. The first comes 0.05 s before a tick and is taken at
// 1.0, after 0.55 s; the second comes at 1.1, is seen at 1.5 and is taken at 2.0, after 0.9 s.
TEST_F(ClipboardWatcherTest, AChangeIsTakenAtTheSecondTickThatSeesIt) {
    watcher().apply(); // ticks at 0.5, 1.0, 1.5, ...
    wait(0.45);
    copy("late in the period");
    wait(0.5); // 0.95: seen once
    EXPECT_TRUE(recorded().empty());
    wait(0.1); // 1.05: seen twice
    EXPECT_EQ(recorded(), std::vector<std::string>{"late in the period"});

    wait(0.05); // 1.1, just after a tick
    copy("early in the period");
    wait(0.85); // 1.95: seen once
    EXPECT_EQ(recorded().size(), 1u);
    wait(0.1); // 2.05
    EXPECT_EQ(recorded(), (std::vector<std::string>{"late in the period", "early in the period"}));
}

// "brief" is copied at 0.1 and seen at 0.5, then replaced at 0.6 before the tick at 1.0 could take
// it. That tick sees "kept" for the first time, and the one at 1.5 takes it: a new change starts
// the count again.
TEST_F(ClipboardWatcherTest, ACopyReplacedWithinOneTickIsNeverRecorded) {
    watcher().apply();
    wait(0.1);
    copy("brief");
    wait(0.5); // 0.6: seen once
    copy("kept");
    wait(2.0);
    EXPECT_EQ(recorded(), std::vector<std::string>{"kept"});
}

// Starting takes the pasteboard's present state as already known, so only later changes count. The
// 3.0 s hold six ticks, far more than the two a real change needs.
TEST_F(ClipboardWatcherTest, SwitchingOnDoesNotRecordWhatIsAlreadyOnThePasteboard) {
    copy("before");
    wait(0.2);
    watcher().apply();
    EXPECT_TRUE(watcher().isRunning());
    wait(3.0);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(loggedStarting("буфер: история буфера включена").size(), 1u);
}

TEST_F(ClipboardWatcherTest, OnlyARepeatOfTheNewestEntryIsDropped) {
    const std::vector<std::vector<std::string>> sequences = {{"A", "A"}, {"A", "B", "A"}};
    const std::vector<std::vector<std::string>> expected = {{"A"}, {"A", "B", "A"}};
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(i);
        // Clears what the previous sequence left, so the list compared below holds this sequence's
        // copies alone.
        VoiceHistory::shared().removeClipboardEntries();
        // On the second pass the watcher is already running, and applying again leaves it as it
        // is.
        watcher().apply();
        for (const auto& text : sequences[i]) copyAndSettle(text);
        EXPECT_EQ(recorded(), expected[i]);
    }
    EXPECT_TRUE(skipLines().empty()); // duplicates are skipped silently
}

TEST_F(ClipboardWatcherTest, TheRecordLineCountsCharactersAndNeverHoldsTheText) {
    watcher().apply();
    // The decomposed Ё is two code points but one character, so the count is 4 + 1 + 6 = 11. The
    // stored text is compared in the same decomposed spelling, so it must not be normalised on the
    // way.
    copyAndSettle("Е\u0308лка секрет"); // 11 characters, 12 code points
    EXPECT_EQ(recorded(), std::vector<std::string>{"Е\u0308лка секрет"});
    EXPECT_EQ(loggedStarting("буфер: записано").size(), 1u);
    EXPECT_EQ(logCount("буфер: записано 11 симв."), 1);
    EXPECT_EQ(logCount("секрет"), 0);
}

TEST_F(ClipboardWatcherTest, TheFrontmostApplicationsNameIsStored) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> app;
    };
    // Lives outside the table because the third case quits the application that the second one
    // launched. The cases therefore depend on their order.
    int unnamed = 0;
    const Case cases[] = {
        {"no application in front", [] {}, std::nullopt},
        {"an application without a name", [&] { unnamed = desktop().launch("com.example.unnamed", ""); },
         std::nullopt},
        {"a named application",
         [&] {
             desktop().quit(unnamed);
             desktop().activate(desktop().launch("com.apple.TextEdit", "TextEdit"));
         },
         "TextEdit"},
    };
    watcher().apply();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The case's name serves as the copied text, so no copy repeats the newest entry and gets
        // dropped, and back() can be matched to its case.
        copyAndSettle(c.name);
        auto entries = clipboardEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().text, c.name);
        // Compares optionals, so an empty application name stored as an empty string would fail
        // where no name is expected.
        EXPECT_EQ(entries.back().app, c.app);
    }
}

TEST_F(ClipboardWatcherTest, OwnChangesAreSkippedSilently) {
    watcher().apply();
    platform::ui::Pasteboard::general().setString("pasted by us");
    // The note follows the write with no virtual time in between, so no tick can see the change
    // before it is marked as the program's own.
    qvNoteOurs();
    wait(2.0);
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(skipLines().empty());
}

// While the window is open a change is put off, not judged: it is neither recorded nor logged as
// skipped. Closing the window lets the same change through, so a user's copy made in that time is
// not lost.
TEST_F(ClipboardWatcherTest, AChangeInsideAnOwnedWindowWaitsUntilTheWindowCloses) {
    watcher().apply();
    PasteboardOwnership::beginOwnedWindow();
    copy("copied meanwhile");
    wait(3.0);
    EXPECT_TRUE(recorded().empty());
    PasteboardOwnership::endOwnedWindow();
    wait(1.0);
    EXPECT_EQ(recorded(), std::vector<std::string>{"copied meanwhile"});
    EXPECT_TRUE(skipLines().empty());
}

// The copies fall at 0, 5, 6.5, 8, 14.5 and 19 s. The limit holds only while the reason stays the
// same: the secureInput line between them lets the concealed one at 8 s be logged although ten
// seconds have not passed since the first.
TEST_F(ClipboardWatcherTest, EachSkipReasonIsLoggedAtMostOnceInTenSeconds) {
    const std::vector<std::string> concealed = {"org.nspasteboard.ConcealedType"};
    watcher().apply();
    copyAndSettle("pw1", concealed); // logged
    wait(3.5);
    copyAndSettle("pw2", concealed); // 5 s after the first: quiet
    EXPECT_EQ(skipLines(), std::vector<std::string>{"буфер: пропущено (concealed)"});

    // Secure input stays on through the whole settling time, so it is on at both ticks that see
    // the copy.
    desktop().events().setSecureInput(true);
    copyAndSettle("typed while secure"); // another reason: logged at once
    desktop().events().setSecureInput(false);
    copyAndSettle("pw3", concealed); // 8 s after the first concealed one, but it was replaced
    EXPECT_EQ(skipLines(),
              (std::vector<std::string>{"буфер: пропущено (concealed)", "буфер: пропущено (secureInput)",
                                        "буфер: пропущено (concealed)"}));

    wait(5.0);
    copyAndSettle("pw4", concealed); // 6.5 s after the last line: quiet
    wait(3.0);
    copyAndSettle("pw5", concealed); // 11 s after it: logged
    // The quiet skip of "pw4" does not extend the limit. "pw5" comes only 4.5 s after it but 11 s
    // after the last line written, and it is logged.
    EXPECT_EQ(skipLines().size(), 4u);
    EXPECT_EQ(skipLines().back(), "буфер: пропущено (concealed)");
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ClipboardWatcherTest, EitherSettingOffStopsCapture) {
    const std::vector<std::pair<const char*, std::function<void(bool)>>> switches = {
        {"history", [this](bool on) { settings().setVoiceHistoryEnabled(on); }},
        {"clipboard history", [this](bool on) { settings().setClipboardHistoryEnabled(on); }},
    };
    // The log is not cleared between the passes, so the expected number of lines grows by one with
    // each.
    int stops = 0;
    for (const auto& [name, set] : switches) {
        SCOPED_TRACE(name);
        // On the second pass the concealed copy of the first is still on the pasteboard. Starting
        // takes it as already there, so it adds no skip line.
        watcher().apply();
        ASSERT_TRUE(watcher().isRunning());
        set(false);
        watcher().apply();
        // Applying again while stopped must not log a second "switched off" line, which the count
        // below would show.
        watcher().apply();
        EXPECT_FALSE(watcher().isRunning());
        EXPECT_EQ(loggedStarting("буфер: история буфера выключена").size(),
                  static_cast<std::size_t>(++stops));
        // A running timer would log this skip.
        copyAndSettle("pw", {"org.nspasteboard.ConcealedType"});
        EXPECT_TRUE(skipLines().empty());
        set(true);
    }
}

// The copy at 0.1 is seen at 0.5, the second apply comes at 0.6, and the tick at 1.0 takes the
// copy.
TEST_F(ClipboardWatcherTest, ApplyingAgainWhileRunningDoesNotRestart) {
    watcher().apply();
    wait(0.1);
    copy("seen before the second apply");
    wait(0.5);         // seen once
    watcher().apply(); // a restart would take the copy as already there
    wait(1.0);
    EXPECT_EQ(recorded(), std::vector<std::string>{"seen before the second apply"});
    EXPECT_EQ(loggedStarting("буфер: история буфера включена").size(), 1u);
}

TEST_F(ClipboardWatcherTest, TheTimerTicksWhileAModalPanelRuns) {
    watcher().apply();
    copy("copied under an alert");
    // The run loop is run in the modal panel's mode instead of through wait(), so the copy is
    // recorded only if the timer fires in that mode too.
    dispatch::RunLoop::runFor(2.0, dispatch::RunLoopMode::modalPanel);
    EXPECT_EQ(recorded(), std::vector<std::string>{"copied under an alert"});
}

TEST_F(ClipboardWatcherTest, AWatcherThatIsGoneLeavesNoTimerBehind) {
    dispatch::Scheduler::runUntilIdle(); // the settings' save lands first
    const std::size_t before = dispatch::Scheduler::pendingCount();
    // An instance of its own, because the shared one cannot be destroyed by the test.
    auto own = ClipboardWatcher::make(settings(), VoiceHistory::shared());
    own->apply();
    // Without this check the last one would also pass for a watcher that had never started a
    // timer.
    EXPECT_GT(dispatch::Scheduler::pendingCount(), before);
    own.reset();
    wait(1.0);
    EXPECT_EQ(dispatch::Scheduler::pendingCount(), before);
}

TEST_F(ClipboardWatcherTest, TheProgramsOwnCopyOfTheSelectionAndPlainPasteAreNeverRecorded) {
    const int pid = desktop().launch("com.apple.TextEdit", "TextEdit");
    desktop().activate(pid);
    auto field = desktop().focusedElement();
    ASSERT_TRUE(field);
    // Rich text the user copied before capture started.
    PasteboardItem rich;
    rich.entries.emplace_back(platform::ui::kPasteboardTypeRTF, platform::ui::Bytes{'{', 'r', '}'});
    rich.entries.emplace_back(platform::ui::kPasteboardTypeString, platform::ui::Bytes{'u', 's', 'e', 'r'});
    desktop().pasteboard().replace({rich});
    watcher().apply();

    // Without accessibility the selection is read through a Command+C and the pasteboard put back.
    field->setText("copied text");
    // Characters 0 to 6 of "copied text" are "copied", which differs from the "user" on the
    // pasteboard, so the result shows that the selection was really read.
    field->setSelection({0, 6});
    field->setAnswers(false);
    auto selection = SelectionText::read();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->text, "copied");
    // Lets several ticks pass before the next operation, so a wrongly taken change of this one is
    // not hidden by the changes that follow.
    wait(2);
    // The plain paste writes the text without its formatting, pastes and puts the rich text back.
    field->setAnswers(true);
    EXPECT_TRUE(PlainPaste::paste());
    wait(2);
    EXPECT_EQ(platform::ui::Pasteboard::general().string(), "user") << "both put the user's copy back";
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(skipLines().empty()) << "the program's own changes are skipped silently";
}

} // namespace
} // namespace quorvel::test::clipboardwatcher
