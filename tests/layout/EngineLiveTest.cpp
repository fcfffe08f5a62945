/*
 * Drives the engine through fixes made before a word is finished, and through the state around
 * them: start-up, observers, seeding of application modes and secure input. Some tests type on the
 * simulated keyboard and read the field, so the whole key path runs. Others put a word into the
 * buffer through EngineTestAccess, set the time of the last key and call one engine method
 * directly. Work that the engine schedules runs only when the test moves the clock with wait() or
 * run(), so results are read after that. Log lines are counted to prove that something happened
 * exactly once.
 */
#include <sys/stat.h>
// Fixes of a word while it is typed, the engine's start-up and observers, and the secure-input watch.

#include <algorithm>
#include <fstream>

#include "keyboard/AppHealth.hpp"
#include "keyboard/SyntheticMarkers.hpp"
#include "layout/UndoLearner.hpp"
#include "platform/events/EventTap.hpp"
#include "platform/events/WindowList.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/sim/WindowServer.hpp"
#include "platform/system/Process.hpp"
#include "platform/ui/SpellChecker.hpp"
#include "settings/L10n.hpp"
#include "settings/NotificationNames.hpp"
#include "tests/layout/EngineFixture.hpp"

namespace quorvel::test {
namespace {

namespace K = platform::sim::Keys;
namespace ev = platform::events;

class EngineLiveTest : public EngineTest {
  protected:
    // Changes the field only. The engine's buffer does not learn of it, so a test that skips the
    // key path has to set both to the same word.
    void setField(const std::string& s) { platform::sim::Desktop::current().focusedElement()->setText(s); }
    // Key-downs posted through the tap's proxy by a fix.
    std::vector<ev::EventRef> posted;
    // Stands in for the tap's proxy: the events of a fix are kept in posted and do not reach the
    // editor. The vector only grows, so a test that makes several attempts clears it in between.
    TapPostFunction recorder() {
        return [this](const ev::EventRef& e) { posted.push_back(e); };
    }
};

// --- inline

TEST_F(EngineLiveTest, AWrongLayoutWordIsFixedInsideTheTapAtItsFourthLetter) {
    // On the Russian layout the keys [ j h j i j give х о р о ш о. The first three stay Latin; the
    // fourth makes "[jhj", which becomes "хоро".
    type("[jh");
    EXPECT_EQ(text(), "[jh"); // three letters are never fixed inline
    // The first "j" triggers the fix and the switch to Russian, so the remaining "ij" already
    // arrive as "шо" and need no fix of their own.
    type("jij");
    EXPECT_EQ(text(), "хорошо");
    EXPECT_EQ(source(), russian);
    EXPECT_EQ(logCount("inline-fix: 4→4 симв. LAT→CYR"), 1);
    EXPECT_EQ(switchCues(), 1);
    EXPECT_EQ(settings().rescuedCount(), 1);
    // The swallowed key's key-up never reached the editor.
    int downs = 0, ups = 0;
    // The fix swallows the key-down of the fourth letter. If its key-up were let through, the
    // editor would see one more key-up than key-down for this key.
    for (auto& e : platform::sim::Desktop::current().events().delivered()) {
        if (e.keyCode != K::j) continue;
        downs += e.type == ev::EventType::keyDown;
        ups += e.type == ev::EventType::keyUp;
    }
    EXPECT_EQ(downs, ups);
}

TEST_F(EngineLiveTest, TheInlineCandidateHasFourToSixteenLettersAndNoModifiers) {
    // The pending "j" is not in the buffer yet but counts towards the length: "[jh" makes 4 and is
    // fixed, "[j" makes 3, and the last row has 16 letters in the buffer and makes 17. The two
    // rows with flags are long enough and fail on the flags alone.
    struct Case {
        std::string typed;
        std::uint64_t flags;
        bool fixed;
    } cases[] = {
        {"[jh", 0, true},
        {"[j", 0, false},
        {"[jh", 0x20000, false},
        {"[jh", 0x100000, false},
        {"[jhjij[jhjij[jhj", 0, false}, // 17 with the pending key
    };
    for (auto& c : cases) {
        typed().clear("test", __LINE__);
        // The first row leaves its result behind as the last live fix; it is emptied so that the
        // later rows do not depend on it.
        EngineTestAccess::setLiveFixLast(*engine, "");
        typed().append(c.typed);
        posted.clear();
        bool swallowed = engine->tryInlineLiveFix("j", K::j, c.flags, recorder());
        EXPECT_EQ(swallowed, c.fixed) << c.typed << " " << c.flags;
        EXPECT_EQ(!posted.empty(), c.fixed) << c.typed;
    }
}

TEST_F(EngineLiveTest, TheSwallowedKeyUpIsSwallowedWithinTwoSecondsOnly) {
    typed().append("[jh");
    // A successful fix records which key it swallowed and when; the calls below use up that
    // record.
    ASSERT_TRUE(engine->tryInlineLiveFix("j", K::j, 0, recorder()));
    // The key-up of another key is let through and leaves the record in place, as the next line
    // shows.
    EXPECT_FALSE(engine->consumeInlineSwallowedKeyUp(K::k));
    EXPECT_TRUE(engine->consumeInlineSwallowedKeyUp(K::j));
    EXPECT_FALSE(engine->consumeInlineSwallowedKeyUp(K::j)); // once
    // The record was used up above, so it is set again by hand with the present time. After
    // exactly 2.0 seconds it is already too old.
    EngineTestAccess::setSwallowedKey(*engine, K::j, platform::foundation::ProcessInfo::systemUptime());
    wait(2.0);
    EXPECT_FALSE(engine->consumeInlineSwallowedKeyUp(K::j));
}

TEST_F(EngineLiveTest, NoInlineFixWhereLiveFixesDontBelong) {
    // Each entry sets up one situation in which the word, otherwise a candidate, must be left
    // alone. A developer tool needs two settings together: developer mode and a front application
    // marked as such.
    std::vector<std::function<void()>> setups = {
        [&] { EngineTestAccess::setFrontApp(*engine, "soft", false, false); },
        [&] { EngineTestAccess::setFrontApp(*engine, "", false, true); },
        [&] {
            settings().setDeveloperMode(true);
            EngineTestAccess::setFrontApp(*engine, "", true, false);
        },
        [&] { engine->noteSecureInput(true); },
        [&] { EngineTestAccess::setWordEdited(*engine, true); },
        [&] { settings().setInlineLiveFix(false); },
    };
    for (std::size_t i = 0; i < setups.size(); ++i) {
        typed().clear("test", __LINE__);
        // Three letters again, so that the pending "j" is the fourth and the length is no reason
        // to refuse.
        typed().append("[jh");
        setups[i]();
        EXPECT_FALSE(engine->tryInlineLiveFix("j", K::j, 0, recorder())) << i;
        // The front application, secure input, the edited mark and the inline setting go back to
        // neutral before the next entry is tried.
        EngineTestAccess::setFrontApp(*engine, "", false, false);
        engine->noteSecureInput(false);
        EngineTestAccess::setWordEdited(*engine, false);
        settings().setInlineLiveFix(true);
    }
}

// --- the pause-fix marker

TEST_F(EngineLiveTest, AfterAPauseTheMarkerComesBackBehindTheKeysAndFixesTheWord) {
    // The word is put in the field and in the buffer without typing, since typing its fourth
    // letter would have fixed it inline at once.
    setField("[jhj");
    typed().append("[jhj");
    // Makes the last key look one second old, which liveCheck() takes as a pause.
    EngineTestAccess::setLastRealKeyAt(*engine, platform::foundation::ProcessInfo::systemUptime() - 1.0);
    // The check itself changes no text. It posts a marker event that travels through the tap like
    // a key, and the fix is made when the marker arrives there.
    engine->liveCheck();
    EXPECT_EQ(engine->inspect().pauseFixSentCount, 1);
    EXPECT_NE(engine->inspect().pauseFixMarkerPostedAt, 0);
    engine->liveCheck(); // a second check within 0.5 s posts nothing
    EXPECT_EQ(engine->inspect().pauseFixSentCount, 1);
    // Lets the marker travel. Its arrival raises the second counter and sets the posting time back
    // to 0, which means that no marker is under way.
    wait(0.3);
    EXPECT_EQ(engine->inspect().pauseFixGotCount, 1);
    EXPECT_EQ(engine->inspect().pauseFixMarkerPostedAt, 0);
    EXPECT_EQ(text(), "хоро");
    EXPECT_EQ(logCount("pause-fix: пустышек отправлено 1, дошло 1"), 1);
    EXPECT_EQ(logCount("pause-fix (атомарно): 4→4 симв. LAT→CYR"), 1);
}

TEST_F(EngineLiveTest, TheMarkerWaitsForKeysAlreadyPressed) {
    setField("[jhj");
    typed().append("[jhj");
    EngineTestAccess::setLastRealKeyAt(*engine, platform::foundation::ProcessInfo::systemUptime() - 1.0);
    kb().chord({K::shift}, K::a); // on its way through the taps when the check posts the marker
    // The chord is queued but not delivered, so the check still sees a last key one second old and
    // posts its marker behind it.
    engine->liveCheck();
    wait(0.1);
    // The key reached the engine first: the word grew and was too fresh to fix.
    EXPECT_EQ(engine->inspect().pauseFixSentCount, 1);
    // The marker arrived and is counted, but arrival alone does not fix: the word and the time of
    // the last key are judged again at that moment.
    EXPECT_EQ(engine->inspect().pauseFixGotCount, 1);
    EXPECT_EQ(engine->buffer().currentWord, "[jhjA");
    EXPECT_EQ(text(), "[jhjA");
}

TEST_F(EngineLiveTest, AModifierHeldWhenTheMarkerComesBackPreventsTheFix) {
    setField("[jhj");
    typed().append("[jhj");
    EngineTestAccess::setLastRealKeyAt(*engine, platform::foundation::ProcessInfo::systemUptime() - 1.0);
    // The handler is called directly, so the marker's journey plays no part here; only the held
    // Shift differs between the two calls.
    kb().press(K::shift);
    engine->handlePauseFixMarker(recorder());
    EXPECT_TRUE(posted.empty());
    kb().release(K::shift);
    // The refusal did not use the word up: the same buffer is fixed as soon as the modifier is
    // released.
    engine->handlePauseFixMarker(recorder());
    EXPECT_FALSE(posted.empty());
}

// --- the classic live fix and the tail heal

TEST_F(EngineLiveTest, TheClassicLiveFixRetypesTheWordAfterAPause) {
    // With the inline fix off, the fourth letter passes as typed and the timed check does the
    // work. The 0.6 seconds that type() waits at its end are pause enough.
    settings().setInlineLiveFix(false);
    type("[jhj");
    EXPECT_EQ(text(), "хоро");
    EXPECT_EQ(logCount("live-fix: 4→4 симв. LAT→CYR"), 1);
    // The result is remembered, because the tail heal later compares the head of the word with it.
    EXPECT_EQ(engine->inspect().liveFixLast, "хоро");
    wait(1.0);
    EXPECT_EQ(logCount("live-fix:"), 1); // once
}

TEST_F(EngineLiveTest, TheClassicLiveFixHasNoUpperLimitButNeedsFourLetters) {
    settings().setInlineLiveFix(false);
    typed().append("[jh");
    // Time 0 makes the last key look long past, so the length alone decides below.
    EngineTestAccess::setLastRealKeyAt(*engine, 0);
    engine->liveCheck();
    EXPECT_EQ(logCount("live-fix:"), 0);
    // 3 letters and these 17 make 20, more than the 16 an inline fix would take.
    typed().append("jij[jhjij[jhjijjj");
    setField(engine->buffer().currentWord);
    engine->liveCheck();
    wait(1.0);
    EXPECT_EQ(logCount("live-fix: 20→20"), 1);
}

// The word is split into a head and a Latin tail: "хоро" equals the last live fix, so only "ij" is
// converted, to "шо". The joined word "хорошо" then becomes the last live fix itself.
TEST_F(EngineLiveTest, TheTailHealConvertsOnlyTheLatinTailAfterTheEnginesOwnFix) {
    settings().setInlineLiveFix(false);
    EngineTestAccess::setLiveFixLast(*engine, "хоро");
    typed().append("хороij");
    setField("хороij");
    EngineTestAccess::setLastRealKeyAt(*engine, 0);
    engine->liveCheck();
    wait(0.5);
    EXPECT_EQ(text(), "хорошо");
    EXPECT_EQ(logCount("live-heal: хвост 2 симв."), 1);
    EXPECT_EQ(engine->inspect().liveFixLast, "хорошо");
    // A head the engine did not produce is left alone.
    typed().clear("test", __LINE__);
    // Now the head "хоро" differs from the remembered "мама", so the same tail stays and the count
    // of heals remains 1.
    EngineTestAccess::setLiveFixLast(*engine, "мама");
    typed().append("хороij");
    engine->liveCheck();
    EXPECT_EQ(logCount("live-heal"), 1);
}

// --- taking a live fix back

// "[jhj" is fixed to "хоро" at its fourth letter, inside the tap or after a pause; the user takes the
// fix back and the whole word "[jhjij" stays as typed, now and the next time.
TEST_F(EngineLiveTest, AnUndoOfALiveFixKeepsTheWholeWord) {
    // The four ways to take the fix back. Each starts with "хоро" in the field and the Russian
    // layout on, and ends with the same text, so the checks in the loop can be shared.
    struct Case {
        const char* name;
        std::function<void()> undo; // leaves "[jhjij " in the field
    };
    // Calls the engine's handler for the switch shortcut directly, then waits until the word has
    // been retyped.
    auto shortcut = [&] {
        engine->handleSwitchHotkey();
        wait(0.6);
    };
    // Types n backspaces through the normal key path, so the engine follows the erasing in its
    // buffer as it would with a person.
    auto erase = [&](int n) { type(std::string(static_cast<std::size_t>(n), '\b')); };
    // The fix left the Russian layout selected. Without going back, the retyped keys would give
    // Cyrillic letters and not the word the user wants.
    auto onLatin = [&] {
        sources().userSelect(abc);
        wait(0.1);
    };
    const Case cases[] = {
        {"erased with its space, retyped",
         [&] {
             type("ij ");
             ASSERT_EQ(text(), "хорошо ");
             // Six letters and the space: 7 characters.
             erase(7);
             onLatin();
             type("[jhjij ");
         }},
        {"erased at once, retyped",
         [&] {
             erase(4);
             onLatin();
             type("[jhjij ");
         }},
        {"shortcut after the word",
         [&] {
             type("ij");
             ASSERT_EQ(text(), "хорошо");
             shortcut();
             ASSERT_EQ(text(), "[jhjij");
             type(" ");
         }},
        {"shortcut at once, the word typed on",
         [&] {
             shortcut();
             ASSERT_EQ(text(), "[jhj");
             // No layout is chosen by hand here: the shortcut has also brought the Latin layout
             // back, so these keys continue the word as "[jhjij".
             type("ij ");
         }},
    };
    // Each way is tried with the fix made inside the tap and with the fix made after a pause; what
    // is learned has to be the same.
    for (bool inlineDelivery : {true, false}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inlineDelivery ? ", inline" : ", direct"));
            settings().setInlineLiveFix(inlineDelivery);
            // Strikes are kept in the defaults as well as in the learner. Both stored values go
            // first and the object after them, so that the new one reads an empty record and the
            // count of 1 below belongs to this pass.
            defaults().removeObject("undoStrikeCount");
            defaults().removeObject("undoStrikeTime");
            platform::ProcessContext::current().drop<UndoLearner>();
            UndoLearner::shared(); // read afresh now
            clearLog();
            setField("");
            typed().clear("test", __LINE__);
            // The passes switch layouts back and forth in a short time; the guard's history is
            // emptied so that one pass does not influence the next.
            EngineTestAccess::antiResonance(*engine).resetHistory();
            onLatin();
            wait(1.0); // past the own-select grace
            type("[jhj");
            ASSERT_EQ(text(), "хоро");
            c.undo();
            EXPECT_EQ(text(), "[jhjij ");
            // The strike belongs to the finished word of 6 letters, not to the 4 letters that were
            // on screen when the fix came. A strike for "[jhj" would also be a wrong record, as
            // the user never typed it as a word.
            EXPECT_EQ(UndoLearner::shared()._strikeCount("[jhjij"), 1);
            EXPECT_EQ(UndoLearner::shared()._strikeCount("[jhj"), 0);
            EXPECT_EQ(logCount("undo-learn: откат зафиксирован — слово под session-защитой (len 6)"), 1);
            EXPECT_EQ(logCount("undo-learn: откат зафиксирован — слово под session-защитой (len 4)"), 0);
            // While typed again, the word passes through "[jhj" once more, where it was fixed the
            // first time. It must stay untouched there too, so the protection has to cover the
            // beginnings of the word.
            type("[jhjij ");
            EXPECT_EQ(text(), "[jhjij [jhjij ");
            // The one line is from the first, undone fix; the log prefix depends on the way the
            // fix was delivered.
            EXPECT_EQ(logCount(inlineDelivery ? "inline-fix:" : "live-fix:"), 1);
        }
    }
}

