// The engine on the simulated desktop: what a person typing sees.

#include "keyboard/ConversionTailSpans.hpp"
#include "layout/TypoFix.hpp"
#include "layout/UndoLearner.hpp"
#include "tests/layout/EngineFixture.hpp"
#include "tests/support/CaseNames.hpp"

namespace quorvel::test {
namespace {

namespace K = platform::sim::Keys;

// Runs the engine against a simulated keyboard, text field and clock and checks what ends up on
// screen. Keys go through the desktop with type and so reach the field too, or straight to
// handleKeyDown, which returns true when the engine holds the key back. They fill a buffer of
// words; a boundary key, Return or the shortcut then decides on a conversion or a fix. While the
// engine retypes, a synthetic flight mutes it, and a shortcut pressed meanwhile waits for its end.
// Cases within one test share the field and the buffer, so they reset what would carry over.
TEST_F(EngineTest, AWordTypedOnTheWrongLayoutIsRetypedAtTheBoundary) {
    auto before = settings().rescuedCount();
    type("ghbdtn ");
    EXPECT_EQ(text(), "привет ");
    EXPECT_EQ(source(), russian);
    EXPECT_EQ(switchCues(), 1);
    EXPECT_EQ(settings().rescuedCount(), before + 1);
    EXPECT_EQ(logCount("convert-word(авто): 7 симв. LAT → RU"), 1);
}

// type names keys by their Latin letters: on the Russian layout these first show as "руддщ ". The
// 6 characters logged are five letters and the space.
TEST_F(EngineTest, AnEnglishWordTypedOnRussianKeysBecomesEnglish) {
    useRussian();
    type("hello ");
    EXPECT_EQ(text(), "hello ");
    EXPECT_EQ(source(), abc);
    EXPECT_EQ(switchCues(), 1);
    EXPECT_EQ(logCount("convert-word(авто): 6 симв. CYR → EN"), 1);
}

TEST_F(EngineTest, CorrectlyTypedSentencesStayUntouched) {
    type("hello world, how are you?\n");
    EXPECT_EQ(text(), "hello world, how are you?\n");
    platform::sim::Desktop::current().focusedElement()->setText("");
    useRussian();
    // On this layout the question mark's key gives the comma. The words are right already, so
    // nothing is converted and no cue sounds.
    type("ghbdtn vbh? rfr ltkf ");
    EXPECT_EQ(text(), "привет мир, как дела ");
    EXPECT_EQ(switchCues(), 0);
    EXPECT_EQ(settings().rescuedCount(), 0);
}

// The word moves from currentWord to lastWord with an empty tail. A tail of one space would make a
// later conversion erase a character that never reached the screen.
TEST_F(EngineTest, CommandSpaceTabAndReturnEndTheWord) {
    // With Command or Control the key types nothing, so nothing follows the word.
    for (std::uint64_t mods : {0x100000ull, 0x40000ull})
        for (std::int64_t key : {K::space, K::tab, K::returnKey}) {
            SCOPED_TRACE(std::to_string(key) + " " + std::to_string(mods));
            typed().clear("test", __LINE__);
            engine->handleKeyDown(K::g, "g", 0, 1.0, {});
            engine->handleKeyDown(K::h, "h", 0, 1.0, {});
            EXPECT_FALSE(engine->handleKeyDown(key, "", mods, 1.0, {}));
            EXPECT_EQ(engine->buffer().currentWord, "");
            EXPECT_EQ(engine->buffer().lastWord, "gh");
            EXPECT_EQ(engine->buffer().lastTail, "");
        }
}

// With Option or Command, Backspace can remove more than one character, so the buffer can no
// longer know what is left and is emptied. Plain Backspace takes one, "ab" to "a", and marks the
// word as edited.
TEST_F(EngineTest, BackspaceWithOptionOrCommandClearsTheBufferAndTheUndoContext) {
    for (std::uint64_t mods : {0x80000ull, 0x100000ull}) {
        engine->handleKeyDown(K::a, "a", 0, 1.0, {});
        engine->handleKeyDown(K::b, "b", 0, 1.0, {});
        engine->handleKeyDown(K::deleteKey, "\x7f", mods, 1.0, {});
        EXPECT_EQ(engine->buffer().currentWord, "") << mods;
        EXPECT_FALSE(engine->inspect().wordEdited);
    }
    engine->handleKeyDown(K::a, "a", 0, 1.0, {});
    engine->handleKeyDown(K::b, "b", 0, 1.0, {});
    engine->handleKeyDown(K::deleteKey, "\x7f", 0, 1.0, {});
    EXPECT_EQ(engine->buffer().currentWord, "a");
    EXPECT_TRUE(engine->inspect().wordEdited);
}

// A plain arrow obeys the setting, but with Shift (0x20000) it clears the buffer even when the
// setting is off, as the third case shows.
TEST_F(EngineTest, ArrowsClearTheBufferOnlyWhenTheSettingSaysSo) {
    struct Case {
        bool arrowsCancel;
        std::uint64_t mods;
        std::string left;
    } cases[] = {{true, 0, ""}, {false, 0, "ab"}, {false, 0x20000, ""}};
    for (auto& c : cases) {
        settings().setArrowsCancel(c.arrowsCancel);
        typed().clear("test", __LINE__);
        engine->handleKeyDown(K::a, "a", 0, 1.0, {});
        engine->handleKeyDown(K::b, "b", 0, 1.0, {});
        engine->handleKeyDown(K::leftArrow, "", c.mods, 1.0, {});
        EXPECT_EQ(engine->buffer().currentWord, c.left) << c.arrowsCancel << " " << c.mods;
    }
}

TEST_F(EngineTest, ControlCharactersAndEmptyKeysChangeNothing) {
    EXPECT_FALSE(engine->handleKeyDown(122, "", 0, 1.0, {}));
    EXPECT_FALSE(engine->handleKeyDown(122, "\x10", 0, 1.0, {}));
    EXPECT_EQ(engine->buffer().currentWord, "");
    EXPECT_EQ(engine->inspect().lastRealKeyAt, 0);
}

TEST_F(EngineTest, UnderSecureInputKeysPassAndTheBufferEmpties) {
    engine->handleKeyDown(K::a, "a", 0, 1.0, {});
    platform::sim::Desktop::current().events().setSecureInput(true);
    EXPECT_FALSE(engine->handleKeyDown(K::b, "b", 0, 1.0, {}));
    EXPECT_EQ(engine->buffer().currentWord, "");
    EXPECT_TRUE(AppHealth::flags().secureInputOn);
}

// --- synthetic flights

TEST_F(EngineTest, RealKeysAfterTheEnginesTypingStayInTheBuffer) {
    // The flight is opened by hand, with no typing behind it. The callback from flightCompletion
    // reports that the engine's typing has gone out; the flight lasts a little longer than that,
    // and the two keys fall in between.
    engine->beginSyntheticFlight();
    auto done = engine->flightCompletion();
    done(true);
    // Pressed after the engine's typing went out, before the flight ends: on screen after it.
    engine->handleKeyDown(K::a, "a", 0, 1.0, {});
    engine->handleKeyDown(K::b, "b", 0, 1.0, {});
    wait(0.1);
    EXPECT_FALSE(engine->muted());
    EXPECT_EQ(engine->buffer().currentWord, "ab");
    EXPECT_EQ(
        logCount(
            "в полёт синтетики вклинились реальные клавиши (2) — легли после неё по порядку, буфер сохранён"),
        1);
}

// The engine types the held keys itself behind its own output, here soon after they come because
// it has none. Backspace is replayed too and takes away the "c", so "a b" remains.
TEST_F(EngineTest, RealKeysWhileTheEngineTypesAreHeldBackAndTypedAfterIt) {
    engine->beginSyntheticFlight();
    auto done = engine->flightCompletion();
    struct Key {
        std::int64_t code;
        std::string characters;
    } keys[] = {{K::a, "a"}, {K::space, " "}, {K::b, "b"}, {K::c, "c"}, {K::deleteKey, "\x7f"}};
    for (auto& k : keys) EXPECT_TRUE(engine->handleKeyDown(k.code, k.characters, 0, 1.0, {})) << k.code;
    // A shortcut types nothing into the field: it passes.
    EXPECT_FALSE(engine->handleKeyDown(K::tab, "", 0x100000, 1.0, {}));
    wait(0.05);
    EXPECT_EQ(text(), "a b");
    EXPECT_TRUE(engine->muted()) << "the flight lasts until its own typing is done";
    done(true);
    wait(0.1);
    EXPECT_FALSE(engine->muted());
    EXPECT_EQ(engine->buffer().sessionWords,
              (std::vector<KeystrokeBuffer::SessionWord>{{"a", " "}, {"b", ""}}));
}

// The key was taken from the user but never reached the screen. A buffer that still held "a" would
// make a later conversion erase a character that is not there, so it is emptied.
TEST_F(EngineTest, AHeldKeyThatCouldNotBeTypedEmptiesTheBuffer) {
    engine->beginSyntheticFlight();
    auto done = engine->flightCompletion();
    EXPECT_TRUE(engine->handleKeyDown(K::a, "a", 0, 1.0, {}));
    // A password field took the focus before the held key could be typed: the write is refused.
    auto& desktop = platform::sim::Desktop::current();
    desktop.focusedElement()->setSubrole(platform::sim::TextElement::kSecureSubrole);
    desktop.events().setSecureInput(true);
    done(true);
    wait(0.2);
    desktop.events().setSecureInput(false);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(engine->buffer().currentWord, "");
    EXPECT_EQ(
        logCount(
            "⚠️ в полёт синтетики вклинились реальные клавиши (1) — буфер очищен (страховка)"),
        1);
}

// Shift-Tab goes to the application while the two earlier keys are still held, so the order of
// typing is lost and the buffer is dropped, last word included. The log counts 3: two held and one
// let through.
TEST_F(EngineTest, AKeyTheEngineCannotTypeAfterItsOwnPassesAndTheBufferIsDropped) {
    engine->beginSyntheticFlight();
    auto done = engine->flightCompletion();
    EXPECT_TRUE(engine->handleKeyDown(K::a, "a", 0, 1.0, {}));
    EXPECT_TRUE(engine->handleKeyDown(K::returnKey, "\r", 0x20000, 1.0, {})); // typed later with its Shift
    EXPECT_FALSE(engine->handleKeyDown(K::tab, "\t", 0x20000, 1.0, {}));
    done(true);
    wait(0.2);
    EXPECT_EQ(engine->buffer().currentWord, "");
    EXPECT_EQ(engine->buffer().lastWord, "");
    EXPECT_EQ(
        logCount(
            "⚠️ в полёт синтетики вклинились реальные клавиши (3) — буфер очищен (страховка)"),
        1);
    auto delivered = platform::sim::Desktop::current().events().delivered();
    auto shiftReturn =
        std::find_if(delivered.begin(), delivered.end(), [](const platform::sim::DeliveredEvent& e) {
            return e.type == platform::events::EventType::keyDown && e.keyCode == K::returnKey;
        });
    ASSERT_NE(shiftReturn, delivered.end());
    EXPECT_TRUE(shiftReturn->flags & 0x20000);
}

// Letters of the second word that fall into the flight stay in the buffer, so its own space finds
// the word whole. perKey is the gap between keys in seconds.
TEST_F(EngineTest, AWordStartedWhileTheEngineRetypesIsFixedWhole) {
    // Fast enough that the next word's first letters arrive while the first word is being retyped.
    struct Case {
        double perKey;
        const char* typed;
        const char* shown;
    } cases[] = {{0.05, "ghbdtn ghbdtn ", "привет привет "}, {0.03, "jryj jryj ", "окно окно "}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.perKey);
        platform::sim::Desktop::current().focusedElement()->setText("");
        typed().clear("test", __LINE__);
        wait(1.1); // past the grace of the engine's own layout switch, which hides the user's
        sources().userSelect(abc);
        wait(0.1);
        type(c.typed, c.perKey);
        EXPECT_EQ(text(), c.shown);
    }
    EXPECT_EQ(logCount("буфер очищен (страховка)"), 0);
    EXPECT_GE(logCount("легли после неё по порядку, буфер сохранён"), 2);
}

TEST_F(EngineTest, TheFlightEndsAfterTheDrainNotAtTheCompletion) {
    engine->beginSyntheticFlight();
    engine->flightCompletion()(true);
    wait(0.07);
    EXPECT_TRUE(engine->muted());
    wait(0.02);
    EXPECT_FALSE(engine->muted());
}

// The completion is never called here. mutedStuckCheck says whether the engine is still muted, and
// a mute older than 1.2 s is lifted: at 1.1 s the answer is true, at 1.3 s the mute is gone and
// logged.
TEST_F(EngineTest, AStuckMuteHealsAfterOnePointTwoSeconds) {
    engine->beginSyntheticFlight();
    wait(1.1);
    EXPECT_TRUE(engine->mutedStuckCheck());
    wait(0.2);
    EXPECT_FALSE(engine->mutedStuckCheck());
    EXPECT_FALSE(engine->muted());
    EXPECT_EQ(
        logCount(
            "⚠️ muted застрял 1.3с — самопочинка (completion синтетики не пришёл); авто снова живо"),
        1);
}

TEST_F(EngineTest, AManualRequestDuringAFlightRunsAfterIt) {
    type("ghbdtn");
    engine->beginSyntheticFlight();
    engine->handleSwitchHotkey();
    wait(0.01);
    EXPECT_EQ(logCount("хоткей отложен: синтетика в полёте, выполню после её завершения"), 1);
    engine->endSyntheticFlight();
    wait(0.6);
    EXPECT_EQ(text(), "привет");
    EXPECT_EQ(logCount("convert-word(хоткей): 6 симв. LAT → RU"), 1);
}

TEST_F(EngineTest, AManualRequestOlderThanTwoSecondsIsDropped) {
    type("ghbdtn");
    engine->beginSyntheticFlight();
    engine->handleSwitchHotkey();
    wait(2.1);
    engine->endSyntheticFlight();
    wait(0.6);
    EXPECT_EQ(text(), "ghbdtn");
    EXPECT_EQ(logCount("хоткей отложенный просрочен (2.1с) — отменяю"), 1);
}

// The limit belongs to the tag: the second line under "t" is swallowed while "u" still writes, and
// after 2.0 s "t" may write again, which makes two.
TEST_F(EngineTest, SilentLogWritesOneLinePerTagInTwoSeconds) {
    engine->silentLog("t", "одна строка");
    engine->silentLog("t", "одна строка");
    engine->silentLog("u", "другая");
    wait(2.0);
    engine->silentLog("t", "одна строка");
    EXPECT_EQ(logCount("одна строка"), 2);
    EXPECT_EQ(logCount("другая"), 1);
}

TEST_F(EngineTest, TheOwnCueStopsThePreviousOne) {
    settings().setSoundName("quorvel");
    engine->playSound();
    auto first = engine->inspect().switchCue;
    engine->playSound();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isPlaying());
    EXPECT_EQ(switchCues(), 2);
}

