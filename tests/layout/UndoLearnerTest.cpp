/*
 * Plays typing sessions against UndoLearner, which watches whether the user takes back an
 * automatic layout or case correction. A noted conversion becomes a candidate; observed words,
 * word ends and manual conversions then carry it through its stages until it is undone or dropped.
 * A completed undo protects the word for the session and adds a strike, and strikes lead to the
 * question whether to learn the word. Strikes and refusals live in the settings defaults, while
 * protection and the candidate live in the learner, so a test builds a second learner on the same
 * defaults to act out a restart. Time comes from a clock variable that the tests move by hand.
 */
#include "layout/UndoLearner.hpp"
#include "layout/ExceptionStore.hpp"
#include "platform/text/Text.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
using platform::foundation::Value;
using Candidate = UndoLearner::Candidate;
using Stage = Candidate::Stage;

constexpr double day = 86400;

class UndoLearnerTest : public quorvel::test::SettingsTest {
  protected:
    // The store has to exist before fresh() runs, because fresh() dereferences it to hand the
    // learner a reference.
    void SetUp() override {
        SettingsTest::SetUp();
        store = std::make_unique<ExceptionStore>(defaults());
        learner = fresh();
    }
    // The new learner shares the defaults and the store with the one before it, so strike counts
    // and declined words carry over while session protection, the candidate and the callbacks
    // start empty. The clock lambda reads the now member on each call, so a test can move time
    // after the learner is built.
    std::unique_ptr<UndoLearner> fresh() {
        return std::make_unique<UndoLearner>(
            defaults(), [this] { return now; }, *store);
    }
    // Erases the corrected word letter by letter and types the original again; true when the last
    // letter completed the undo.
    bool undo(const std::string& original = "ghbdtn", const std::string& converted = "привет") {
        learner->noteConversion(original, converted);
        namespace text = platform::text;
        // Counts characters rather than bytes, since a Cyrillic letter takes two bytes in UTF-8.
        // For "привет" the loop observes lengths 5 down to 0, so the last call sees the empty
        // word, which is what starts the retyping stage.
        for (std::size_t n = text::characterCount(converted); n-- > 0;)
            learner->observe(text::prefixCharacters(converted, n));
        bool done = false;
        // Each call overwrites done, so only the answer to the full original is returned; a true
        // reported for a shorter prefix would be lost here.
        for (std::size_t n = 1; n <= text::characterCount(original); ++n)
            done = learner->observe(text::prefixCharacters(original, n));
        return done;
    }
    // An absent candidate becomes nullopt, which lets the tables expect "dropped" in the same
    // column as a stage.
    std::optional<Stage> stage() {
        auto& c = learner->candidate();
        return c ? std::optional<Stage>(c->stage) : std::nullopt;
    }

    double now = 1'700'000'000;
    // Declared before learner so that it is destroyed after it: the learner was given a reference
    // to this store.
    std::unique_ptr<ExceptionStore> store;
    std::unique_ptr<UndoLearner> learner;
};

TEST_F(UndoLearnerTest, RetypingTheOriginalIsAnUndo) {
    learner->noteConversion("Ghbdtn", "Привет");
    for (auto cur : {"Приве", "При", "П", ""}) EXPECT_FALSE(learner->observe(cur));
    EXPECT_EQ(stage(), Stage::retyping);
    // The capital of "Ghbdtn" is matched by "G" and by "gh" alike, because for a layout correction
    // the retyped letters are compared without case.
    for (auto cur : {"G", "gh", "ghbdt"}) {
        EXPECT_FALSE(learner->observe(cur));
        EXPECT_TRUE(learner->shouldSuppress(cur)) << cur;
    }
    // The inline fix judges the word with its last key before that key is observed.
    EXPECT_TRUE(learner->shouldSuppress("ghbdtn"));
    // One letter past the original is no longer the word being restored, so a fix may act on it
    // again.
    EXPECT_FALSE(learner->shouldSuppress("ghbdtnn"));
    EXPECT_TRUE(learner->observe("ghbdtn"));
    // The finished undo uses up the candidate; what remains is the session protection and one
    // strike, both found under any case of the word.
    EXPECT_FALSE(learner->candidate());
    EXPECT_TRUE(learner->isSessionProtected("GHBDTN"));
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 1);
    EXPECT_EQ(logCount("undo-learn: откат зафиксирован — слово под session-защитой (len 6)"), 1);
    // The log line gives the length of the word and must not contain the typed text itself.
    EXPECT_EQ(logText().find("ghbdtn"), std::string::npos);
    // Session protection lasts only until the context is reset.
    learner->resetContext();
    EXPECT_FALSE(learner->isSessionProtected("ghbdtn"));
}