// The run is read from the end of the word. In "ab1" the last character is a digit, so the result
// is empty and not "ab".
TEST_F(EngineLiveTest, TrailingLatinRun) {
    EXPECT_EQ(Engine::trailingLatinRun("хороij"), "ij");
    EXPECT_EQ(Engine::trailingLatinRun("abc"), "abc");
    EXPECT_EQ(Engine::trailingLatinRun("ab1"), "");
    EXPECT_EQ(Engine::trailingLatinRun(""), "");
}

// --- tap time-outs

TEST_F(EngineLiveTest, TapTimeOutsSwitchTheInlineFixOffForAWhileThenForGood) {
    engine->disableInlineAfterTapTimeout();
    EXPECT_TRUE(engine->inspect().inlineDisabled);
    EXPECT_EQ(logCount("inline-fix отключён на 180с: система вырубала тап (таймаут 1 из 3)"), 1);
    // 179.9 and 0.2 seconds lie on either side of the 180-second cooldown.
    wait(179.9);
    EXPECT_TRUE(engine->inspect().inlineDisabled);
    wait(0.2);
    EXPECT_FALSE(engine->inspect().inlineDisabled);
    EXPECT_EQ(logCount("inline-fix включён обратно: кулдаун истёк, таймаутов подряд 1"), 1);
    // The return of the inline fix did not clear the count, so this time-out is the second of 3.
    engine->disableInlineAfterTapTimeout();
    EXPECT_EQ(logCount("(таймаут 2 из 3)"), 1);
    wait(180.1);
    engine->disableInlineAfterTapTimeout();
    EXPECT_EQ(logCount("inline-fix ОТКЛЮЧЁН до конца сессии: таймаут тапа 3-й раз подряд (страховка F5)"), 1);
    // More than twice the cooldown: after the third time-out no timer brings the inline fix back.
    wait(400);
    EXPECT_TRUE(engine->inspect().inlineDisabled);
}