// --- manual conversion

TEST_F(EngineTest, TheShortcutConvertsTheWordBeingTyped) {
    type("ghbdtn");
    engine->handleSwitchHotkey();
    wait(0.6);
    EXPECT_EQ(text(), "привет");
    EXPECT_EQ(source(), russian);
    EXPECT_TRUE(UndoLearner::shared().isSessionProtected("привет"));
}

// Undoing a fix comes before converting the word. The 12 characters are those of "accommodate "
// with its space, while the restored text has 11. The fix is then forgotten, so a further press
// cannot undo it again.
TEST_F(EngineTest, TheShortcutUndoesTheLastTypoFixAndProtectsTheOriginal) {
    settings().setTypoFix(true);
    type("accomodate ");
    ASSERT_EQ(text(), "accommodate ");
    engine->handleSwitchHotkey();
    wait(0.6);
    EXPECT_EQ(text(), "accomodate ");
    EXPECT_EQ(logCount("отмена правки: 12 симв. возвращено"), 1);
    EXPECT_TRUE(UndoLearner::shared().isSessionProtected("accomodate"));
    EXPECT_FALSE(engine->inspect().hasTextFixToUndo);
}

// A correction at the boundary erased with Backspace (its space first) and the word typed again:
// the word stays as typed, now and the next time in the same text.
TEST_F(EngineTest, ErasingACorrectionAndTypingTheWordAgainKeepsIt) {
    struct Case {
        const char* typed;
        const char* corrected;
        bool onLatin; // the correction switched to Russian; the user selects ABC again
        int len;
    } cases[] = {
        {"ghbdtn ", "привет ", true, 6},
        {"accomodate ", "accommodate ", false, 10},
        {"hELLO ", "Hello ", false, 5},
    };
    settings().setTypoFix(true);
    for (auto& c : cases) {
        SCOPED_TRACE(c.typed);
        platform::sim::Desktop::current().focusedElement()->setText("");
        typed().clear("test", __LINE__);
        UndoLearner::shared().resetContext();
        clearLog();
        type(c.typed);
        ASSERT_EQ(text(), c.corrected);
        // Characters, not bytes: "привет " takes 7 Backspaces though it is 13 bytes long.
        std::size_t n = platform::text::characterCount(c.corrected);
        type(std::string(n, '\b'));
        ASSERT_EQ(text(), "");
        if (c.onLatin) sources().userSelect(abc);
        type(c.typed);
        EXPECT_EQ(text(), c.typed);
        EXPECT_EQ(logCount("undo-learn: откат зафиксирован — слово под session-защитой (len " +
                           std::to_string(c.len) + ")"),
                  1);
        std::string typed = c.typed;
        // Strikes are looked up by the lower-case word without its space, so "hELLO " becomes
        // "hello".
        std::string word = platform::text::lowercased(typed.substr(0, typed.size() - 1));
        EXPECT_EQ(UndoLearner::shared()._strikeCount(word), 1);
        type(c.typed);
        EXPECT_EQ(text(), std::string(c.typed) + c.typed);
    }
}

