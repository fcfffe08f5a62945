// Damaged pair lists in the preferences: each store keeps the good pairs in their order, never falls
// back on the legacy dictionary while the ordered list is there, logs once, and writes nothing until
// the user edits the list.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dictation/VoiceDictionary.hpp"
#include "history/SnippetStore.hpp"
#include "history/TextSnippetStore.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test::pairliststorage {
namespace {

using platform::foundation::Value;
using Pairs = std::vector<StringPair>;

// Puts damaged JSON under a store's key, lets the store read it, and then checks three things: the
// pairs it offers, the value still in the preferences, and the number of log lines naming the key.
// Each round resets the process state and the log before it sets the values, and asks for the
// store only after that, so the store reads exactly what the round put there. One table of damaged
// lists serves all three stores; a separate test covers a legacy dictionary that is itself of the
// wrong type.
class PairListStorageTest : public SettingsTest {
  protected:
    // Returns what is actually saved for the key, or nothing if it is absent, so the tests can
    // tell an untouched value from one written back.
    std::optional<Value> stored(std::string_view key) { return defaults().persistentObject(key); }
    // The log lines that name a key.
    static std::vector<std::string> linesNaming(std::string_view key) {
        std::vector<std::string> out;
        // The quotes around the key are part of the search, so a key that merely begins with this
        // one is not counted.
        for (auto& line : logged())
            if (line.find("«" + std::string(key) + "»") != std::string::npos) out.push_back(line);
        return out;
    }
};

// One damaged value as JSON text, with the pairs that must survive it; an empty list means nothing
// can be kept.
struct Damaged {
    const char* name;
    const char* ordered;
    Pairs pairs;
    const char* logLine; // what the one line about the list says
};

// In the first list [1,2], ["only"], null and ["d",null] are bad, which makes 4 of 7.
// ["c","C","extra"] counts as good: the first two strings make the pair and the third is ignored.
// The last two values are not lists at all, so the log names the type found instead of a count.
const std::vector<Damaged> damagedLists = {
    {"bad entries among good ones",
     R"([["a","A"],[1,2],["b","B"],["only"],null,["c","C","extra"],["d",null]])",
     {{"a", "A"}, {"b", "B"}, {"c", "C"}},
     "пропущено неверных записей: 4 из 7"},
    {"all bad", R"([[1,2],["only"],null,[]])", {}, "пропущено неверных записей: 4 из 4"},
    {"a string", R"("a")", {}, "хранится string, а не список пар"},
    {"an object of numbers", R"({"a":1,"b":2})", {}, "хранится object, а не список пар"},
};

TEST_F(PairListStorageTest, TheAutoreplaceListKeepsItsGoodPairsAndNeverReadsTheLegacyDictionary) {
    for (bool withLegacy : {false, true}) {
        for (const auto& c : damagedLists) {
            SCOPED_TRACE(std::string(c.name) + (withLegacy ? ", with a legacy dictionary" : ""));
            resetProcess();
            clearLog();
            const Value ordered = Value::parse(c.ordered);
            // A valid dictionary whose key "l" is in none of the damaged lists, so an expansion
            // for "l" could only have come from here.
            const Value legacy = Value::parse(R"({"l":"legacy"})");
            defaults().set(SnippetStore::key, ordered);
            if (withLegacy) defaults().set(SnippetStore::legacyKey, legacy);

            auto& store = SnippetStore::shared();
            EXPECT_EQ(store.pairs(), c.pairs);
            EXPECT_EQ(store.expansion("l"), std::nullopt);
            // Three of the four lists keep nothing, and front() on an empty list is undefined.
            if (!c.pairs.empty()) {
                EXPECT_EQ(store.expansion(c.pairs.front().first), c.pairs.front().second);
            }
            // Reading alone must not tidy the stored list: the bad entries are still there after
            // the store has loaded.
            EXPECT_EQ(stored(SnippetStore::key), ordered);
            const auto lines = linesNaming(SnippetStore::key);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.logLine), std::string::npos) << lines[0];

            // The user's edit is the first write; the legacy value stays as it was.
            auto edited = store.pairs();
            edited.emplace_back("new", "N");
            store.setAll(edited);
            // The edit saves only what the store holds: for the first list that is a, b, c and the
            // new pair, without the bad entries and without "extra".
            EXPECT_EQ(stored(SnippetStore::key), PairListStorage::valueOf(edited));
            EXPECT_EQ(stored(SnippetStore::legacyKey), withLegacy ? std::optional(legacy) : std::nullopt);
        }
    }
}

TEST_F(PairListStorageTest, TheOtherStoresReadTheirListsEntryByEntry) {
    for (const auto& c : damagedLists) {
        SCOPED_TRACE(c.name);
        resetProcess();
        clearLog();
        const Value ordered = Value::parse(c.ordered);
        defaults().set(TextSnippetStore::key, ordered);
        defaults().set(VoiceDictionary::key, ordered);
        defaults().set(VoiceDictionary::topUpKey, true);

        // Both stores are given the same damaged value, each under its own key, and the log is
        // counted by key, so a line from one cannot stand in for a missing line from the other.
        EXPECT_EQ(TextSnippetStore::shared().pairs(), c.pairs);
        EXPECT_EQ(VoiceDictionary::shared().pairs(), c.pairs);
        EXPECT_EQ(stored(TextSnippetStore::key), ordered);
        EXPECT_EQ(stored(VoiceDictionary::key), ordered); // not seeded over
        EXPECT_EQ(linesNaming(TextSnippetStore::key).size(), 1u);
        EXPECT_EQ(linesNaming(VoiceDictionary::key).size(), 1u);
    }
}

TEST_F(PairListStorageTest, ALegacyDictionaryOfTheWrongTypeIsLoggedAndLeftAlone) {
    // Unlike the ordered list, the dictionary is taken whole or not at all: in the second value
    // "b" is well formed, yet the number beside it leaves no pairs. The third has the shape of an
    // ordered list, which is not accepted under this key either.
    for (const char* legacy : {R"("a")", R"({"a":1,"b":"B"})", R"([["a","A"]])"}) {
        SCOPED_TRACE(legacy);
        resetProcess();
        clearLog();
        defaults().set(SnippetStore::legacyKey, Value::parse(legacy));
        EXPECT_EQ(SnippetStore::shared().pairs(), Pairs{});
        // Nothing is carried over: an empty list saved here would hide the legacy value from later
        // reads.
        EXPECT_EQ(stored(SnippetStore::key), std::nullopt);
        EXPECT_EQ(stored(SnippetStore::legacyKey), Value::parse(legacy));
        EXPECT_EQ(linesNaming(SnippetStore::legacyKey).size(), 1u);
    }
}

} // namespace
} // namespace quorvel::test::pairliststorage