// --- start-up and observers

TEST_F(EngineLiveTest, ASecondStartInstallsNothingNew) {
    typed().append("ab");
    EXPECT_TRUE(engine->start());
    // Posted without a "startedAt" value, so there is nothing to compare with the last key and the
    // word is simply cleared.
    platform::foundation::NotificationCenter::defaultCenter().post(quorvelVoiceInserted);
    run();
    // One observer: the buffer was cleared once, with one log line.
    EXPECT_EQ(logCount("буфер очищен из start()"), 1);
}

TEST_F(EngineLiveTest, EveryStartThatTakesWarmsUpAgainAndTheDataLoadsOnce) {
    auto& events = platform::sim::Desktop::current().events();
    // The fixture's own start has already run, so the number of table loads is taken here and
    // compared at the end.
    int tablesLoaded = logCount("опечатки: таблица");
    struct Case {
        bool refused;
        bool primed;
    } cases[] = {{true, false}, {false, true}, {false, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.refused ? "refused" : "taken");
        // Dropping the state makes the language data count as not ready; only a start that
        // succeeds makes it ready again.
        platform::ProcessContext::current().drop<Warm::State>();
        // With its tap invalid the engine has to create a new one, and the next line decides
        // whether the system allows it.
        events.invalidateTaps();
        events.setRefuseTapCreation(c.refused);
        EXPECT_EQ(engine->start(), !c.refused);
        EXPECT_EQ(AppHealth::engineRunning(), !c.refused);
        wait(0.1);
        EXPECT_EQ(Warm::isReady(), c.primed);
    }
    EXPECT_EQ(logCount("warm: языковые данные готовы"), 3); // the set-up's and the two taken starts'
    EXPECT_EQ(logCount("опечатки: таблица"), tablesLoaded) << "the typo tables are loaded once";
}