// The strike count goes 1, 2; the third undo raises the question, sets the count back to 0 and
// leaves the word pending. The seven Backspaces are six letters and the space.
TEST_F(EngineTest, TheThirdUndoOfAWordAsksWhetherToKeepIt) {
    std::vector<std::string> asked;
    UndoLearner::shared().onSuggestLearn = [&](const std::string& w) { asked.push_back(w); };
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // A click: a new typing context, where the word is converted again.
        platform::sim::Desktop::current().events().mouseDown();
        wait(0.1);
        platform::sim::Desktop::current().focusedElement()->setText("");
        type("ghbdtn ");
        ASSERT_EQ(text(), "привет ");
        type("\b\b\b\b\b\b\b");
        sources().userSelect(abc);
        type("ghbdtn ");
        EXPECT_EQ(text(), "ghbdtn ");
        EXPECT_EQ(UndoLearner::shared()._strikeCount("ghbdtn"), i < 3 ? i : 0);
    }
    EXPECT_EQ(asked, std::vector<std::string>{"ghbdtn"});
    EXPECT_TRUE(UndoLearner::shared().isPending("ghbdtn"));
}

TEST_F(EngineTest, TheShortcutWithNothingTypedConvertsTheSelection) {
    auto field = platform::sim::Desktop::current().focusedElement();
    field->setText("ntcn ghbdtn");
    field->setSelection({0, 11});
    engine->handleSwitchHotkey();
    wait(0.6);
    EXPECT_EQ(text(), "тест привет");
    EXPECT_EQ(source(), russian);
    // The counter goes up by words, not by operations: "ntcn" and "ghbdtn" make 2.
    EXPECT_EQ(settings().rescuedCount(), 2);
}