TEST_F(UndoLearnerTest, TheUndoWindowIsFourSecondsStrict) {
    struct Case {
        double elapsed;
        bool undone;
    };
    // The limit is inclusive: exactly 4.0 seconds still counts and 4.001 does not. A double near
    // 1.7 billion still resolves well under a microsecond, so the extra millisecond is not rounded
    // away.
    for (auto c : {Case{0, true}, Case{4.0, true}, Case{4.001, false}, Case{4.1, false}}) {
        // A new learner for each case, since the protection left by an earlier successful undo
        // would make the isSessionProtected check pass or fail for the wrong reason.
        learner = fresh();
        learner->noteConversion("ghbdtn", "привет");
        learner->observe("");
        learner->observe("ghbdt");
        // The clock moves only before the last letter, so the whole delay falls on the key that
        // would complete the undo.
        now += c.elapsed;
        EXPECT_EQ(learner->observe("ghbdtn"), c.undone) << c.elapsed;
        EXPECT_EQ(learner->isSessionProtected("ghbdtn"), c.undone) << c.elapsed;
        now -= c.elapsed;
    }
}

TEST_F(UndoLearnerTest, CandidateStages) {
    struct Case {
        const char* name;
        std::vector<std::string> typed;
        std::optional<Stage> stage;
    };
    // While erasing, the word must remain a beginning of "привет", and once it is empty the typed
    // letters must be a beginning of "ghbdtn". Anything else drops the candidate: "прик" fails the
    // first test, "x" and "ghbdtnn" the second. An unchanged "привет" drops it too, because this
    // correction was noted for a finished word.
    const Case cases[] = {
        {"nothing yet", {}, Stage::fresh},
        {"erasing", {"приве", "при"}, Stage::deleting},
        {"erased", {"приве", ""}, Stage::retyping},
        {"the corrected word unchanged", {"привет"}, std::nullopt},
        {"a longer word", {"приветы"}, std::nullopt},
        {"erasing, then another letter", {"при", "прик"}, std::nullopt},
        {"retyping something else", {"", "x"}, std::nullopt},
        {"retyping the original", {"", "ghb"}, Stage::retyping},
        {"going past the original", {"", "ghbdtnn"}, std::nullopt},
    };
    for (auto& c : cases) {
        // Clears what the previous row left behind, so each row starts from a newly noted
        // conversion.
        learner->resetContext();
        learner->noteConversion("ghbdtn", "привет");
        for (auto& t : c.typed) learner->observe(t);
        EXPECT_EQ(stage(), c.stage) << c.name;
    }
}

// The buffer after "привет " and Backspaces: the current word, and the completed word before the caret.
TEST_F(UndoLearnerTest, ErasingTheSeparatorsLeavesTheCorrectedWordStanding) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> observed; // current word, last word
        std::optional<Stage> stage;
    };
    // An empty current word can mean two things, and the last word tells them apart. With "привет"
    // before the caret only a separator was erased, so the stage stays fresh; with "мир" there the
    // corrected word itself is gone, so retyping begins. Typing "ы" after erasing the space gives
    // neither a beginning of "привет" nor an untouched word, and the candidate is dropped.
    const Case cases[] = {
        {"the space erased", {{"", "привет"}}, Stage::fresh},
        {"two spaces erased", {{"", "привет"}, {"", "привет"}}, Stage::fresh},
        {"then its last letter", {{"", "привет"}, {"приве", ""}}, Stage::deleting},
        {"then all of it", {{"", "привет"}, {"приве", ""}, {"п", ""}, {"", ""}}, Stage::retyping},
        {"another word before the caret", {{"", "мир"}}, Stage::retyping},
        {"the space erased, a letter typed", {{"", "привет"}, {"ы", "привет"}}, std::nullopt},
    };
    for (auto& c : cases) {
        learner->resetContext();
        learner->noteConversion("ghbdtn", "привет");
        for (auto& [current, last] : c.observed) learner->observe(current, last);
        EXPECT_EQ(stage(), c.stage) << c.name;
    }
}

