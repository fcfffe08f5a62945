/*
 * Checks the synthetic typing that erases characters and inserts text in the focused field.
 * Requests are queued and carried out one after another when the test runs the scheduler, each
 * reporting to its completion whether it wrote. The recorded waits, the delivered events and the
 * log line describe the same run from three sides. Special routes cover password fields, the
 * program's own text view, a rival tap, Spotlight, canvas objects and the inline form used inside
 * a tap callback.
 */
#include "platform/events/EventTap.hpp"
#include "platform/text/Text.hpp"
#include "tests/keyboard/TextAccessFixture.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
namespace ev = platform::events;
namespace Keys = platform::sim::Keys;

class TextReplacerTest : public TextAccessTest {
  protected:
    // Counts the synthetic events a listen-only session tap sees: HID posts pass it, annotated ones don't.
    static ev::EventRef counting(ev::TapProxy, ev::EventType, const ev::EventRef& e, void* seen) {
        // The tap's user pointer is the test's own counter, which must outlive the tap. The event
        // is passed on unchanged.
        ++*static_cast<int*>(seen);
        return e;
    }
    // The tap gets events only once its source is on the main run loop. The fixture keeps the
    // source, while the caller has to hold the returned tap for as long as it counts.
    std::shared_ptr<ev::MachPort> countingTap(int* seen) {
        desktop().setAccessibilityTrusted(true);
        auto tap = ev::MachPort::createTap(ev::EventTapLocation::session, ev::EventTapPlacement::tailAppend,
                                           ev::EventTapOptions::listenOnly, 0xC00, &counting, seen);
        auto source = ev::RunLoopSource::forTap(tap);
        source->addToMainRunLoop();
        sources_.push_back(source);
        return tap;
    }
    std::vector<bool> completions;
    // Appends one result per finished request, so a list of two also proves that two completions
    // ran.
    TextReplacer::Completion record() {
        return [this](bool written) { completions.push_back(written); };
    }
    std::vector<std::shared_ptr<ev::RunLoopSource>> sources_;
};

TEST_F(TextReplacerTest, ReplaceErasesAndTypesWithItsWaitsAndLogLine) {
    type("abc");
    TextReplacer::replace(3, "привет ", std::nullopt, false, record());
    run();
    EXPECT_EQ(field().text(), "привет ");
    // One pause of 9000, then 900 and 1800 for each of the three erasing keys, then 800 for the
    // single text chunk.
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{9000, 900, 1800, 900, 1800, 900, 1800, 800}));
    EXPECT_EQ(completions, std::vector<bool>{true});
    // The waits add up to 9000 + 3 * 2700 + 800 = 17900 microseconds, logged as 17 whole
    // milliseconds with the pause included.
    EXPECT_EQ(logCount("synth: replace −3+7 · очередь 0мс · синтез 17мс · пауза 9мс"), 1);
    for (auto& e : pipeline().delivered()) EXPECT_EQ(e.userData, qvSyntheticMarker());
}

TEST_F(TextReplacerTest, ASelectionOrSpotlightGetsAForwardDeleteFirst) {
    type("abcXY");
    field().setSelection({3, 2});
    // The forward delete removes the selected "XY", and the one backspace then takes "c". Without
    // the first key the backspace would only clear the selection. The waits show two key presses.
    TextReplacer::replace(1, "d", std::nullopt, false);
    run();
    EXPECT_EQ(field().text(), "abd");
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{9000, 900, 1800, 900, 1800, 800}));
}

TEST_F(TextReplacerTest, NothingToEraseMeansNoWaitBeforeTyping) {
    type("x");
    // The last argument asks for Return after the text: 800 belongs to the text, 1800 is the gap,
    // and 900 belongs to the Return key.
    TextReplacer::replace(0, "y", std::nullopt, true);
    run();
    EXPECT_EQ(field().text(), "xy\n");
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{800, 1800, 900}));
}

TEST_F(TextReplacerTest, ANegativeCountErasesNothingAndLogsZero) {
    type("ab");
    TextReplacer::replace(-2, "c", std::uint32_t{45000}, false);
    run();
    EXPECT_EQ(field().text(), "abc");
    // The log names the requested pause of 45 ms, yet the synthesis time is 0 ms, because the
    // pause is skipped when nothing is erased.
    EXPECT_EQ(logCount("synth: replace −0+1 · очередь 0мс · синтез 0мс · пауза 45мс"), 1);
}

TEST_F(TextReplacerTest, LongTextGoesOutInChunksOfTwelveUnits) {
    // 25 units go out as 12 + 12 + 1.
    TextReplacer::insert(std::string(25, 'a'), false, 0);
    run();
    std::vector<std::size_t> sizes;
    for (auto& e : pipeline().delivered())
        if (e.type == ev::EventType::keyDown) sizes.push_back(e.characters.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{12, 12, 1}));
    EXPECT_EQ(field().text(), std::string(25, 'a'));
}