TEST_F(EngineTest, TheShortcutWithNothingAtAllCyclesTheLayout) {
    engine->handleSwitchHotkey();
    wait(0.1);
    EXPECT_EQ(source(), russian);
    EXPECT_EQ(logCount("хоткей при пустом буфере: конвертировать нечего, переключил раскладку циклом"), 1);
}

// A refused selection must not be taken for a missing one, or the shortcut would go on to switch
// the layout as it does with nothing at all.
TEST_F(EngineTest, AfterARefusedSelectionTheShortcutDoesNothing) {
    auto field = platform::sim::Desktop::current().focusedElement();
    field->setText("ntcn\nghbdtn");
    field->setSelection({0, 11});
    field->setAnswers(false); // read through the pasteboard: two lines are refused
    engine->handleSwitchHotkey();
    wait(0.6);
    EXPECT_EQ(text(), "ntcn\nghbdtn");
    EXPECT_EQ(source(), abc);
    EXPECT_EQ(switchCues(), 0);
    EXPECT_EQ(logCount("хоткей: выделение отклонено — ничего не делаю"), 1);
}

// With no letters there is no script to go by, so the word leaves the current layout: the "/" key
// gives "." on the Russian one.
TEST_F(EngineTest, AWordWithoutLettersGoesToTheOtherLayout) {
    type("/");
    engine->handleSwitchHotkey();
    wait(0.6);
    EXPECT_EQ(text(), ".");
    EXPECT_EQ(source(), russian);
}

