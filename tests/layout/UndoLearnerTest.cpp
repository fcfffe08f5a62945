#include "layout/ExceptionStore.hpp"
#include "layout/UndoLearner.hpp"
#include "platform/text/Text.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
using platform::foundation::Value;
using Stage = UndoLearner::Candidate::Stage;

constexpr double day = 86400;

class UndoLearnerTest : public quorvel::test::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        store = std::make_unique<ExceptionStore>(defaults());
        learner = fresh();
    }
    std::unique_ptr<UndoLearner> fresh() {
        return std::make_unique<UndoLearner>(defaults(), [this] { return now; }, *store);
    }
    // Erases the corrected word letter by letter and types the original again; true when the last
    // letter completed the undo.
    bool undo(const std::string& original = "ghbdtn", const std::string& converted = "привет") {
        learner->noteConversion(original, converted);
        namespace text = platform::text;
        for (std::size_t n = text::characterCount(converted); n-- > 0;)
            learner->observe(text::prefixCharacters(converted, n));
        bool done = false;
        for (std::size_t n = 1; n <= text::characterCount(original); ++n)
            done = learner->observe(text::prefixCharacters(original, n));
        return done;
    }
    std::optional<Stage> stage() {
        auto& c = learner->candidate();
        return c ? std::optional<Stage>(c->stage) : std::nullopt;
    }

    double now = 1'700'000'000;
    std::unique_ptr<ExceptionStore> store;
    std::unique_ptr<UndoLearner> learner;
};

TEST_F(UndoLearnerTest, RetypingTheOriginalIsAnUndo) {
    learner->noteConversion("Ghbdtn", "Привет");
    for (auto cur : {"Приве", "При", "П", ""}) EXPECT_FALSE(learner->observe(cur));
    EXPECT_EQ(stage(), Stage::retyping);
    for (auto cur : {"G", "gh", "ghbdt"}) {
        EXPECT_FALSE(learner->observe(cur));
        EXPECT_TRUE(learner->shouldSuppress(cur)) << cur;
    }
    EXPECT_TRUE(learner->observe("ghbdtn"));
    EXPECT_FALSE(learner->candidate());
    EXPECT_TRUE(learner->isSessionProtected("GHBDTN"));
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 1);
    EXPECT_EQ(logCount("undo-learn: откат зафиксирован — слово под session-защитой (len 6)"), 1);
    EXPECT_EQ(logText().find("ghbdtn"), std::string::npos);
    learner->resetContext();
    EXPECT_FALSE(learner->isSessionProtected("ghbdtn"));
}

TEST_F(UndoLearnerTest, TheUndoWindowIsFourSecondsStrict) {
    struct Case {
        double elapsed;
        bool undone;
    };
    for (auto c : {Case{0, true}, Case{4.0, true}, Case{4.001, false}, Case{4.1, false}}) {
        learner = fresh();
        learner->noteConversion("ghbdtn", "привет");
        learner->observe("");
        learner->observe("ghbdt");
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
        learner->resetContext();
        learner->noteConversion("ghbdtn", "привет");
        for (auto& t : c.typed) learner->observe(t);
        EXPECT_EQ(stage(), c.stage) << c.name;
    }
}

TEST_F(UndoLearnerTest, RefusedConversionsLeaveNoCandidate) {
    store->addLearned("learnt");
    learner->declineLearn("declined");
    const std::pair<const char*, const char*> refused[] = {
        {"same", "SAME"}, {"", "x"}, {"x", ""}, {"Learnt", "дуфкте"}, {"declined", "вусдштув"}};
    for (auto [original, converted] : refused) {
        learner->noteConversion("ghbdtn", "привет");
        learner->noteConversion(original, converted);
        EXPECT_FALSE(learner->candidate()) << original;
    }
}

TEST_F(UndoLearnerTest, ManualConversionBack) {
    learner->noteConversion("ghbdtn", "привет");
    EXPECT_EQ(learner->noteManualConvert("мир", "vbh"), std::nullopt);
    EXPECT_TRUE(learner->candidate()); // another word: the candidate stays
    EXPECT_EQ(learner->noteManualConvert("Привет", "GHBDTN"), "ghbdtn");
    EXPECT_FALSE(learner->candidate());
    EXPECT_TRUE(learner->isSessionProtected("ghbdtn"));
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 1);
}

TEST_F(UndoLearnerTest, TheThirdStrikeAsksOnce) {
    std::vector<std::string> asked, learnt;
    learner->onSuggestLearn = [&](const std::string& w) { asked.push_back(w); };
    learner->onLearned = [&](const std::string& w) { learnt.push_back(w); };
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(undo());
        now += day;
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ((*defaults().dictionaryForKey("undoStrikeCount"))["ghbdtn"], 2);
    ASSERT_TRUE(undo());
    EXPECT_EQ(asked, std::vector<std::string>{"ghbdtn"});
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 0);
    EXPECT_FALSE(defaults().dictionaryForKey("undoStrikeCount")->contains("ghbdtn"));
    EXPECT_TRUE(learner->isPending("ghbdtn"));
    ASSERT_TRUE(undo()); // while the question is on screen
    EXPECT_EQ(learner->_strikeCount("ghbdtn"), 0);
    EXPECT_EQ(asked.size(), 1u);

    learner->confirmLearn("ghbdtn");
    EXPECT_TRUE(store->learned.count("ghbdtn"));
    EXPECT_EQ(learnt, std::vector<std::string>{"ghbdtn"});
    EXPECT_EQ(logCount("undo-learn: пользователь подтвердил — слово в исключениях (len 6)"), 1);
    EXPECT_EQ(logText().find("ghbdtn"), std::string::npos);
    learner->noteConversion("ghbdtn", "привет");
    EXPECT_FALSE(learner->candidate());
}

TEST_F(UndoLearnerTest, StrikesDecayAfterAWeek) {
    struct Case {
        std::vector<double> days;
        int count;
    };
    const Case cases[] = {
        {{0, 1, 9}, 1},
        {{0, 7}, 2},                 // exactly seven days still counts
        {{0, 7 + 1.0 / day}, 1},
        {{0, 6, 12}, 3},             // the gap is from the last strike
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
    learner->onSuggestLearn = [](const std::string&) {};
    for (int i = 0; i < 3; ++i) undo();
    ASSERT_TRUE(learner->isPending("ghbdtn"));
    learner->declineLearn("GHBDTN");
    EXPECT_FALSE(learner->isPending("ghbdtn"));
    EXPECT_EQ(*defaults().arrayForKey("undoDeclinedWords"), Value::array({"ghbdtn"}));
    EXPECT_EQ(logCount("undo-learn: пользователь отказал — больше не спрашиваем (len 6)"), 1);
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
    for (int i = 0; i < 2; ++i) undo();
    EXPECT_EQ(asked, 1);
    undo();
    EXPECT_EQ(asked, 2);
}

TEST_F(UndoLearnerTest, CreationPurgesCountsOfThreeAndMore) {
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
    undo("two", "ецщ");
    EXPECT_EQ(learner->_strikeCount("two"), 3);
    learner = fresh();
    EXPECT_EQ(learner->_strikeCount("two"), 0);
}

TEST_F(UndoLearnerTest, SwitchedOffItLearnsNothingButStillProtects) {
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
    learner->protect("Vbh");
    EXPECT_TRUE(learner->isSessionProtected("vbh"));
    learner->resetContext();
    EXPECT_FALSE(learner->isSessionProtected("vbh"));
}

} // namespace
