/*
 * Checks how ExceptionStore loads, normalises and saves the user's word lists and per-application
 * tables. A store built by fresh() reads the test's settings as it is constructed and saves its
 * changes there, so a second fresh() in the same test plays the part of a restart and sees only
 * what was saved. Settings that imitate an older user therefore have to be written before the
 * store is built.
 */
#include "layout/ExceptionStore.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace {

using namespace quorvel;
using platform::foundation::Value;
using Outcome = ExceptionStore::AddOutcome;

class ExceptionStoreTest : public quorvel::test::SettingsTest {
  protected:
    ExceptionStore fresh() { return ExceptionStore(defaults()); }
};

TEST_F(ExceptionStoreTest, AFreshUserGetsTheExamplesOnce) {
    auto s = fresh();
    EXPECT_EQ(s.ignored, (ExceptionStore::WordSet{"вк", "тг", "vk"}));
    for (auto key : {"didSeedExcExamples", "didSeedExcVkLatin", "didUnseedExcSpotlight"})
        EXPECT_TRUE(defaults().boolForKey(key)) << key;
    EXPECT_EQ(defaults().arrayForKey("ignoredWords")->size(), 3u);
    // The seed flags are already set at this point, so the next store does not add "vk" again.
    s.removeIgnored("vk");
    auto again = fresh();
    EXPECT_FALSE(again.ignored.count("vk")); // deleting an example is final
}

TEST_F(ExceptionStoreTest, OlderUsersGetTheLatinVkAndLoseSpotlightOff) {
    // With the examples flag already set, only the step that adds the Latin "vk" still runs, which
    // is why the Cyrillic examples are absent from the set.
    defaults().set("didSeedExcExamples", true);
    defaults().set("appExceptionModes", Value{{"com.apple.Spotlight", "off"}, {"com.example.a", "off"}});
    auto s = fresh();
    EXPECT_EQ(s.ignored, (ExceptionStore::WordSet{"vk"}));
    EXPECT_EQ(s.appMode("com.apple.Spotlight"), "");
    EXPECT_EQ(s.appMode("com.example.a"), "off");
    // Clearing the flag makes the clean-up run once more. It drops a Spotlight entry whose mode is
    // "off", so "soft" survives.
    defaults().set("didUnseedExcSpotlight", false);
    defaults().set("appExceptionModes", Value{{"com.apple.Spotlight", "soft"}});
    EXPECT_EQ(fresh().appMode("com.apple.Spotlight"), "soft");
}

TEST_F(ExceptionStoreTest, ValuesOfTheWrongTypeReadAsEmpty) {
    // One number among the strings voids the whole list; the valid "a" is not salvaged.
    defaults().set("forceSwapWords", Value::array({"a", 1}));
    defaults().set("appForcedLayouts", Value{{"x", 1}});
    auto s = fresh();
    EXPECT_TRUE(s.forceSwap.empty());
    EXPECT_TRUE(s.appLayouts.empty());
}

TEST_F(ExceptionStoreTest, AddingProtectedWords) {
    auto s = fresh();
    // Snapshot of the saved list, because a rejected word must leave it untouched.
    auto before = defaults().persistentObject("ignoredWords");
    for (auto bad : {"два слова", "таб\tуляция", "строка\nдве", ""})
        EXPECT_EQ(s.addIgnored(bad), Outcome::rejected) << bad;
    EXPECT_EQ(defaults().persistentObject("ignoredWords"), before);
    // A word moves between the two sets: adding it to one takes it out of the other. Case is
    // folded first, so "СЛОВО" displaces "слово".
    s.addForceSwap("слово");
    EXPECT_EQ(s.addIgnored("СЛОВО"), Outcome::added);
    EXPECT_TRUE(s.ignored.count("слово"));
    EXPECT_FALSE(s.forceSwap.count("слово"));
    EXPECT_EQ(s.addIgnored("слово"), Outcome::alreadyThere);
    EXPECT_EQ(s.addIgnored("ОК"), Outcome::alreadyBuiltin);
    s.addForceSwap("слово");
    EXPECT_FALSE(s.ignored.count("слово"));
    EXPECT_TRUE(ExceptionStore::isReachable("слово"));
    EXPECT_FALSE(ExceptionStore::isReachable("два слова"));
}

TEST_F(ExceptionStoreTest, ApplicationTablesAndSeeding) {
    auto s = fresh();
    s.setAppMode("com.example.a", "soft");
    EXPECT_TRUE(
        s.seedDefaultApps({{"com.example.a", "off"}, {"com.example.b", "off"}, {"com.example.c", ""}}));
    EXPECT_EQ(s.appMode("com.example.a"), "soft"); // the user's choice stays
    EXPECT_EQ(s.appMode("com.example.b"), "off");
    EXPECT_EQ(s.appMode("com.example.c"), "");
    EXPECT_FALSE(s.seedDefaultApps({{"com.example.b", "off"}}));
    // Removing the application leaves it in the seeded list, so its default does not come back.
    s.removeApp("com.example.b");
    EXPECT_FALSE(s.seedDefaultApps({{"com.example.b", "off"}}));
    EXPECT_EQ(s.appMode("com.example.b"), "");
    EXPECT_FALSE(s.seedDefaultApps({}));
    s.setAppLayout("com.example.a", "ru");
    EXPECT_EQ(s.appLayout("com.example.a"), "ru");
    // An empty mode clears the mode alone; the layout "ru" set above is still there in the next
    // store.
    s.setAppMode("com.example.a", "");
    EXPECT_EQ(s.appMode("com.example.a"), "");
    // Everything survives a new store.
    auto again = fresh();
    EXPECT_EQ(again.appLayout("com.example.a"), "ru");
    EXPECT_TRUE(again.seededApps().count("com.example.b"));
}

TEST_F(ExceptionStoreTest, SetsAreNormalisedAndSorted) {
    auto s = fresh();
    // Trimming and lower-casing turn these five entries into three, as the two blank ones are
    // dropped.
    s.setLearned({"  Ёж\t", "", " \t ", "абв", "Zed"});
    EXPECT_EQ(s.learnedSorted(), (std::vector<std::string>{"zed", "абв", "ёж"}));
    s.clearLearned();
    EXPECT_TRUE(fresh().learned.empty());
}

} // namespace
