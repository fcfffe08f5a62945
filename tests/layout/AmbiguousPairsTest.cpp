/*
 * Checks the list of word pairs that the same keys give in the English and Russian layouts, and
 * the choice made for a pair: one side or automatic. The choice is read from the forced words of
 * an ExceptionStore, and choosing edits that same set. A second store built on the same defaults
 * therefore shows whether a choice was saved.
 */
#include "layout/AmbiguousPairs.hpp"

#include <set>

#include "layout/Keymap.hpp"
#include "platform/text/Text.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
using AmbiguousPairs::Choice;
using AmbiguousPairs::Pair;

class AmbiguousPairsTest : public quorvel::test::SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        store = std::make_unique<ExceptionStore>(defaults());
        // The store may start with words of its own, so the set is emptied to let the tests
        // compare it as a whole.
        store->forceSwap.clear();
    }
    std::unique_ptr<ExceptionStore> store;
    // The keys V and S give "м" and "ы", so both words come from the same two keys.
    const Pair vs{"vs", "мы"};
};

// The words checked by position pin the order of the list as well as its content.
TEST(AmbiguousPairsList, FortyEightPairsTypedWithTheSameKeys) {
    const auto& list = AmbiguousPairs::list();
    ASSERT_EQ(list.size(), 48u);
    EXPECT_EQ(list.front().en, "yt");
    EXPECT_EQ(list.front().ru, "не");
    EXPECT_EQ(list[11].en, "vs");
    EXPECT_EQ(list[25].ru, "штуке");
    EXPECT_EQ(list.back().en, "ev");
    EXPECT_EQ(list.back().ru, "ум");
    // Both sides go into one set, so a word may occur only once in the whole list. Choices are
    // kept as plain words, and a shared word would let the choice for one pair alter another.
    std::set<std::string> words;
    for (const auto& p : list) {
        SCOPED_TRACE(p.en);
        EXPECT_EQ(platform::text::lowercased(p.en), p.en);
        // The built-in key table, so the check does not depend on the installed layouts.
        EXPECT_EQ(Keymap::convert(p.en, true, nullptr), p.ru);
        EXPECT_TRUE(words.insert(p.en).second);
        EXPECT_TRUE(words.insert(p.ru).second);
    }
}

TEST(AmbiguousPairsList, ChoiceRawValues) {
    EXPECT_EQ(AmbiguousPairs::rawValue(Choice::en), "en");
    EXPECT_EQ(AmbiguousPairs::rawValue(Choice::automatic), "auto");
    EXPECT_EQ(AmbiguousPairs::rawValue(Choice::ru), "ru");
    for (Choice c : {Choice::en, Choice::automatic, Choice::ru}) EXPECT_EQ(fromRaw<Choice>(rawValue(c)), c);
    // Parsing is exact: letter case is not folded, blanks are not trimmed, and the enumerator's
    // own name "automatic" is not accepted for "auto".
    for (auto bad : {"automatic", "EN", "", "auto "}) EXPECT_EQ(fromRaw<Choice>(bad), std::nullopt) << bad;
}

// Only the two words of the pair matter, so forcing "yt" and "не" leaves this pair automatic.
TEST_F(AmbiguousPairsTest, ChoiceFollowsTheForcedWords) {
    struct Case {
        ExceptionStore::WordSet forced;
        Choice expected;
    };
    const Case cases[] = {
        {{}, Choice::automatic},           {{"vs"}, Choice::en}, {{"мы"}, Choice::ru},
        {{"vs", "мы"}, Choice::ru}, // both forced by other means: Russian wins
        {{"yt", "не"}, Choice::automatic},
    };
    for (const auto& c : cases) {
        store->forceSwap = c.forced;
        EXPECT_EQ(AmbiguousPairs::choice(vs, *store), c.expected) << c.forced.size();
    }
}

TEST_F(AmbiguousPairsTest, ChoosingReplacesTheOtherSideAndIsSaved) {
    store->addForceSwap("мы");
    store->addForceSwap("не"); // another pair's word stays
    AmbiguousPairs::choose(vs, Choice::en, *store);
    EXPECT_EQ(store->forceSwap, (ExceptionStore::WordSet{"vs", "не"}));
    // A fresh store has only what was saved, so this checks the defaults and not the memory of the
    // first store.
    EXPECT_EQ(AmbiguousPairs::choice(vs, ExceptionStore(defaults())), Choice::en);

    // Automatic is not stored as a value: both words of the pair are taken out, and their absence
    // means automatic.
    AmbiguousPairs::choose(vs, Choice::automatic, *store);
    EXPECT_EQ(store->forceSwap, (ExceptionStore::WordSet{"не"}));
    EXPECT_EQ(AmbiguousPairs::choice(vs, *store), Choice::automatic);
    EXPECT_EQ(AmbiguousPairs::choice(vs, ExceptionStore(defaults())), Choice::automatic);

    AmbiguousPairs::choose(vs, Choice::ru, *store);
    EXPECT_EQ(AmbiguousPairs::choice(vs, *store), Choice::ru);
    EXPECT_FALSE(store->forceSwap.count("vs"));
}

TEST_F(AmbiguousPairsTest, ChoosingAWordTakesItOffTheIgnoredWords) {
    store->addIgnored("мы");
    ASSERT_TRUE(store->ignored.count("мы"));
    AmbiguousPairs::choose(vs, Choice::ru, *store);
    EXPECT_FALSE(store->ignored.count("мы"));
    EXPECT_TRUE(store->forceSwap.count("мы"));
}

TEST_F(AmbiguousPairsTest, APairOutsideTheListWorksTheSameWay) {
    const Pair odd{"Qwe", "Йцу"};
    AmbiguousPairs::choose(odd, Choice::ru, *store);
    EXPECT_EQ(store->forceSwap, (ExceptionStore::WordSet{"йцу"})); // the store keeps lower case
    // The pair is spelled "Йцу" but stored as "йцу", so removal has to ignore the spelling too, or
    // the word would stay forced.
    AmbiguousPairs::choose(odd, Choice::automatic, *store);
    EXPECT_TRUE(store->forceSwap.empty());
}

} // namespace