TEST_F(UndoLearnerTest, ALiveFixGrowsWithTheWordTypedAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::string> typed;
        bool ended; // a boundary key after the typing
        std::optional<Candidate> expected;
    };
    // Both sides of the candidate grow together, whichever layout the new letters arrive in. From
    // "ghbd" and "прив", the text "привt" adds "t" to the original and its counterpart "е" to the
    // converted side, just as "приве" does. The sides are kept in lower case although the fix was
    // noted as "GHBD" and "Прив". Erasing does not shrink them: after "привет" goes back to
    // "приве", the candidate still holds all six letters.
    const Case cases[] = {
        {"the rest on the new layout",
         {"приве", "привет"},
         false,
         Candidate{"ghbdtn", "привет", 0, Stage::fresh, true}},
        {"letters typed before the switch",
         {"привt", "привtn"},
         false,
         Candidate{"ghbdtn", "привет", 0, Stage::fresh, true}},
        {"a healed tail", {"привt", "привет"}, false, Candidate{"ghbdtn", "привет", 0, Stage::fresh, true}},
        {"the word ends", {"приве", "привет"}, true, Candidate{"ghbdtn", "привет", 0, Stage::fresh, false}},
        {"erasing after it grew",
         {"приве", "привет", "приве"},
         false,
         Candidate{"ghbdtn", "привет", 0, Stage::deleting, true}},
        {"another word", {"мир"}, false, std::nullopt},
        {"one letter more", {"приве"}, false, Candidate{"ghbdt", "приве", 0, Stage::fresh, true}},
    };
    for (auto& c : cases) {
        learner->resetContext();
        learner->noteLiveConversion("GHBD", "Прив");
        for (auto& t : c.typed) learner->observe(t);
        if (c.ended) {
            // Ending the word with the correction still standing is not an undo; it only closes
            // the candidate to further growth.
            EXPECT_FALSE(learner->noteWordEnd(c.typed.back())) << c.name;
        }
        auto& got = learner->candidate();
        // Stops the test on a mismatch, so got and expected are either both present or both empty
        // below. The third value of the expected candidate is not compared.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->original, c.expected->original) << c.name;
        EXPECT_EQ(got->converted, c.expected->converted) << c.name;
        EXPECT_EQ(got->stage, c.expected->stage) << c.name;
        EXPECT_EQ(got->open, c.expected->open) << c.name;
    }
    // A word that ends as something else drops it; once ended it is a finished word's correction.
    learner->noteLiveConversion("ghbd", "прив");
    learner->noteWordEnd("мир");
    EXPECT_FALSE(learner->candidate());
    learner->noteLiveConversion("ghbd", "прив");
    learner->noteWordEnd("прив");
    // Before the word end this text would have extended "прив" by two letters; on a closed
    // candidate it counts as a different word.
    learner->observe("привет");
    EXPECT_FALSE(learner->candidate());
}