// Automatic correction is off so that the three words are still as typed when the shortcut comes.
// "hello" counts in the group's 17 characters (7 + 6 + 4 with the spaces) but stays unchanged, so
// two words are rescued.
TEST_F(EngineTest, GroupConversionConvertsOnlyTheMarkedWords) {
    settings().setAutoEnabled(false);
    type("ghbdtn hello vbh ");
    engine->handleSwitchHotkey();
    wait(0.6);
    EXPECT_EQ(text(), "привет hello мир ");
    EXPECT_EQ(logCount("convert-group(хоткей): 3 слов, 17 симв."), 1);
    EXPECT_EQ(settings().rescuedCount(), 2);
    EXPECT_EQ(source(), russian);
}

// The group is erased by a count and typed again, so a count that differs from the output's length
// would eat a neighbouring character or leave one behind. Here the output has 11: six letters, the
// space with its mark, three letters and a space.
TEST_F(EngineTest, AGroupWhoseOutputLengthDiffersIsRefused) {
    settings().setAutoEnabled(false);
    // A combining mark at the start of a word joins the space before it into one character.
    typed().append("ghbdtn");
    typed().boundary(" ", 1.0);
    typed().append("\u0301vbh");
    typed().boundary(" ", 1.0);
    auto group = engine->buffer().groupForConversion();
    ASSERT_TRUE(group);
    engine->handleSwitchHotkey();
    wait(0.6);
    EXPECT_EQ(logCount("convert-group: длина out(11) ≠ deleteCount(" + std::to_string(group->deleteCount) +
                       ") — отказ"),
              1);
    EXPECT_EQ(switchCues(), 0);
}

// A call gives source, result and trigger and is compared with the call before it. The second
// starts from "привет", the first one's result; the third ends in "ghbdtn", the second one's
// result. len is the length of the matching word.
TEST_F(EngineTest, RepeatDiagnosticsNoticeTheEngineConvertingItsOwnOutput) {
    engine->noteConvRepeat("ghbdtn", "привет", "boundary");
    wait(1.0);
    engine->noteConvRepeat("привет", "ghbdtn", "хоткей");
    engine->noteConvRepeat("abc", "ghbdtn", "enter");
    EXPECT_EQ(
        logCount(
            "⚠️ конверсия ОТ нашего же вывода: boundary→хоткей, len 6, через 1000мс"),
        1);
    EXPECT_EQ(
        logCount(
            "⚠️ повтор того же результата: хоткей→enter, len 6, через 0мс"),
        1);
}

// --- fixes for a kept word

TEST_F(EngineTest, TwoLeadingCapitalsLoseTheSecondOne) {
    // "GHbdtn " shows as "ПРивет " on the Russian layout, and just the second capital is lowered.
    // "IPhone" has the same pattern but is on the stop list.
    settings().setTwoCapsFix(true);
    useRussian();
    type("GHbdtn ");
    EXPECT_EQ(text(), "Привет ");
    EXPECT_EQ(logCount("две заглавные: 7 симв. исправлено"), 1);
    platform::sim::Desktop::current().focusedElement()->setText("");
    sources().userSelect(abc);
    wait(0.1);
    type("IPhone ");
    EXPECT_EQ(text(), "IPhone ");
    EXPECT_EQ(logCount("две заглавные: слово в стоп-списке, не трогаю"), 1);
}