TEST_F(EngineLiveTest, TheSourceNotificationOfTheEnginesOwnSwitchIsOnlyCounted) {
    // "ghbdtn" with the space becomes "привет", and the engine selects the Russian layout itself.
    type("ghbdtn ");
    ASSERT_EQ(source(), russian);
    // The engine's own switch came back as a notification within a second: the user's choice stays.
    EXPECT_EQ(settings().lastLayoutLat(), "");
    sources().userSelect(abc);
    // Leaves the one-second window of the engine's own switch well behind, so the next selection
    // counts as the user's and is stored.
    wait(1.5);
    sources().userSelect(russian);
    run();
    EXPECT_EQ(settings().lastLayoutCyr(), russian);
}

TEST_F(EngineLiveTest, AForcedLayoutIsAppliedOnceOnTheFirstActivation) {
    auto& desktop = platform::sim::Desktop::current();
    int other = desktop.launch("com.example.chat", "Chat");
    // The layout is forced before the application is activated, since the activation is what
    // applies it.
    ExceptionStore::shared().setAppLayout("com.example.chat", "ru");
    desktop.activate(other);
    wait(0.1);
    EXPECT_EQ(source(), russian);
    EXPECT_EQ(logCount("жёсткая раскладка: com.example.chat → RU"), 1);
    EXPECT_TRUE(engine->inspect().pendingSoftReset);
    // The user goes back to Latin. This is the choice that must survive the visit to Spotlight; a
    // second forcing would select Russian again.
    sources().userSelect(abc);
    wait(1.1);
    // Spotlight and back: the application is not considered again.
    int spotlight = desktop.launch("com.apple.Spotlight", "Spotlight");
    platform::events::WindowInfo panel;
    panel.ownerPID = spotlight;
    panel.bounds = platform::events::WindowBounds{0, 0, 680, 56};
    panel.layer = 25;
    panel.alpha = 1.0;
    int window = desktop.windowServer().addWindow(panel);
    SpotlightWatch::poke();
    wait(0.1);
    EXPECT_EQ(engine->inspect().frontAppBID, "com.apple.Spotlight");
    desktop.windowServer().removeWindow(window);
    wait(0.3);
    SpotlightWatch::poke();
    wait(0.1);
    EXPECT_EQ(engine->inspect().frontAppBID, "com.example.chat");
    EXPECT_EQ(source(), abc);
    EXPECT_EQ(logCount("жёсткая раскладка"), 1);
}