TEST_F(TextReplacerTest, ChunksNeverSplitASurrogatePairOrACluster) {
    using V = std::vector<std::u16string>;
    // Eleven letters and the two-unit emoji would make 13, so the first chunk stops at 11 and the
    // pair moves on whole.
    EXPECT_EQ(TextReplacer::chunks(u"aaaaaaaaaaa😀b"), (V{u"aaaaaaaaaaa", u"😀b"}));
    // Ten letters plus a three-unit cluster would also make 13, so the letter moves together with
    // its accents.
    EXPECT_EQ(TextReplacer::chunks(u"aaaaaaaaaae\u0301\u0301"), (V{u"aaaaaaaaaa", u"e\u0301\u0301"}));
    // A cluster longer than a chunk is cut between code points.
    std::u16string long_ = u"e" + std::u16string(11, u'\u0301') + u"😀";
    // The letter and its eleven accents fill exactly 12 units, which leaves the emoji for a second
    // chunk.
    auto parts = TextReplacer::chunks(long_);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size(), 12u);
    EXPECT_EQ(parts[1], u"😀");
    EXPECT_TRUE(TextReplacer::chunks(u"").empty());
}

TEST_F(TextReplacerTest, TwoReplacesNeverInterleave) {
    type("ab");
    TextReplacer::replace(1, "XYZ", std::nullopt, false);
    TextReplacer::replace(2, "12", std::nullopt, false);
    run();
    // The first request gives "aXYZ"; the second then erases "YZ" and types "12". Mixed keystrokes
    // would end in another text.
    EXPECT_EQ(field().text(), "aX12");
}

TEST_F(TextReplacerTest, ARivalTapSendsSynthesisBelowItUnlessSpotlightIsOpen) {
    int seen = 0;
    auto tap = countingTap(&seen);
    TextReplacer::insert("a", false, 0);
    run();
    EXPECT_EQ(seen, 2); // at HID: down and up pass our tap
    addRivalTap();
    platform::dispatch::Scheduler::advance(6); // past the rival check's cache
    TextReplacer::insert("b", false, 0);
    run();
    // The count has not moved although "b" was typed, so these events entered below the counting
    // tap.
    EXPECT_EQ(seen, 2); // annotated session: below every tap
    EXPECT_EQ(logCount("соседний перехватчик клавиатуры: karabiner — синтетика идёт ниже него"), 1);
    openSpotlight();
    TextReplacer::insert("c", false, 0);
    run();
    // With Spotlight open the posts go in at HID again, adding one down and one up.
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(field().text(), "abc");
}

TEST_F(TextReplacerTest, SecureInputInAPasswordFieldRefusesToType) {
    pipeline().setSecureInput(true);
    // The test sets both the system's secure input state and a password field in focus. Refused
    // requests still call their completions, with false.
    field().setSubrole("AXSecureTextField");
    TextReplacer::insert("secret", false, 0, record());
    TextReplacer::replace(2, "xy", std::nullopt, false, record());
    run();
    EXPECT_EQ(field().text(), "");
    EXPECT_TRUE(pipeline().delivered().empty());
    EXPECT_EQ(completions, (std::vector<bool>{false, false}));
    EXPECT_EQ(logCount("synth: писать нельзя — insert(6 симв.) пропущен"), 1);
    EXPECT_EQ(logCount("synth: писать нельзя — replace(-2+2) пропущен"), 1);
}

TEST_F(TextReplacerTest, OurOwnEditableViewIsEditedDirectly) {
    auto view = std::make_shared<platform::sim::OwnTextView>("hello wrld");
    desktop().activateOwnApplication(view);
    // Four characters before the caret, "wrld", are replaced in the view itself, which reports one
    // text change and receives no events.
    TextReplacer::replace(4, "world", std::nullopt, false, record());
    run();
    EXPECT_EQ(view->string(), "hello world");
    EXPECT_EQ(view->didChangeTextCount(), 1);
    EXPECT_TRUE(pipeline().delivered().empty());
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(logCount("synth: своё поле — заменили напрямую (-4+5), без синтетики"), 1);
    // With a selection, or fewer characters than asked, it types instead.
    view->setSelection({0, 2});
    TextReplacer::replace(1, "x", std::nullopt, false);
    // The caret now has a single character before it, fewer than the three to be erased.
    view->setSelection({1, 0});
    TextReplacer::replace(3, "x", std::nullopt, false);
    run();
    EXPECT_EQ(view->didChangeTextCount(), 1);
    EXPECT_FALSE(pipeline().delivered().empty());
}