// The word has two faults, a second capital and a missing "m". The capitals are fixed and that
// ends it, so the misspelling stays.
TEST_F(EngineTest, OnlyOneFixRetypesAWord) {
    settings().setTwoCapsFix(true);
    settings().setTypoFix(true);
    type("ACcomodate ");
    EXPECT_EQ(text(), "Accomodate ");
    EXPECT_EQ(logCount("опечатка:"), 0);
}

// Swapping the case of each letter would turn "mACOS" into "Macos"; the result is "macOS", so the
// word's own spelling wins. This fix hangs on the typo setting: with it off, "wORLD" stays.
TEST_F(EngineTest, CapsLockWordsComeBackInTheirCase) {
    settings().setTypoFix(true);
    type("hELLO ");
    type("mACOS ");
    EXPECT_EQ(text(), "Hello macOS ");
    EXPECT_EQ(logCount("caps lock: 6 симв. развёрнуто"), 2);
    settings().setTypoFix(false);
    type("wORLD ");
    EXPECT_EQ(text(), "Hello macOS wORLD ");
}

// --- the boundary check

TEST_F(EngineTest, ALetterRightAfterTheSpacePostponesTheConversionOnce) {
    // After Space a letter comes at about 10 ms, nothing is converted at 35 ms, and one conversion
    // is done by 85 ms. The letter delays the check but does not cancel it.
    kb().type("ghbdtn", 0.12);
    wait(0.8);
    kb().tap(K::space);
    wait(0.01);
    engine->handleKeyDown(K::a, "a", 0, 1.0, {}); // the next word begins 10 ms after Space
    wait(0.025);
    EXPECT_EQ(logCount("convert-word"), 0);
    wait(0.05);
    EXPECT_EQ(logCount("convert-word(авто)"), 1);
}

TEST_F(EngineTest, InAnOffApplicationTheBufferIsKeptButNothingConverts) {
    ExceptionStore::shared().setAppMode("com.example.editor", "off");
    engine->refreshFrontmostAppCache();
    type("ghbdtn ");
    EXPECT_EQ(text(), "ghbdtn ");
    EXPECT_EQ(logCount("авто молчит: приложение в исключениях (режим «выкл»)"), 1);
    EXPECT_EQ(engine->buffer().lastWord, "ghbdtn");
}

// The system turns two quick spaces into a period and a space, so what stands behind the word is
// not what was typed. The conversion has to put ". " back, not two spaces.
TEST_F(EngineTest, TheSystemPeriodOfADoubleSpaceSurvivesTheConversion) {
    platform::sim::Desktop::current().setAutomaticPeriodSubstitution(true);
    run();
    kb().type("ghbdtn", 0.12);
    wait(0.8);
    kb().tap(K::space);
    wait(0.01);
    kb().tap(K::space); // quick enough for the system's period
    wait(0.6);
    EXPECT_EQ(text(), "привет. ");
    EXPECT_EQ(logCount("двойной пробел: системная точка сохранена при boundary-конверсии"), 1);
}

TEST_F(EngineTest, AFlipBackWithinTheWindowIsRefused) {
    type("ghbdtn ");
    ASSERT_EQ(text(), "привет ");
    // The user's own undo retyped the word on the Latin layout at once.
    EngineTestAccess::antiResonance(*engine).allow("привет", "ghbdtn");
    // The engine's own conversion and the reverse one just recorded make a there-and-back pair,
    // which starts the freeze. The same keys that were converted at the top of the test are then
    // left alone.
    EXPECT_TRUE(EngineTestAccess::antiResonance(*engine).isFrozen());
    platform::sim::Desktop::current().focusedElement()->setText("");
    wait(0.5); // past the echo of the engine's own switch
    sources().userSelect(abc);
    wait(0.1);
    type("ghbdtn ");
    EXPECT_EQ(text(), "ghbdtn ");
    EXPECT_EQ(logCount("авто молчит: анти-резонанс заморозил конверсию (len 6)"), 1);
}

// --- before Return

TEST_F(EngineTest, ReturnConvertsTheWordBeforeItIsSent) {
    // The word is retyped before Return goes in, hence 6 characters logged and not 7. The buffer
    // then holds the converted word with the line break as its tail.
    type("ghbdtn\n");
    EXPECT_EQ(text(), "привет\n");
    EXPECT_EQ(logCount("convert-word(enter-pre): 6 симв. → RU"), 1);
    EXPECT_EQ(engine->buffer().lastWord, "привет");
    EXPECT_EQ(engine->buffer().lastTail, "\n");
    EXPECT_EQ(settings().rescuedCount(), 1);
}