TEST_F(EngineLiveTest, AVoiceInsertionClearsOrKeepsTheWordByWhenItStarted) {
    // The key goes straight to the engine's handler, which both fills the buffer and sets the time
    // that the insertions are compared with.
    engine->handleKeyDown(K::a, "a", 0, 1.0, {});
    double typedAt = engine->inspect().lastRealKeyAt;
    auto& center = platform::foundation::NotificationCenter::defaultCenter();
    // The dictation started a second before the key, so "a" was typed after it began and belongs
    // to the user's current word.
    center.post(quorvelVoiceInserted, nullptr, {}, {{"startedAt", typedAt - 1.0}});
    run();
    EXPECT_EQ(engine->buffer().currentWord, "a");
    EXPECT_EQ(logCount("голосовая вставка: человек печатал следом — рву группу, слово оставляю"), 1);
    // Here the key came first and the dictation a second later, so the inserted text follows the
    // old word and the buffer no longer matches the field.
    center.post(quorvelVoiceInserted, nullptr, {}, {{"startedAt", typedAt + 1.0}});
    run();
    EXPECT_EQ(engine->buffer().currentWord, "");
}

TEST_F(EngineLiveTest, ThePeriodSubstitutionSettingIsFollowed) {
    EXPECT_FALSE(engine->inspect().systemDoubleSpacePeriodEnabled);
    platform::sim::Desktop::current().setAutomaticPeriodSubstitution(true);
    // The change reaches the engine as a notification, so the scheduler has to run; no restart is
    // needed.
    run();
    EXPECT_TRUE(engine->inspect().systemDoubleSpacePeriodEnabled);
}

