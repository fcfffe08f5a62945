/*
 * Checks the buffer that mirrors recent typing: the word in progress, the last completed word with
 * its tail of separators, and the session words that a group conversion draws on. append() grows
 * the current word, boundary() completes it or extends the tail, and backspace() walks the same
 * path in reverse. A conversion is offered with the number of characters to delete, and its result
 * has to be written back so that the buffer still matches the screen. Timing tests either advance
 * the scheduler's clock or pass explicit times to boundary().
 */
#include "layout/KeystrokeBuffer.hpp"
#include "platform/text/Text.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
namespace Clock = platform::dispatch::Clock;
namespace Scheduler = platform::dispatch::Scheduler;
using Word = KeystrokeBuffer::SessionWord;
using Item = KeystrokeBuffer::Item;

class KeystrokeBufferTest : public quorvel::test::SettingsTest {
  protected:
    // Letters are typed; "_" is a space, "|" a Return, ">" a Tab, "<" a Backspace.
    void play(const std::string& keys) {
        // Splitting by characters rather than bytes hands a letter and its combining mark to
        // append() as one keystroke.
        for (const std::string& k : platform::text::characters(keys)) {
            if (k == "_")
                b.boundary(" ", Clock::uptime());
            else if (k == "|")
                b.boundary("\n", Clock::uptime());
            else if (k == ">")
                b.boundary("\t", Clock::uptime());
            else if (k == "<")
                b.backspace();
            else
                b.append(k);
        }
    }
    KeystrokeBuffer b;
};

TEST_F(KeystrokeBufferTest, BackspaceMirrorsTheScreen) {
    struct Case {
        const char* keys;
        const char* current;
        const char* last;
        const char* tail;
        std::vector<Word> session;
    };
    // In "one_two_<<" the first Backspace removes the space after "two", and the second reopens
    // "two" and takes its "o". That leaves "tw" as the current word, and "one" with its space
    // becomes the last completed word again.
    const Case cases[] = {
        {"ab_<", "", "ab", "", {{"ab", ""}}},
        {"ab_<<", "a", "", "", {}}, // back into the word
        {"x_<<", "", "", "", {}},   // the last letter takes the context with it
        {"one_two_<<", "tw", "one", " ", {{"one", " "}}},
        {"ab__<", "", "ab", " ", {{"ab", " "}}},
        {"one_ab<<", "", "", "", {}}, // erasing the current word drops the context
        {"_|ab", "ab", "", "", {}},   // separators before any word are not a tail
        {"<<ab", "ab", "", "", {}},
    };
    for (auto& c : cases) {
        b = KeystrokeBuffer();
        play(c.keys);
        EXPECT_EQ(b.currentWord, c.current) << c.keys;
        EXPECT_EQ(b.lastWord, c.last) << c.keys;
        EXPECT_EQ(b.lastTail, c.tail) << c.keys;
        EXPECT_EQ(b.sessionWords, c.session) << c.keys;
    }
    EXPECT_EQ(logCount("буфер очищен"), 0); // nothing to report from an empty buffer
}

TEST_F(KeystrokeBufferTest, BackspaceCountsCharactersNotBytes) {
    b.append("е\u0308ж"); // "ёж" with a combining diaeresis
    b.backspace();
    EXPECT_EQ(b.currentWord, "е\u0308");
    // The family emoji is several code points joined together, yet a single Backspace removes all
    // of it.
    b.append("👨‍👩‍👧");
    b.backspace();
    EXPECT_EQ(b.currentWord, "е\u0308");
}

TEST_F(KeystrokeBufferTest, ClearLogsTheLengthsOnly) {
    play("abc_де");
    // Taken before the clock moves, to show that clear() does not count as typing activity.
    double activity = b.lastActivity;
    Scheduler::advance(3);
    b.clear("handleEscape", 42);
    // The lengths are characters: 2 for the unfinished "де", which is four bytes long, and 3 for
    // the completed "abc".
    EXPECT_EQ(logCount("буфер очищен из handleEscape:42 — было «2 симв. + завершённое 3»"), 1);
    EXPECT_EQ(logText().find("abc"), std::string::npos);
    EXPECT_TRUE(b.currentWord.empty() && b.lastWord.empty() && b.lastTail.empty() && b.sessionWords.empty());
    EXPECT_EQ(b.lastActivity, activity);
    // The buffer is already empty, so a second clear() adds no log line.
    b.clear("again", 1);
    EXPECT_EQ(logCount("буфер очищен"), 1);
}

TEST_F(KeystrokeBufferTest, TypingGapsAreKeptPerWord) {
    Scheduler::advance(5); // the pause before the first letter does not count
    b.append("a");
    Scheduler::advance(0.5);
    b.append("b");
    Scheduler::advance(0.25);
    b.append("c");
    // The pauses were 0.5 and then 0.25; the shorter one that came later does not replace the
    // longer.
    EXPECT_DOUBLE_EQ(b.currentWordGap, 0.5);
    // Completing the word moves its gap to lastWordGap and starts the next word from zero.
    b.boundary(" ", Clock::uptime());
    EXPECT_DOUBLE_EQ(b.lastWordGap, 0.5);
    EXPECT_EQ(b.currentWordGap, 0);
    b.backspace();
    b.backspace(); // back into "abc": its gap comes back with it
    EXPECT_EQ(b.currentWord, "ab");
    EXPECT_DOUBLE_EQ(b.currentWordGap, 0.5);
}