TEST_F(EngineTest, ReturnWithModifiersPasses) {
    for (std::int64_t mod : {K::shift, K::command, K::option}) {
        typed().clear("test", __LINE__);
        kb().type("ghbdtn", 0.12);
        wait(0.8);
        EXPECT_FALSE(engine->convertBeforeReturn(mod == K::shift     ? 0x20000
                                                 : mod == K::command ? 0x100000
                                                                     : 0x80000));
        EXPECT_EQ(logCount("(enter-pre)"), 0);
        platform::sim::Desktop::current().focusedElement()->setText("");
    }
}

// On the Russian layout these keys show "3ю14". The 4 characters are repaired as a number to
// "3.14" and not converted as a word.
TEST_F(EngineTest, ANumericTypoBeatsTheConversionBeforeReturn) {
    settings().setTypoFix(true);
    useRussian();
    type("3.14\n");
    EXPECT_EQ(text(), "3.14\n");
    EXPECT_EQ(logCount("числовая опечатка(enter-pre): 4 симв. исправлено"), 1);
}

// One typed word serves the three calls, because a refusal leaves it in the buffer; the call that
// converts therefore comes last. The last two calls differ in a single flag of setFrontApp, which
// decides while developer mode is on.
TEST_F(EngineTest, ReturnPassesInOffAndDeveloperApplications) {
    ExceptionStore::shared().setAppMode("com.example.editor", "off");
    engine->refreshFrontmostAppCache();
    type("ghbdtn");
    EXPECT_FALSE(engine->convertBeforeReturn(0));
    ExceptionStore::shared().setAppMode("com.example.editor", "");
    engine->refreshFrontmostAppCache();
    settings().setDeveloperMode(true);
    EngineTestAccess::setFrontApp(*engine, "", true, false);
    EXPECT_FALSE(engine->convertBeforeReturn(0));
    EngineTestAccess::setFrontApp(*engine, "", false, false);
    EXPECT_TRUE(engine->convertBeforeReturn(0));
}

TEST_F(EngineTest, PersonalTypoWordsAreLearnedOnlyWhileTheFixerIsOnAndForgottenWhenItGoesOff) {
    auto& d = platform::foundation::UserDefaults::standard();
    settings().setTypoFix(false);
    wait(0.1);
    type("zorblat zorblat ");
    EXPECT_EQ(text(), "zorblat zorblat ");
    EXPECT_FALSE(d.hasObject(TypoFix::personalKey)) << "nothing typed is kept while the fixer is off";

    settings().setTypoFix(true);
    type("zorblat zorblat ");
    EXPECT_EQ(d.dictionaryForKey(TypoFix::personalKey), (platform::foundation::Value{{"zorblat", 2}}));
    EXPECT_TRUE(TypoFix::shared().isPersonal("zorblat"));

    settings().setTypoFix(false); // as the settings window writes it
    wait(0.1);
    // Switching the fixer off removes both stored keys and the word in memory. The log counts
    // words, not uses, hence 1 although "zorblat" was typed twice.
    EXPECT_FALSE(d.hasObject(TypoFix::personalKey));
    EXPECT_FALSE(d.hasObject(TypoFix::personalOrderKey));
    EXPECT_FALSE(TypoFix::shared().isPersonal("zorblat"));
    EXPECT_EQ(logCount("опечатки: исправление выключено — личный словарь стёрт, слов: 1"), 1);
}

// --- snippets

TEST_F(EngineTest, SnippetsEndWithTheirBoundaryOnce) {
    settings().setSnippetExpandSpace(true);
    settings().setSnippetExpandTab(true);
    settings().setSnippetExpandEnter(true);
    // A snippet that ends in a space swallows the Space that triggered it but keeps a Tab, and one
    // that ends in a line break still gets its Return. \r and \x01 are dropped while \t stays, so
    // "cr" gives "ab\tc".
    snippets.table = {{"sp", "one "}, {"ln", "two\n"}, {"cr", "a\rb\x01\tc"}};
    struct Case {
        std::string typed, shown;
    } cases[] = {{"sp ", "one "}, {"sp\t", "one \t"}, {"ln\n", "two\n\n"}, {"cr ", "ab\tc "}};
    for (auto& c : cases) {
        platform::sim::Desktop::current().focusedElement()->setText("");
        typed().clear("test", __LINE__);
        type(c.typed);
        EXPECT_EQ(text(), c.shown) << c.typed;
    }
    EXPECT_EQ(logCount("snippet: 2→4 симв., граница проглочена"), 4);
}

struct SnippetUndoCase {
    std::string name, typed, shown, word, tail, converted;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const SnippetUndoCase& c, std::ostream* os) { *os << c.name; }

class SnippetShortcutTest : public EngineTest, public ::testing::WithParamInterface<SnippetUndoCase> {};