// --- seeding

class SeedingTest : public EngineLiveTest {
  protected:
    std::filesystem::path root, homeApps;
    void SetUp() override {
        EngineLiveTest::SetUp();
        root = dir / "apps";
        homeApps = platform::foundation::FileLocations::home() / "Applications";
        std::filesystem::create_directories(root);
    }
    // homeApps lies outside dir and is removed here as a whole; root lies inside dir and goes with
    // it in the base class.
    void TearDown() override {
        std::filesystem::remove_all(homeApps);
        EngineLiveTest::TearDown();
    }
    // Writes only what the scan needs: an Info.plist with the identifier. The folder's name is
    // free, so two bundles can share one identifier.
    void bundle(const std::filesystem::path& at, const std::string& bid) {
        std::filesystem::create_directories(at / "Contents");
        std::ofstream(at / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleName</key><string>X</string><key>CFBundleIdentifier</key><string>"
            << bid << "</string></dict></plist>\n";
    }
    // Sorted, because folders are not listed in a fixed order. Duplicates are kept, so the result
    // also shows how often an identifier was found.
    static std::vector<std::string> identifiers(const std::vector<ExceptionStore::SeedPair>& pairs) {
        std::vector<std::string> out;
        for (auto& p : pairs) out.push_back(p.bid + "=" + p.mode);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(SeedingTest, TheScanLooksIntoEachSubFolderOneLevelDeep) {
    bundle(root / "Code.app", "com.microsoft.VSCode");
    bundle(root / "Copy of Code.app", "com.microsoft.VSCode");
    bundle(root / "Notes.app", "com.apple.Notes"); // no built-in mode
    bundle(root / "Utilities" / "Terminal.app", "com.apple.Terminal");
    bundle(root / "Utilities" / "Old" / "iTerm.app", "com.googlecode.iterm2"); // two levels down
    bundle(root / "Utilities.app" / "Contents" / "Warp.app", "dev.warp.Warp"); // inside a bundle
    std::ofstream(root / "notes.txt") << "not a folder";
    std::filesystem::create_directories(root / "Empty");
    // A folder in the list may itself be a bundle. Its identifier has no built-in mode, so it adds
    // no pair.
    bundle(dir / "Spotlight.app", "com.apple.Spotlight");
    std::filesystem::create_directories(dir / "Spotlight.app" / "Inner.app");
    // The missing folder is passed over without disturbing the others. The scan does not merge
    // duplicates, hence "com.microsoft.VSCode" twice.
    auto pairs = Engine::scanInstalledApps({dir / "Spotlight.app", root, dir / "missing"});
    std::vector<std::string> expected{"com.apple.Terminal=off", "com.microsoft.VSCode=soft",
                                      "com.microsoft.VSCode=soft"};
    EXPECT_EQ(identifiers(pairs), expected);
}

TEST_F(SeedingTest, TheThreeApplicationFoldersAreScannedAndEachIdentifierSeededOnce) {
    EXPECT_EQ(Engine::applicationFolders(),
              (std::vector<std::filesystem::path>{"/System/Library/CoreServices/Spotlight.app",
                                                  "/Applications", homeApps, "/System/Applications"}));
    bundle(homeApps / "Code.app", "com.microsoft.VSCode");
    bundle(homeApps / "Utilities" / "Terminal.app", "com.apple.Terminal");
    bundle(homeApps / "Utilities" / "iTerm.app", "com.googlecode.iterm2");
    bundle(homeApps / "Notes.app", "com.apple.Notes");
    // The built-in mode would be "soft"; the checks below show that seeding leaves the user's
    // "off" in place but still records the identifier as seeded.
    ExceptionStore::shared().setAppMode("com.microsoft.VSCode", "off"); // the user's own choice
    engine->seedDefaultExceptions();
    wait(0.1);
    EXPECT_EQ(ExceptionStore::shared().appMode("com.apple.Terminal"), "off");
    EXPECT_EQ(ExceptionStore::shared().appMode("com.googlecode.iterm2"), "off");
    EXPECT_EQ(ExceptionStore::shared().appMode("com.microsoft.VSCode"), "off");
    EXPECT_EQ(ExceptionStore::shared().appMode("com.apple.Notes"), "");
    EXPECT_TRUE(ExceptionStore::shared().seededApps().count("com.microsoft.VSCode"));
    // The 3 are the two terminals and Code. Code counts as a candidate although its mode was not
    // changed; Notes has no built-in mode and does not count.
    EXPECT_EQ(logCount("seed: предзаполнены исключения для установленных программ (кандидатов 3)"), 1);

    // A mode the user removes is never put back.
    ExceptionStore::shared().setAppMode("com.apple.Terminal", "");
    // Terminal is already among the seeded identifiers, so its empty mode is read as the user's
    // decision, and with no new candidates there is no second log line.
    engine->seedDefaultExceptions();
    wait(0.1);
    EXPECT_EQ(ExceptionStore::shared().appMode("com.apple.Terminal"), "");
    EXPECT_EQ(logCount("seed:"), 1);
}

TEST(PropertyListTest, ReadsTheDictionaryOfAnInfoPlist) {
    auto v = platform::foundation::PropertyList::parse(
        "<plist><dict><key>a</key><string>x &amp; y</string><key>n</key><integer>3</integer>"
        "<key>b</key><true/><key>l</key><array><string>1</string><real>2.5</real></array></dict></plist>");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], "x & y");
    EXPECT_EQ((*v)["n"], 3);
    EXPECT_EQ((*v)["b"], true);
    EXPECT_EQ((*v)["l"][1], 2.5);
    // A list that breaks off gives no value at all, not the part read so far.
    EXPECT_FALSE(platform::foundation::PropertyList::parse("<plist><dict><key>a</key>"));
    EXPECT_FALSE(platform::foundation::PropertyList::parse("not xml"));
}

TEST(PropertyListTest, HostileOrStrangeInfoPlistsGiveNothing) {
    namespace PropertyList = platform::foundation::PropertyList;
    // Builds arrays nested to the given depth, empty at the core; 64 levels are read and 65 are
    // refused.
    auto nested = [](int depth) {
        std::string xml = "<plist>";
        for (int i = 0; i < depth; ++i) xml += "<array>";
        for (int i = 0; i < depth; ++i) xml += "</array>";
        return xml + "</plist>";
    };
    EXPECT_TRUE(PropertyList::parse(nested(64)));
    EXPECT_FALSE(PropertyList::parse(nested(65)));
    EXPECT_FALSE(PropertyList::parse(nested(20000)));
    // Numbers read the same in every locale, and only whole numbers count.
    auto v = PropertyList::parse("<plist><array><real> 2.5 </real><integer>-7</integer></array></plist>");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0], 2.5);
    EXPECT_EQ((*v)[1], -7);
    EXPECT_FALSE(PropertyList::parse("<plist><array><integer>7 apples</integer></array></plist>"));
    EXPECT_FALSE(PropertyList::parse("<plist><array><real>2,5</real></array></plist>"));
    // Twenty digits do not fit in 64 bits; the number is refused, not cut down to the largest
    // value.
    EXPECT_FALSE(
        PropertyList::parse("<plist><array><integer>99999999999999999999</integer></array></plist>"));
    // Not files: nothing is read, nothing waits.
    auto dir =
        platform::foundation::FileLocations::temporary() / ("quorvel-plist-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder");
    // Opening a pipe for reading waits until someone writes, and /dev/zero never ends, so the
    // reader has to turn down whatever is not a regular file.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (auto p : {dir / "folder", dir / "fifo", std::filesystem::path("/dev/zero"), dir / "missing"})
        EXPECT_FALSE(PropertyList::read(p)) << p;
    std::filesystem::remove_all(dir);
}