// What the user does after a live fix of "ghbd" to "прив": the undo is learnt for the whole word.
TEST_F(UndoLearnerTest, AnUndoOfALiveFixIsLearntForTheWholeWord) {
    struct Step {
        // The kinds stand for the three calls a step can make: observe, noteWordEnd and
        // noteManualConvert.
        enum { observe, end, manual } kind;
        std::string word, other = {}; // other: the last word for observe, the result for manual
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::size_t> undoneAt; // the step that completed the undo
        std::string learnt;
    };
    // Takes the steps by value and appends one observe for each beginning of w. It cuts by bytes,
    // so w has to be plain ASCII.
    auto retype = [](std::vector<Step> s, const std::string& w) {
        for (std::size_t n = 1; n <= w.size(); ++n) s.push_back({Step::observe, w.substr(0, n)});
        return s;
    };
    std::vector<Step> grown = {{Step::observe, "приве"}, {Step::observe, "привет"}};
    std::vector<Step> erasedAtOnce = {
        {Step::observe, "при"}, {Step::observe, "пр"}, {Step::observe, "п"}, {Step::observe, ""}};
    // Builds the longer path: two steps of growth, the word end, the erased space that leaves
    // "привет" before the caret, then six erasing steps. Retyping "ghbdtn" adds six more, so the
    // undo is expected at index 15, on the last letter.
    std::vector<Step> finishedAndErased = grown;
    finishedAndErased.push_back({Step::end, "привет"});
    finishedAndErased.push_back({Step::observe, "", "привет"});
    for (auto w : {"приве", "прив", "при", "пр", "п", ""}) finishedAndErased.push_back({Step::observe, w});

    auto withEnd = [](std::vector<Step> s, const std::string& w) {
        s.push_back({Step::end, w});
        return s;
    };
    std::vector<Step> manualGrown = grown;
    manualGrown.push_back({Step::manual, "привет", "ghbdtn"});
    std::vector<Step> manualAtOnce = {
        {Step::manual, "прив", "ghbd"}, {Step::observe, "ghbdt"}, {Step::observe, "ghbdtn"}};
    auto finishedRetyped = retype(finishedAndErased, "ghbdtn");
    auto atOnceRetyped = withEnd(retype(erasedAtOnce, "ghbdtn"), "ghbdtn");
    // A finished word is undone by its last retyped letter, but a word still open is undone only
    // at its end, since until then nobody knows whether "ghbd" is the whole word. Erased at once
    // and retyped as "ghbd", that is four erasing steps, four letters and the end, so the undo
    // comes at index 8.
    const Case cases[] = {
        {"word finished, erased, retyped", finishedRetyped, finishedRetyped.size() - 1, "ghbdtn"},
        {"erased at once, the whole word retyped", atOnceRetyped, atOnceRetyped.size() - 1, "ghbdtn"},
        {"erased at once, only the fixed letters retyped", withEnd(retype(erasedAtOnce, "ghbd"), "ghbd"),
         erasedAtOnce.size() + 4, "ghbd"},
        {"shortcut after the word grew", withEnd(manualGrown, "ghbdtn"), manualGrown.size(), "ghbdtn"},
        {"shortcut at once, the word typed on", withEnd(manualAtOnce, "ghbdtn"), manualAtOnce.size(),
         "ghbdtn"},
        {"erased at once, something else typed", withEnd(retype(erasedAtOnce, "ghbx"), "ghbx"), std::nullopt,
         ""},
        {"shortcut at once, the word rewritten",
         withEnd({{Step::manual, "прив", "ghbd"}, {Step::observe, "gh"}, {Step::observe, "ghx"}}, "ghx"),
         std::nullopt, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Strikes are kept in the defaults and would add up across cases; the new learner below
        // then clears the session state as well.
        defaults().removeObject("undoStrikeCount");
        defaults().removeObject("undoStrikeTime");
        learner = fresh();
        learner->noteLiveConversion("ghbd", "прив");
        std::optional<std::size_t> undoneAt;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            auto& s = c.steps[i];
            // While the original is typed again no live fix may touch it.
            if (s.kind == Step::observe && !s.word.empty() && learner->candidate() &&
                learner->candidate()->stage >= Stage::retyping && c.undoneAt) {
                EXPECT_TRUE(learner->shouldSuppress(s.word)) << i;
            }
            // A manual step never counts as done here: in these cases the word is still open, and
            // the undo is reported by the word end that follows.
            bool done = s.kind == Step::observe ? learner->observe(s.word, s.other)
                        : s.kind == Step::end   ? learner->noteWordEnd(s.word)
                                                : false;
            if (s.kind == Step::manual) learner->noteManualConvert(s.word, s.other);
            if (done) {
                // An undo may be reported by one step only, otherwise a single change of mind
                // would be counted twice.
                EXPECT_FALSE(undoneAt) << i;
                undoneAt = i;
            }
        }
        EXPECT_EQ(undoneAt, c.undoneAt);
        EXPECT_FALSE(learner->candidate());
        if (c.learnt.empty()) {
            EXPECT_EQ(learner->_strikeCount("ghbd"), 0);
            EXPECT_EQ(learner->_strikeCount("ghbdtn"), 0);
            continue;
        }
        EXPECT_EQ(learner->_strikeCount(c.learnt), 1);
        EXPECT_TRUE(learner->isSessionProtected(c.learnt));
        // The four letters that were fixed are only part of the word, so they must gain neither a
        // strike nor protection of their own.
        if (c.learnt != "ghbd") {
            EXPECT_EQ(learner->_strikeCount("ghbd"), 0);
            EXPECT_FALSE(learner->isSessionProtected("ghbd"));
        }
    }
}

