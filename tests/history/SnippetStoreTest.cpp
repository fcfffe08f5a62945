// The snippet stores: layout- and case-blind lookup of autoreplace triggers, how each store cleans a
// list on the way in, the stored form and its reading, the one-time move from the legacy dictionary,
// and seeding the text snippets from the autoreplace list.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "history/SnippetStore.hpp"
#include "history/TextSnippetStore.hpp"
#include "layout/DynamicKeymap.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test::snippetstore {
namespace {

using platform::foundation::Value;
using Pairs = std::vector<StringPair>;

// Drives both stores through their shared instances and compares them with what lies in the
// preferences. Tests of loading write the raw value first and ask for shared() afterwards; to load
// once more they go through relaunch() or resetProcess().
class SnippetStoreTest : public SettingsTest {
  protected:
    // A new start of the application on the same preferences.
    static void relaunch() {
        // The old process ends before the defaults are registered for the new one. Tests ask for
        // shared() again after this call and do not go on with a reference taken before it.
        platform::ProcessContext::current().endProcess();
        AppSettings::shared().registerDefaults();
    }
    static Value parsed(const char* json) { return Value::parse(json); }
    // Gives nullopt when nothing is stored under the key, which is how the tests tell "nothing was
    // written" from an empty array.
    std::optional<Value> stored(std::string_view key) { return defaults().persistentObject(key); }
};

TEST_F(SnippetStoreTest, ATriggerMatchesInEitherLayoutAndAnyCase) {
    struct Lookup {
        const char* typed;
        std::optional<std::string> expected;
    };
    const Pairs list = {{"!test", "Test passed"}, {"привет", "Привет, как дела?"}, {"1,5x", "полтора"}};
    // A lookup takes the typed text whole: a prefix, a longer word or a leading extra character
    // finds nothing. Typed text is not trimmed either, so "!test " misses, although setAll() trims
    // the triggers it is given.
    const std::vector<Lookup> cases = {
        {"!test", "Test passed"},
        {"!TEST", "Test passed"},
        {"!еуые", "Test passed"}, // the same keys on the Russian layout
        {"!ЕУЫЕ", "Test passed"},
        {"!TeSt", "Test passed"},
        {"ghbdtn", "Привет, как дела?"},
        {"ПРИВЕТ", "Привет, как дела?"},
        {"1.5x", "полтора"}, // a decimal comma between digits reads as a point
        {"!tes", std::nullopt},
        {"!tests", std::nullopt},
        {"test", std::nullopt},
        {"!test ", std::nullopt},
        {"x!test", std::nullopt},
        {"", std::nullopt},
    };
    // With the built-in key pairs, then with the key maps of the user's own layouts.
    for (bool live : {false, true}) {
        if (live) {
            // The pass without live maps has to come first, because nothing in the loop undoes the
            // rebuild. The assertion keeps the second pass from silently repeating the first with
            // the built-in pairs.
            DynamicKeymap::rebuild("", "");
            ASSERT_TRUE(DynamicKeymap::isReady());
        }
        // Set on each pass, so that the triggers are taken in under the same key maps as the typed
        // text is looked up with.
        SnippetStore::shared().setAll(list);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.typed) + (live ? " (live key maps)" : ""));
            EXPECT_EQ(SnippetStore::shared().expansion(c.typed), c.expected);
        }
    }
}

TEST_F(SnippetStoreTest, CyrillicCapitalsOnPunctuationKeysFindTheirLowerCaseTrigger) {
    // Х Ъ Ж Э Б Ю Ё share their keys with { } : " < > ~ in capitals; their lower-case letters are
    // the keys' own [ ] ; ' , . `.
    struct Capital {
        const char* letter;
        const char* key;
        const char* stored;
        const char* typed;
    };
    const Capital capitals[] = {
        {"Х", "[", "!хорошо", "!ХОРОШО"}, {"Ъ", "]", "!съезд", "!СЪЕЗД"}, {"Ж", ";", "!жук", "!ЖУК"},
        {"Э", "'", "!эхо", "!ЭХО"},       {"Б", ",", "!баня", "!БАНЯ"},   {"Ю", ".", "!юла", "!ЮЛА"},
        {"Ё", "`", "!ёжик", "!ЁЖИК"},
    };
    for (bool live : {false, true}) {
        if (live) {
            DynamicKeymap::rebuild("", "");
            ASSERT_TRUE(DynamicKeymap::isReady());
        }
        Pairs list;
        for (const auto& c : capitals) list.emplace_back(c.stored, std::string("= ") + c.stored);
        SnippetStore::shared().setAll(list);
        for (const auto& c : capitals) {
            SCOPED_TRACE(std::string(c.typed) + (live ? " (live key maps)" : ""));
            // A capital has to give the unshifted key: were Х read as "{", "!ХОРОШО" would differ
            // from its stored trigger. Letter by letter Х О Р О Ш О gives [ j h j i j, so both
            // spellings become "![jhjij".
            EXPECT_EQ(SnippetStore::canonical(c.letter), c.key);
            EXPECT_EQ(SnippetStore::shared().expansion(c.typed), std::string("= ") + c.stored);
            EXPECT_EQ(SnippetStore::canonical(c.typed), SnippetStore::canonical(c.stored));
        }
        // The same keys typed on the English layout, shifted or not, are the same trigger.
        EXPECT_EQ(SnippetStore::shared().expansion("![jhjij"), "= !хорошо");
        EXPECT_EQ(SnippetStore::shared().expansion("![JHJIJ"), "= !хорошо");
    }
    // The canonical form folds case and layout together: "!TEST" needs only the first, "!еуые"
    // only the second and "!ЕУЫЕ" both. These checks run after the loop, so with the live key
    // maps.
    EXPECT_EQ(SnippetStore::canonical("!TEST"), "!test");
    EXPECT_EQ(SnippetStore::canonical("!еуые"), "!test");
    EXPECT_EQ(SnippetStore::canonical("!ЕУЫЕ"), "!test");
}