TEST_F(KeystrokeBufferTest, DoubleSpaceIsMeasured) {
    play("ok");
    // Explicit times make the gap exact: 10.25 minus 10.0 is 0.25 with no rounding, so plain
    // equality works.
    b.boundary(" ", 10.0);
    EXPECT_EQ(b.lastTailFirstSpaceAt, 10.0);
    b.boundary(" ", 10.25);
    EXPECT_EQ(b.lastTailDoubleSpaceGap, 0.25);
    b.boundary(" ", 11.0); // a third space keeps the pair
    EXPECT_EQ(b.lastTailDoubleSpaceGap, 0.25);
    b.backspace();
    EXPECT_EQ(b.lastTailDoubleSpaceGap, 0.25);
    // One space is left in the tail, but both the gap and the time of the first space are
    // forgotten.
    b.backspace(); // over the second space
    EXPECT_FALSE(b.lastTailDoubleSpaceGap);
    EXPECT_FALSE(b.lastTailFirstSpaceAt);

    b = KeystrokeBuffer();
    play("ok");
    // The tail starts with a tab, so the space after it is not taken as the first of a pair.
    b.boundary("\t", 10.0);
    b.boundary(" ", 10.1);
    EXPECT_FALSE(b.lastTailDoubleSpaceGap);
    EXPECT_FALSE(b.lastTailFirstSpaceAt);

    b = KeystrokeBuffer();
    play("ok");
    b.boundary(" ", 10.0);
    b.boundary(" ", 10.2);
    // The new tail replaces the two spaces both in lastTail and in the last session word. The
    // measured gap is dropped because it described spaces that are gone.
    b.applyCompletedTail(". ");
    EXPECT_EQ(b.lastTail, ". ");
    EXPECT_EQ(b.sessionWords.back().tail, ". ");
    EXPECT_FALSE(b.lastTailDoubleSpaceGap);
}

TEST_F(KeystrokeBufferTest, GroupLimits) {
    // Two words of 99 letters with a space after each come to exactly 200 characters, which is
    // still allowed; one more letter goes over the limit.
    play(std::string(99, 'a') + "_" + std::string(99, 'b') + "_");
    auto g = b.groupForConversion();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->deleteCount, 200);
    EXPECT_EQ(g->words.size(), 2u);
    b.append("c");
    EXPECT_FALSE(b.groupForConversion()); // 201

    struct Case {
        const char* keys;
        bool group;
    };
    const Case cases[] = {
        {"one_", false},         // a single word
        {"one_tw", true},        // the current word counts
        {"one>two", false},      // a tab in a tail
        {"one|two", false},      // a line break in a tail
        {"е\u0308ж_two", false}, // a combining mark cannot be retyped key by key
    };
    for (auto& c : cases) {
        b = KeystrokeBuffer();
        play(c.keys);
        EXPECT_EQ(b.groupForConversion().has_value(), c.group) << c.keys;
    }
}

TEST_F(KeystrokeBufferTest, GroupExpiresAfterEightIdleSeconds) {
    play("one_two");
    // Exactly eight seconds is still in time; the extra 0.01 below is what makes the group expire.
    Scheduler::advance(8.0);
    auto g = b.groupForConversion();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->words, (std::vector<Word>{{"one", " "}, {"two", ""}}));
    // Three letters, a space and three letters.
    EXPECT_EQ(g->deleteCount, 7);
    Scheduler::advance(0.01);
    EXPECT_FALSE(b.groupForConversion());
}

TEST_F(KeystrokeBufferTest, WordForConversion) {
    EXPECT_FALSE(b.wordForConversion(true));
    EXPECT_FALSE(b.wordForConversion(false));
    play("abcd_");
    // Passing true asks for the completed word. Its count covers the separator too: four letters
    // and one space make 5.
    EXPECT_EQ(b.wordForConversion(true), (Item{"abcd", 5, " "}));
    // With no word in progress, passing false falls back to the completed one.
    EXPECT_EQ(b.wordForConversion(false), (Item{"abcd", 5, " "}));
    play("xy");
    // Reaching "abcd" now means deleting everything typed after it as well: 4 + 1 + 2 = 7. The
    // text " xy" is returned so that it can be restored behind the converted word.
    EXPECT_EQ(b.wordForConversion(true), (Item{"abcd", 7, " xy"}));
    EXPECT_EQ(b.wordForConversion(false), (Item{"xy", 2, ""}));
}