TEST_F(UndoLearnerTest, AShortcutUndoOfAWordBeingTypedWaitsForItsEndPastTheWindow) {
    learner->noteLiveConversion("ghbd", "прив");
    EXPECT_EQ(learner->noteManualConvert("прив", "ghbd"), "ghbd");
    // Ten seconds is well past the four-second window, yet the undo still counts: the shortcut
    // already expressed it, and only the full word is awaited.
    now += 10;
    learner->observe("ghbdtn");
    EXPECT_TRUE(learner->shouldSuppress("ghbdtn"));
    EXPECT_TRUE(learner->noteWordEnd("ghbdtn"));
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 1);
    EXPECT_EQ(logCount("undo-learn: откат зафиксирован — слово под session-защитой (len 6)"), 1);
    // A finished word's correction is not followed past its end.
    learner->noteConversion("ghbdtn", "привет");
    EXPECT_FALSE(learner->noteWordEnd("привет"));
    EXPECT_TRUE(learner->candidate());
}

TEST_F(UndoLearnerTest, AProtectedWordAlsoCoversItsBeginnings) {
    learner->protect("GHBDTN");
    // Coverage runs from the first letter: "ghbd" begins the protected word, "hbd" only occurs
    // inside it, and "ghbdtnn" runs past it. An empty word is not covered.
    const std::pair<const char*, bool> cases[] = {{"ghbd", true},     {"Ghbdtn", true}, {"g", true},
                                                  {"ghbdtnn", false}, {"hbd", false},   {"", false}};
    for (auto [word, covered] : cases) EXPECT_EQ(learner->isSessionProtectedPrefix(word), covered) << word;
    EXPECT_FALSE(learner->isSessionProtected("ghbd")); // finished words still need the whole word
}

TEST_F(UndoLearnerTest, RefusedConversionsLeaveNoCandidate) {
    store->addLearned("learnt");
    learner->declineLearn("declined");
    const std::pair<const char*, const char*> refused[] = {
        {"same", "same"}, {"", "x"}, {"x", ""}, {"Learnt", "дуфкте"}, {"declined", "вусдштув"}};
    for (auto [original, converted] : refused) {
        // A valid candidate is put in place first, so each row shows that a refused conversion
        // also removes the one before it.
        learner->noteConversion("ghbdtn", "привет");
        learner->noteConversion(original, converted);
        EXPECT_FALSE(learner->candidate()) << original;
    }
}

// A Caps Lock fix changes nothing but case: its undo is told apart by case.
TEST_F(UndoLearnerTest, AFixOfCaseIsUndoneByTheWordInItsOwnCase) {
    learner->noteConversion("hELLO", "Hello");
    ASSERT_TRUE(learner->candidate());
    learner->observe("", "Hello");
    for (auto cur : {"Hell", "H", ""}) learner->observe(cur);
    EXPECT_EQ(stage(), Stage::retyping);
    for (auto cur : {"h", "hE", "hELL"}) {
        EXPECT_FALSE(learner->observe(cur));
        EXPECT_TRUE(learner->shouldSuppress(cur));
    }
    // Progress is matched in exact case, but protection and strikes are filed under the lower-case
    // "hello".
    EXPECT_TRUE(learner->observe("hELLO"));
    EXPECT_TRUE(learner->isSessionProtected("hello"));
    EXPECT_EQ(learner->_strikeCount("hello"), 1);
    EXPECT_EQ(logCount("undo-learn: откат зафиксирован — слово под session-защитой (len 5)"), 1);

    // The word retyped in its usual case is no undo.
    learner->noteConversion("hELLO", "Hello");
    for (auto cur : {"Hell", ""}) learner->observe(cur);
    // "he" differs from the beginning of "hELLO" in case alone, which is enough to drop the
    // candidate.
    learner->observe("he");
    EXPECT_FALSE(learner->candidate());
    // Nor is the word as it was corrected; the shortcut back is.
    learner->noteConversion("mACOS", "macOS");
    // The text must equal the corrected "macOS" in case too. The mismatch leaves the candidate in
    // place, so the next call can still match it and returns the word in lower case.
    EXPECT_EQ(learner->noteManualConvert("macos", "MACOS"), std::nullopt);
    EXPECT_EQ(learner->noteManualConvert("macOS", "mACOS"), "macos");
    EXPECT_EQ(learner->_strikeCount("macos"), 1);
}