// The buffer must hold the text as shown, not as the table has it. For "sp" and Space that is "one
// " with an empty tail, so nothing is erased twice. For "nul" nothing printable is left, so the
// last word is again "hello", with two spaces as its tail, and the shortcut converts that.
TEST_P(SnippetShortcutTest, ErasesOnlyWhatWasTyped) {
    const auto& c = GetParam();
    settings().setSnippetExpandSpace(true);
    settings().setSnippetExpandTab(true);
    snippets.table = {{"cr", "a\rb\x01\tc"}, {"sp", "one "}, {"nul", "\x01\x02"}};
    type("hello ");
    type(c.typed);
    ASSERT_EQ(text(), c.shown);
    EXPECT_EQ(engine->buffer().lastWord, c.word);
    EXPECT_EQ(engine->buffer().lastTail, c.tail);
    engine->handleSwitchHotkey();
    wait(0.6);
    EXPECT_EQ(text(), c.converted);
}

// After a snippet the shortcut erases only what was typed.
INSTANTIATE_TEST_SUITE_P(AfterASnippet, SnippetShortcutTest,
                         ::testing::Values(SnippetUndoCase{"with control characters then Space", "cr ",
                                                           "hello ab\tc ", "ab\tc", " ", "hello фи\tс "},
                                           SnippetUndoCase{"ending in its Space then Space", "sp ",
                                                           "hello one ", "one ", "", "hello щту "},
                                           SnippetUndoCase{"ending in its Space then Tab", "sp\t",
                                                           "hello one \t", "one ", "\t", "hello щту \t"},
                                           SnippetUndoCase{"of control characters alone then Space", "nul ",
                                                           "hello  ", "hello", "  ", "руддщ  "}),
                         NamedCase());

// An empty pick changes nothing. The "a" went to the engine alone, not to the field, so the text
// is just the snippet; a real pick also clears the buffer.
TEST_F(EngineTest, APickedSnippetIsTypedAtTheCaret) {
    engine->handleKeyDown(K::a, "a", 0, 1.0, {});
    engine->handleSnippetPicked("");
    EXPECT_EQ(engine->buffer().currentWord, "a");
    engine->handleSnippetPicked("подпись");
    wait(0.5);
    EXPECT_EQ(text(), "подпись");
    EXPECT_EQ(engine->buffer().currentWord, "");
    EXPECT_EQ(logCount("сниппет по хоткею: вставлено 7 симв."), 1);
}

// --- context

TEST_F(EngineTest, AClickClearsTheContextAtTheNextKey) {
    type("ghbdtn");
    platform::sim::Desktop::current().events().mouseDown();
    wait(0.1);
    // The click only marks the context; the buffer is cleared when the next key arrives, so "a"
    // starts a new word instead of joining "ghbdtn".
    EXPECT_TRUE(engine->inspect().pendingContextClear);
    engine->handleKeyDown(K::a, "a", 0, 1.0, {});
    EXPECT_EQ(engine->buffer().currentWord, "a");
    EXPECT_TRUE(engine->inspect().caretJumpedSinceClear);
}

TEST_F(EngineTest, AClickNoticedAfterTypingResumedKeepsTheWord) {
    engine->handleContextReset(platform::foundation::ProcessInfo::systemUptime());
    wait(0.01);
    engine->handleKeyDown(K::a, "a", 0, 1.0, {});
    engine->handleKeyDown(K::b, "b", 0, 1.0, {});
    // The click's time lies before "a" and "b" were typed, though it is reported after them. Those
    // letters were typed after the click, so they are kept and "c" joins them.
    engine->handleContextReset(platform::foundation::ProcessInfo::systemUptime() - 0.5);
    engine->handleKeyDown(K::c, "c", 0, 1.0, {});
    EXPECT_EQ(engine->buffer().currentWord, "abc");
    EXPECT_EQ(logCount("клик пришёл с опозданием, после набора — чищу контекст, но не слово"), 1);
}

TEST_F(EngineTest, TheLayoutOnlyShortcutCyclesAndForgetsTheWord) {
    engine->handleKeyDown(K::a, "a", 0, 1.0, {});
    engine->handleLayoutSwitchOnly();
    wait(0.1);
    EXPECT_EQ(source(), russian);
    EXPECT_EQ(engine->buffer().currentWord, "");
}

// The last number is the total and the five before it the stages; the total is given, not summed.
// Both limits are strict: 10.0 in all and 5.0 in one stage are not slow, 10.1 and 5.1 are.
TEST(ConversionTailSpansTest, SlowMeansTenMillisecondsInAllOrFiveInOneStage) {
    struct Case {
        ConversionTailSpans spans;
        bool slow;
    } cases[] = {
        {{1, 1, 1, 1, 1, 10.0}, false},
        {{1, 1, 1, 1, 1, 10.1}, true},
        {{5.0, 0, 0, 0, 0, 5}, false},
        {{0, 0, 5.1, 0, 0, 5.1}, true},
    };
    for (auto& c : cases) EXPECT_EQ(c.spans.isSlow(), c.slow) << c.spans.totalMs;
}

} // namespace
} // namespace quorvel::test