// --- secure input

TEST_F(EngineLiveTest, SecureInputIsLoggedOnceEachWayWithItsHolder) {
    int pid = platform::sim::Desktop::current().launch("com.example.vault", "Vault");
    // Replaces the registry tool with a fixed answer that names the launched application's
    // process, so the holder's pid can be turned into the name "Vault".
    EngineServices::shared().secureInputQuery = [pid] {
        return std::optional<std::string>("| \"IOConsoleUsers\" = ({\"kCGSSessionSecureInputPID\"=" +
                                          std::to_string(pid) + ",\"kCGSSessionOnConsoleKey\"=Yes})");
    };
    engine->noteSecureInput(true);
    // The state is already on, so this call changes nothing and logs nothing.
    engine->noteSecureInput(true);
    // The holder is looked up in the background; its name is known only after the scheduler has
    // run.
    wait(0.1);
    EXPECT_TRUE(AppHealth::flags().secureInputOn);
    EXPECT_EQ(AppHealth::flags().secureInputHolder, "Vault");
    EXPECT_EQ(logCount("secure input ВКЛЮЧЁН — macOS прячет клавиатуру"), 1);
    EXPECT_EQ(logCount("secure input: держатель — Vault (pid " + std::to_string(pid) + ")"), 1);
    wait(0.5);
    engine->noteSecureInput(false);
    EXPECT_FALSE(AppHealth::flags().secureInputHolder);
    // It was held for 0.1 + 0.5 = 0.6 seconds and the log says 0: seconds are cut off, not
    // rounded.
    EXPECT_EQ(logCount("secure input СНЯТ (держали ~0с) — Quorvel снова видит клавиатуру"), 1);
    // The query belongs to the shared services, so the real tool is put back when the test is
    // done.
    EngineServices::shared().secureInputQuery = [] {
        return platform::system::runTool("/usr/sbin/ioreg", {"-l", "-w0"});
    };
}