TEST_F(UndoLearnerTest, ManualConversionBack) {
    learner->noteConversion("ghbdtn", "привет");
    EXPECT_EQ(learner->noteManualConvert("мир", "vbh"), std::nullopt);
    EXPECT_TRUE(learner->candidate()); // another word: the candidate stays
    // For a layout correction the case of both texts is ignored, and the returned word is in lower
    // case.
    EXPECT_EQ(learner->noteManualConvert("Привет", "GHBDTN"), "ghbdtn");
    EXPECT_FALSE(learner->candidate());
    EXPECT_TRUE(learner->isSessionProtected("ghbdtn"));
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 1);
}

TEST_F(UndoLearnerTest, TheThirdStrikeAsksOnce) {
    std::vector<std::string> asked, learnt;
    learner->onSuggestLearn = [&](const std::string& w) { asked.push_back(w); };
    learner->onLearned = [&](const std::string& w) { learnt.push_back(w); };
    // Two undos a day apart, close enough for the strikes to add up, and still one short of the
    // question.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(undo());
        now += day;
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ((*defaults().dictionaryForKey("undoStrikeCount"))["ghbdtn"], 2);
    ASSERT_TRUE(undo());
    EXPECT_EQ(asked, std::vector<std::string>{"ghbdtn"});
    // Asking moves the word from counted to pending: its entry leaves the stored dictionary, so
    // the count starts from zero if the question is dismissed.
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 0);
    EXPECT_FALSE(defaults().dictionaryForKey("undoStrikeCount")->contains("ghbdtn"));
    EXPECT_TRUE(learner->isPending("ghbdtn"));
    // The undo itself still succeeds while the word is pending, but it adds no strike and raises
    // no second question.
    ASSERT_TRUE(undo()); // while the question is on screen
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 0);
    EXPECT_EQ(asked.size(), 1u);

    learner->confirmLearn("ghbdtn");
    EXPECT_TRUE(store->learned.count("ghbdtn"));
    EXPECT_EQ(learnt, std::vector<std::string>{"ghbdtn"});
    EXPECT_EQ(logCount("undo-learn: пользователь подтвердил — слово в исключениях (len 6)"), 1);
    EXPECT_EQ(logText().find("ghbdtn"), std::string::npos);
    // The confirmed word is now in the exception store, so its conversion no longer makes a
    // candidate.
    learner->noteConversion("ghbdtn", "привет");
    EXPECT_FALSE(learner->candidate());
}

TEST_F(UndoLearnerTest, StrikesDecayAfterAWeek) {
    struct Case {
        std::vector<double> days;
        int count;
    };
    // Each gap is measured from the previous strike. Days 0, 1 and 9 end with a gap of eight days,
    // so the count restarts at 1; days 0, 6 and 12 span twelve days but have gaps of six, so all
    // three count. The term 1.0 / day adds a single second to the seven days.
    const Case cases[] = {
        {{0, 1, 9}, 1},
        {{0, 7}, 2}, // exactly seven days still counts
        {{0, 7 + 1.0 / day}, 1},
        {{0, 6, 12}, 3}, // the gap is from the last strike
    };
    for (auto& c : cases) {
        defaults().removeObject("undoStrikeCount");
        defaults().removeObject("undoStrikeTime");
        learner = fresh(); // no question installed: the count is kept
        double start = now;
        for (double d : c.days) {
            now = start + d * day;
            ASSERT_TRUE(undo());
        }
        EXPECT_EQ(learner->_strikeCount("ghbdtn"), c.count) << c.days.size();
        now = start;
    }
}