TEST_F(TextReplacerTest, InlineReplacementHandsEveryEventOverAtOnce) {
    std::vector<ev::EventRef> posted;
    auto post = [&](const ev::EventRef& e) { posted.push_back(e); };
    EXPECT_TRUE(TextReplacer::replaceInline(2, "ok", post));
    // Two backspaces make four events, down and up each, and the text adds two more, so index 4 is
    // the text's key-down.
    ASSERT_EQ(posted.size(), 6u);
    EXPECT_EQ(posted[0]->integerValueField(ev::EventField::keyboardEventKeycode), 51);
    EXPECT_EQ(posted[4]->keyboardUnicodeString(), u"ok");
    for (auto& e : posted)
        EXPECT_EQ(e->integerValueField(ev::EventField::eventSourceUserData), qvSyntheticMarker());
    // The inline form runs inside the tap callback, where a sleep would hold up the keyboard.
    EXPECT_TRUE(waits.empty());
    posted.clear();
    // Nothing to do and a negative count are both refused here, whereas the queued form treats a
    // negative count as zero.
    EXPECT_FALSE(TextReplacer::replaceInline(0, "", post));
    EXPECT_FALSE(TextReplacer::replaceInline(-1, "x", post));
    pipeline().setFailEventCreation(true);
    // If an event cannot be created, nothing at all is posted. Posting part of the batch could
    // erase text without typing its replacement.
    EXPECT_FALSE(TextReplacer::replaceInline(1, "x", post));
    pipeline().setFailEventCreation(false);
    EXPECT_TRUE(posted.empty());
    openSpotlight();
    EXPECT_TRUE(TextReplacer::replaceInline(1, "x", post));
    // Spotlight gets the forward delete ahead of the backspaces, as in the queued form.
    EXPECT_EQ(posted.front()->integerValueField(ev::EventField::keyboardEventKeycode), 117);
}

// Inside the tap the text is cut without the UTF-16 round trip; the chunks stay those of `chunks`.
TEST_F(TextReplacerTest, InlineChunksAreThoseOfTheGeneralCut) {
    // The samples mix scripts, combining marks, joined emoji, skin tones, surrogate pairs near the
    // chunk limit and broken UTF-8.
    for (std::string text :
         {"привет", "Ёлка e\u0301", "abcdefghijklmnopq", "👨‍👩‍👧‍👦👨‍👩‍👧‍👦",
          "a👍🏽b👍🏽c👍🏽d👍🏽", "bad\xD0 bytes\xFF\xE0\x80 here",
          "e\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301x",
          "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600a\U0001F600\U0001F600"}) {
        std::vector<std::u16string> posted;
        auto post = [&](const ev::EventRef& e) {
            // Text travels on key code 0, and counting only the key-downs keeps each chunk from
            // being collected twice.
            if (e->integerValueField(ev::EventField::keyboardEventKeycode) == 0 &&
                e->type() == ev::EventType::keyDown)
                posted.push_back(e->keyboardUnicodeString());
        };
        ASSERT_TRUE(TextReplacer::replaceInline(0, text, post)) << text;
        // Comparing with the converted text also pins how broken bytes are replaced, not only
        // where the cuts fall.
        EXPECT_EQ(posted, TextReplacer::chunks(platform::text::toUtf16(text))) << text;
    }
}

TEST_F(TextReplacerTest, CanvasObjectTextGoesInThroughReturnAndEscape) {
    TextReplacer::replaceCanvasObjectText("Заголовок", record());
    run();
    std::vector<std::int64_t> keys;
    for (auto& e : pipeline().delivered())
        if (e.type == ev::EventType::keyDown) keys.push_back(e.keyCode);
    EXPECT_EQ(keys, (std::vector<std::int64_t>{36, 0, 53}));
    // In order: 900 for Return, 60000 before the text, 800 for its one chunk, 20000 before
    // leaving, and 900 for Escape.
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{900, 60000, 800, 20000, 900}));
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(TextReplacerTest, TheSacrificeKeyOnlyForChromiumFamilyApps) {
    TextReplacer::sacrificeKeyAfterClipboardRead();
    EXPECT_TRUE(pipeline().delivered().empty());
    // The accessor returns a reference to shared state, so this assignment switches the behaviour
    // on for later calls too.
    TextReplacer::primeFirstKey() = true;
    TextReplacer::sacrificeKeyAfterClipboardRead();
    run();
    // One key press, down and up, with a wait of 1200 recorded for each of the two.
    ASSERT_EQ(pipeline().delivered().size(), 2u);
    EXPECT_EQ(pipeline().delivered()[0].keyCode, 79);
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{1200, 1200}));
    EXPECT_EQ(logCount("жертва после ⌘C отправлена (Chromium/Electron)"), 1);
}

} // namespace