// A trigger may stand for no text at all. Whoever asks for an expansion has to test the optional
// itself and not whether the string is empty, or "!clear" would look like an unknown trigger.
TEST_F(SnippetStoreTest, AnEmptyExpansionIsAnAnswerAndNotNone) {
    auto& store = SnippetStore::shared();
    store.setAll({{"!clear", ""}});
    EXPECT_EQ(store.pairs(), (Pairs{{"!clear", ""}}));
    EXPECT_EQ(store.expansion("!CLEAR"), std::optional<std::string>(""));
}

TEST_F(SnippetStoreTest, SetAllTrimsDropsAndMergesTriggers) {
    struct Cleaning {
        const char* what;
        Pairs in;
        Pairs out;
    };
    // Cleaning trims each trigger, drops it if nothing is left, then merges by canonical form. A
    // merged pair keeps the place and spelling of the first and takes the text of the last:
    // "!Sig", "!ышп" and "!SIG" are all "!sig", so "!Sig" stays in front with "third". A line
    // break stops the trimming: " x\n\t" loses its space and its tab but keeps "\n", and "\r\n"
    // counts as a trigger.
    const std::vector<Cleaning> cases = {
        {"equal canonical forms merge into the first",
         {{"!Sig", "first"}, {"brb", "be right back"}, {"!ышп", "second"}, {"!SIG", "third"}},
         {{"!Sig", "third"}, {"brb", "be right back"}}},
        {"a trigger of spaces and tabs is dropped",
         {{" \t\u00A0\u2003\u3000", "gone"}, {"", "gone too"}, {"ok", "kept"}},
         {{"ok", "kept"}}},
        {"space separators and tabs are trimmed off the trigger only",
         {{"\u00A0 brb\t\u202F", "  padded  "}},
         {{"brb", "  padded  "}}},
        {"line breaks stay",
         {{"\nnl", "a"}, {" x\n\t", "b"}, {"\r\n", "c"}},
         {{"\nnl", "a"}, {"x\n", "b"}, {"\r\n", "c"}}},
        {"trimmed triggers merge", {{"tm", "1"}, {"  TM ", "2"}}, {{"tm", "2"}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SnippetStore::shared().setAll(c.in);
        EXPECT_EQ(SnippetStore::shared().pairs(), c.out);
        // The cleaned list is what gets written, not the list as given.
        EXPECT_EQ(stored(SnippetStore::key), PairListStorage::valueOf(c.out));
    }
    // The loop ended on the empty list, so the merged one is set again to check that lookup
    // follows the merge too.
    SnippetStore::shared().setAll(cases[0].in);
    EXPECT_EQ(SnippetStore::shared().expansion("!sig"), "third");
    EXPECT_EQ(SnippetStore::shared().expansion("brb"), "be right back");
}

// The order given is the order stored: "b" stays before "a". The lookup of "A" after the relaunch
// shows that a loaded list is searched by canonical form just as one passed to setAll() is.
TEST_F(SnippetStoreTest, TheListIsWrittenAsArraysOfTwoStringsAndReadAtTheNextStart) {
    SnippetStore::shared().setAll({{"b", "B"}, {"a", "multi\nline"}});
    EXPECT_EQ(stored(SnippetStore::key), parsed(R"([["b","B"],["a","multi\nline"]])"));
    relaunch();
    EXPECT_EQ(SnippetStore::shared().pairs(), (Pairs{{"b", "B"}, {"a", "multi\nline"}}));
    EXPECT_EQ(SnippetStore::shared().expansion("A"), "multi\nline");
}

TEST_F(SnippetStoreTest, TheLegacyDictionaryIsMovedOnceInScalarOrder) {
    // "é" as "e" + U+0301 sorts as U+00E9, after "zeta".
    defaults().set(SnippetStore::legacyKey,
                   parsed(R"({"zeta":"Z","e\u0301t\u00e9":"summer","!b":"B","ёж":"hedgehog","Alpha":"A"})"));
    // Compared by its raw scalars the decomposed key would begin with "e", U+0065, and go before
    // "zeta". Only the comparison composes it; the pair keeps the decomposed spelling.
    const Pairs sorted = {
        {"!b", "B"}, {"Alpha", "A"}, {"zeta", "Z"}, {"e\u0301t\u00e9", "summer"}, {"ёж", "hedgehog"}};

    EXPECT_EQ(SnippetStore::shared().pairs(), sorted);
    EXPECT_EQ(stored(SnippetStore::key), PairListStorage::valueOf(sorted));
    // "яуеф" lies on the keys z e t a, and "`;" on those of "ёж", so moved triggers can be looked
    // up at once.
    EXPECT_EQ(SnippetStore::shared().expansion("яуеф"), "Z");
    EXPECT_EQ(SnippetStore::shared().expansion("`;"), "hedgehog");
    // The move copies: the legacy dictionary keeps its five entries.
    EXPECT_EQ(stored(SnippetStore::legacyKey)->size(), 5u);

    // Later starts read the ordered list alone, also once it is empty.
    defaults().set(SnippetStore::legacyKey, parsed(R"({"other":"O"})"));
    relaunch();
    EXPECT_EQ(SnippetStore::shared().pairs(), sorted);
    // An empty list is stored as an empty array and the key is not removed. Its presence is what
    // keeps the next start from moving the legacy dictionary again.
    SnippetStore::shared().setAll({});
    relaunch();
    EXPECT_EQ(SnippetStore::shared().pairs(), Pairs{});
    EXPECT_EQ(SnippetStore::shared().expansion("other"), std::nullopt);
    EXPECT_EQ(stored(SnippetStore::key), Value::array());
    EXPECT_EQ(stored(SnippetStore::legacyKey), parsed(R"({"other":"O"})"));
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(SnippetStoreTest, ReadingTheStoredValue) {
    struct Reading {
        const char* ordered; // null: absent
        const char* legacy;  // null: absent
        Pairs pairs;
        const char* storedAfter; // null: still absent
    };
    // Any value under the ordered key, even one of the wrong type, shuts out the legacy
    // dictionary. An array of fewer than two strings is passed over, a longer one gives its first
    // two. A legacy dictionary with one value that is not a string is refused whole and nothing is
    // written, while an empty one is moved and leaves "[]".
    const std::vector<Reading> cases = {
        {R"([["a","A"],["one"],[],["c","C","extra"]])",
         R"({"l":"L"})",
         {{"a", "A"}, {"c", "C"}},
         R"([["a","A"],["one"],[],["c","C","extra"]])"},
        {"[]", R"({"l":"L"})", {}, "[]"},
        // Damaged: its good pairs serve, the legacy dictionary is not read, nothing is written.
        {R"([["a","A"],["b",1]])", R"({"l":"L"})", {{"a", "A"}}, R"([["a","A"],["b",1]])"},
        {R"([["a","A"],"b"])", R"({"l":"L"})", {{"a", "A"}}, R"([["a","A"],"b"])"},
        {R"({"a":"A"})", R"({"l":"L"})", {}, R"({"a":"A"})"},
        {R"("a")", R"({"l":"L"})", {}, R"("a")"},
        {nullptr, R"({})", {}, "[]"},
        // Nothing to fall back on: empty, and nothing written.
        {R"([["a",null]])", nullptr, {}, R"([["a",null]])"},
        {nullptr, R"({"a":"A","b":2})", {}, nullptr},
        {nullptr, R"(["a","A"])", {}, nullptr},
        {nullptr, nullptr, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ordered ? c.ordered : "absent") + " / " +
                     (c.legacy ? c.legacy : "absent"));
        // Clears the preferences left by the previous case. The new values have to be in place
        // before the store is asked for its pairs.
        resetProcess();
        if (c.ordered) defaults().set(SnippetStore::key, parsed(c.ordered));
        if (c.legacy) defaults().set(SnippetStore::legacyKey, parsed(c.legacy));
        EXPECT_EQ(SnippetStore::shared().pairs(), c.pairs);
        EXPECT_EQ(stored(SnippetStore::key),
                  c.storedAfter ? std::optional(parsed(c.storedAfter)) : std::nullopt);
    }
}

// Loading does not clean as setAll() does: all four pairs stay in the list. "!a", "!A" and "!ф"
// share the form "!a", so the last of them answers, and the empty trigger is listed but matches
// nothing.
TEST_F(SnippetStoreTest, OfTwoLoadedTriggersWithOneFormTheLaterAnswers) {
    defaults().set(SnippetStore::key,
                   parsed(R"([["!a","first"],["","empty"],["!A","second"],["!ф","third"]])"));
    auto& store = SnippetStore::shared();
    EXPECT_EQ(store.pairs().size(), 4u);
    EXPECT_EQ(store.expansion("!a"), "third");
    EXPECT_EQ(store.expansion(""), std::nullopt);
}

// Only a pair with both sides empty is dropped. Names are neither trimmed nor merged, unlike
// autoreplace triggers, so " " stays and "n" may occur twice.
TEST_F(SnippetStoreTest, TextSnippetsKeepWhatHasANameOrAText) {
    auto& store = TextSnippetStore::shared();
    EXPECT_TRUE(store.isEmpty());
    store.setAll({{"", "no name"}, {"", ""}, {"no text", ""}, {" ", " "}, {"n", "1"}, {"n", "2"}});
    const Pairs kept = {{"", "no name"}, {"no text", ""}, {" ", " "}, {"n", "1"}, {"n", "2"}};
    EXPECT_EQ(store.pairs(), kept);
    EXPECT_FALSE(store.isEmpty());
    EXPECT_EQ(stored(TextSnippetStore::key), PairListStorage::valueOf(kept));
    relaunch();
    EXPECT_EQ(TextSnippetStore::shared().pairs(), kept);
}

// An entry of one string is passed over and a third string is ignored. A dictionary in place of
// the array gives no pairs at all.
TEST_F(SnippetStoreTest, TextSnippetsReadTheStoredFormOrStartEmpty) {
    struct Reading {
        const char* stored;
        Pairs pairs;
    };
    const std::vector<Reading> cases = {
        {R"([["Bank","IBAN 1"],["one"],["Mail","Hello","x"]])", {{"Bank", "IBAN 1"}, {"Mail", "Hello"}}},
        {R"([["Bank","IBAN 1"],[2,"x"]])", {{"Bank", "IBAN 1"}}}, // the damaged entry alone is skipped
        {R"({"Bank":"IBAN 1"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        resetProcess();
        defaults().set(TextSnippetStore::key, parsed(c.stored));
        EXPECT_EQ(TextSnippetStore::shared().pairs(), c.pairs);
    }
}

// Names are compared exactly, not by canonical form: "BRB" does not stand in the way of "brb". Of
// the repeated "!sig" the first text is copied, although a lookup in the autoreplace store would
// answer with the later one.
TEST_F(SnippetStoreTest, CopyingFromAutoreplaceAddsEachMissingTriggerOnce) {
    // A loaded list, which is not cleaned: a repeated trigger and an empty pair.
    defaults().set(SnippetStore::key,
                   parsed(R"([["!sig","Best regards"],["brb","be right back"],["",""],["!sig","again"]])"));
    auto& texts = TextSnippetStore::shared();
    texts.setAll({{"BRB", "mine"}, {"addr", "Main St 1"}});

    texts.copyFromAutoreplace();
    const Pairs copied = {
        {"BRB", "mine"}, {"addr", "Main St 1"}, {"!sig", "Best regards"}, {"brb", "be right back"}};
    EXPECT_EQ(texts.pairs(), copied);
    EXPECT_EQ(stored(TextSnippetStore::key), PairListStorage::valueOf(copied));
    // The source list is left as it was, with its repeated trigger and its empty pair.
    EXPECT_EQ(SnippetStore::shared().pairs().size(), 4u);

    // Every trigger is now among the names, so a second copy adds nothing.
    texts.copyFromAutoreplace();
    EXPECT_EQ(texts.pairs(), copied);
}

// The only pair is empty and is not copied. With nothing to add the key stays absent and does not
// become an empty array.
TEST_F(SnippetStoreTest, CopyingAnEmptyAutoreplaceListWritesNothing) {
    defaults().set(SnippetStore::key, parsed(R"([["",""]])"));
    TextSnippetStore::shared().copyFromAutoreplace();
    EXPECT_TRUE(TextSnippetStore::shared().isEmpty());
    EXPECT_EQ(stored(TextSnippetStore::key), std::nullopt);
}

} // namespace
} // namespace quorvel::test::snippetstore