TEST_F(UndoLearnerTest, DeclinedWordsAreNeverAskedAgain) {
    // Even an empty callback counts as an installed question, and without one the third strike
    // would not make the word pending.
    learner->onSuggestLearn = [](const std::string&) {};
    for (int i = 0; i < 3; ++i) undo();
    ASSERT_TRUE(learner->isPending("ghbdtn"));
    learner->declineLearn("GHBDTN");
    EXPECT_FALSE(learner->isPending("ghbdtn"));
    EXPECT_EQ(*defaults().arrayForKey("undoDeclinedWords"), Value::array({"ghbdtn"}));
    EXPECT_EQ(logCount("undo-learn: пользователь отказал — больше не спрашиваем (len 6)"), 1);
    // The refusal is read back from the defaults, so it holds for a learner that never saw the
    // question.
    learner = fresh();
    learner->noteConversion("ghbdtn", "привет");
    EXPECT_FALSE(learner->candidate());
}

TEST_F(UndoLearnerTest, ADismissedQuestionCanComeBack) {
    int asked = 0;
    learner->onSuggestLearn = [&](const std::string&) { ++asked; };
    for (int i = 0; i < 3; ++i) undo();
    learner->dismissLearn("ghbdtn");
    EXPECT_FALSE(learner->isPending("ghbdtn"));
    // Dismissing leaves no refusal behind, and the count was cleared when the question was asked,
    // so three more undos are needed: these two stay silent and the next one asks again.
    for (int i = 0; i < 2; ++i) undo();
    EXPECT_EQ(asked, 1);
    undo();
    EXPECT_EQ(asked, 2);
}

TEST_F(UndoLearnerTest, CreationPurgesCountsOfThreeAndMore) {
    // Set before the next learner is built, because the purge happens on creation. It removes
    // counts of three or more with their times, and also entries that are not numbers, leaving
    // "two" alone in both dictionaries.
    defaults().set("undoStrikeCount", Value{{"three", 3}, {"two", 2}, {"bad", "x"}, {"many", 7}});
    defaults().set("undoStrikeTime", Value{{"three", 1.0}, {"two", now - 60}, {"many", 3.0}, {"odd", "y"}});
    learner = fresh();
    EXPECT_EQ(learner->_strikeCount("three"), 0);
    EXPECT_EQ(learner->_strikeCount("many"), 0);
    EXPECT_EQ(learner->_strikeCount("two"), 2);
    EXPECT_EQ(*defaults().dictionaryForKey("undoStrikeCount"), (Value{{"two", 2}}));
    EXPECT_EQ(*defaults().dictionaryForKey("undoStrikeTime"), (Value{{"two", now - 60}}));

    // Counted without a question installed, then dropped at the next start.
    learner = fresh();
    // The stored strike is a minute old and so has not decayed; this undo makes three.
    undo("two", "ецщ");
    EXPECT_EQ(learner->_strikeCount("two"), 3);
    learner = fresh();
    EXPECT_EQ(learner->_strikeCount("two"), 0);
}

TEST_F(UndoLearnerTest, SwitchedOffItLearnsNothingButStillProtects) {
    // Changed after the learner was built, so the checks below also show that the setting is read
    // at the time of use.
    defaults().set("learnOnUndoEnabled", false);
    int asked = 0;
    learner->onSuggestLearn = [&](const std::string&) { ++asked; };
    learner->noteConversion("ghbdtn", "привет");
    EXPECT_FALSE(learner->candidate());
    EXPECT_FALSE(undo());
    EXPECT_FALSE(learner->shouldSuppress("ghb"));
    EXPECT_EQ(learner->noteManualConvert("привет", "ghbdtn"), std::nullopt);
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 0);
    EXPECT_EQ(asked, 0);
    // Explicit protection does not depend on the setting, and a context reset still ends it.
    learner->protect("Vbh");
    EXPECT_TRUE(learner->isSessionProtected("vbh"));
    learner->resetContext();
    EXPECT_FALSE(learner->isSessionProtected("vbh"));
}

} // namespace