TEST_F(KeystrokeBufferTest, ABoundaryThatTypedNothingEndsTheWordAndRecordsNothing) {
    play("abcd");
    // An empty separator still completes the word, but the tail stays empty, so the count is 4
    // with nothing to restore.
    b.boundary("", 10.0);
    EXPECT_EQ(b.wordForConversion(true), (Item{"abcd", 4, ""}));
    b.boundary("", 10.1); // a second one changes nothing
    EXPECT_EQ(b.sessionWords, (std::vector<Word>{{"abcd", ""}}));
    EXPECT_EQ(b.wordForConversion(false), (Item{"abcd", 4, ""}));
    play("xy");
    EXPECT_EQ(b.wordForConversion(true), (Item{"abcd", 6, "xy"}));

    // Between two spaces it keeps the measured pair.
    b = KeystrokeBuffer();
    play("ok");
    b.boundary(" ", 10.0);
    // The empty boundary must not restart the measurement: the gap runs from 10.0 to 10.25, not
    // from 10.1.
    b.boundary("", 10.1);
    b.boundary(" ", 10.25);
    EXPECT_EQ(b.lastTail, "  ");
    EXPECT_EQ(b.lastTailDoubleSpaceGap, 0.25);
}

TEST_F(KeystrokeBufferTest, ConversionsAreWrittenBack) {
    play("ghbdtn_");
    // No word is in progress, so the conversion goes to the completed word and to its session
    // entry, which keep the same text. Once "vbh" is being typed, the same call changes the
    // current word and leaves the completed one alone.
    b.applyConversion("привет");
    EXPECT_EQ(b.lastWord, "привет");
    EXPECT_EQ(b.sessionWords.back(), (Word{"привет", " "}));
    play("vbh");
    b.applyConversion("мир");
    EXPECT_EQ(b.currentWord, "мир");
    EXPECT_EQ(b.lastWord, "привет");
    // This variant targets the completed word even while another is being typed.
    b.applyCompletedConversion("hello");
    EXPECT_EQ(b.sessionWords.back(), (Word{"hello", " "}));
    EXPECT_EQ(b.currentWord, "мир");

    KeystrokeBuffer empty;
    // With no completed or current word to change, these calls must do nothing rather than create
    // one.
    empty.applyCompletedConversion("x");
    empty.applyCompletedTail(" ");
    empty.applyConversion("x");
    EXPECT_TRUE(empty.lastWord.empty() && empty.lastTail.empty() && empty.currentWord.empty());
}

TEST_F(KeystrokeBufferTest, SnippetBecomesTheCompletedWord) {
    play("one_;sig");
    // Moves the clock so that the time recorded for the space is that of the commit, not of the
    // typing before it.
    Scheduler::advance(2);
    // The typed ";sig" is discarded, and the replacement is stored as a single session word
    // although it contains a space.
    b.commitSnippet("Best regards", " ");
    EXPECT_TRUE(b.currentWord.empty());
    EXPECT_EQ(b.lastWord, "Best regards");
    EXPECT_EQ(b.lastTail, " ");
    EXPECT_EQ(b.lastTailFirstSpaceAt, Clock::uptime());
    EXPECT_EQ(b.sessionWords, (std::vector<Word>{{"one", " "}, {"Best regards", " "}}));
}

TEST_F(KeystrokeBufferTest, ResetsKeepWhatTheyShould) {
    play("one_two_thr");
    // Drops the session words alone, so group conversion loses its history while the completed and
    // current words remain.
    b.invalidateGroupHistory();
    EXPECT_TRUE(b.sessionWords.empty());
    EXPECT_EQ(b.lastWord, "two");
    EXPECT_EQ(b.currentWord, "thr");
    // Goes one step further and forgets the completed word and its tail, still sparing the word in
    // progress.
    b.softContextReset();
    EXPECT_TRUE(b.lastWord.empty() && b.lastTail.empty());
    EXPECT_EQ(b.currentWord, "thr");
    EXPECT_EQ(logCount("буфер очищен"), 0);
}

TEST_F(KeystrokeBufferTest, ContextWordsStopAtLineBreaks) {
    using O = std::optional<std::string>;
    struct Case {
        const char* keys;
        // Chooses the word whose context is wanted: the one in progress when true, the last
        // completed one when false. In "one_two_thr_" with false the starting point is "thr", so
        // the context is "two" and the earlier word is "one".
        bool forCurrent;
        O context;
        O earlier;
    };
    // A break hides whatever stands before it. In "one|two_thr" it cuts off "one" but leaves
    // "two"; in "one_two|thr" it sits right before the current word, so both answers are empty.
    const Case cases[] = {
        {"one_two_thr", true, "two", "one"},
        {"one|two_thr", true, "two", std::nullopt},
        {"one_two|thr", true, std::nullopt, std::nullopt},
        {"one_two_thr_", false, "two", "one"},
        {"one_thr", true, "one", std::nullopt},
        {"thr", true, std::nullopt, std::nullopt},
        {"thr_", false, std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        b = KeystrokeBuffer();
        play(c.keys);
        EXPECT_EQ(b.contextWord(c.forCurrent), c.context) << c.keys;
        EXPECT_EQ(b.earlierContextWord(c.forCurrent), c.earlier) << c.keys;
    }
}

} // namespace