TEST_F(EngineLiveTest, AHolderFoundAfterSecureInputEndedIsDropped) {
    EngineServices::shared().secureInputQuery = [] {
        return std::optional<std::string>("\"kCGSSessionSecureInputPID\"=77");
    };
    engine->noteSecureInput(true);
    engine->noteSecureInput(false); // before the background search reports
    wait(0.1);
    EXPECT_FALSE(AppHealth::flags().secureInputHolder);
    // The search still finishes and logs what it found, only the health flag stays empty. No
    // application has process 77, so the text for an unknown holder stands in for a name.
    EXPECT_EQ(logCount("secure input: держатель — " + L10n::t("health.holderUnknown") + " (pid 77)"), 1);
    EngineServices::shared().secureInputQuery = [] {
        return platform::system::runTool("/usr/sbin/ioreg", {"-l", "-w0"});
    };
}

// The key must stand in its quotes and the first match wins. 99999999999 is above 2147483647, the
// largest 32-bit value, and gives no pid; bytes that are not valid UTF-8 give none either.
TEST(SecureInputHolderTest, ThePidIsReadFromTheRegistryOutput) {
    struct Case {
        std::string output;
        std::optional<std::int32_t> pid;
    } cases[] = {
        {"\"kCGSSessionSecureInputPID\"=123", 123},
        {"x \"kCGSSessionSecureInputPID\"=1 \"kCGSSessionSecureInputPID\"=2", 1},
        {"\"kCGSSessionSecureInputPID\"=99999999999", std::nullopt},
        {"kCGSSessionSecureInputPID=5", std::nullopt},
        {"\xff\xfe", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(Engine::secureInputHolderPID(c.output), c.pid) << c.output;
}

// A tool that does not exist gives no value, which differs from an empty output. The output of a
// tool that runs comes back whole, with its final line break.
TEST(SecureInputHolderTest, TheRegistryToolIsMissingHere) {
    EXPECT_FALSE(platform::system::runTool("/usr/sbin/ioreg", {"-l", "-w0"}));
    EXPECT_EQ(platform::system::runTool("/bin/echo", {"hi"}), "hi\n");
}

} // namespace
} // namespace quorvel::test
