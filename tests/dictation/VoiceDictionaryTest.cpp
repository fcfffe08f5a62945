// The dictation dictionary: its presets and index, exact and fuzzy replacement behind the language
// guard, what is stored and seeded, the Whisper prompt and the words that keep their capital.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dictation/VoiceDictionary.hpp"
#include "settings/SettingsFixture.hpp"

namespace quorvel::test::voicedictionary {
namespace {

using platform::foundation::Value;

// 221 and not 222, because the stored list in the test that expects this line already holds one of
// the presets.
const char* const topUpLine = "словарь диктовки: добавлено 221 новых заготовок (Claude Code и прочее)";

// Works on the shared dictionary over the fixture's settings. Tests that need stored values of
// their own write them before the first call of dictionary() or relaunch(), since the list is read
// when the dictionary is made.
class VoiceDictionaryTest : public SettingsTest {
  protected:
    VoiceDictionary& dictionary() { return VoiceDictionary::shared(); }
    // The dictionary made afresh from what is stored, as at the next launch.
    VoiceDictionary& relaunch() {
        platform::ProcessContext::current().drop<VoiceDictionary>();
        return VoiceDictionary::shared();
    }
    // A guard over two word lists of `size` words each; `known` are among the Russian ones.
    static void configureGuard(std::size_t size, std::vector<std::string> known = {}) {
        // The known words count towards the size, and numbered fillers make up the rest, so a size
        // of 1001 gives exactly 1001 words as long as fewer are passed in. Latin words may go in
        // here too, because the lookup below accepts a word from either list.
        std::unordered_set<std::string> ru(known.begin(), known.end()), en;
        for (std::size_t k = 0; ru.size() < size; ++k) ru.insert("слово" + std::to_string(k));
        for (std::size_t k = 0; en.size() < size; ++k) en.insert("word" + std::to_string(k));
        // Readiness comes from the dictionary's own rule and is not simply set, so a test can
        // switch the guard on or off by the list size alone.
        const bool ready = VoiceDictionary::fuzzyLanguageResourcesAreReady(true, ru.size(), en.size());
        // The lists are captured by value because the guard goes on being asked after this
        // function has returned.
        VoiceDictionary::configureFuzzyLanguageGuard(
            ready, [ru, en](const std::string& word) { return ru.count(word) > 0 || en.count(word) > 0; });
    }
    static bool loggedLine(const std::string& line) {
        auto lines = logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Matches a part of a line, which suits checks that something was not logged in any wording.
    static bool loggedAnything(const std::string& part) {
        auto lines = logged();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::vector<StringPair> storedPairs() {
        std::vector<StringPair> out;
        // Reads the settings directly, past the dictionary, to show what was really saved. Each
        // entry must hold two strings, so this is for lists the dictionary wrote itself; a missing
        // value reads as no pairs.
        for (const auto& p : defaults().object(VoiceDictionary::key).value_or(Value::array()))
            out.emplace_back(p.at(0).get<std::string>(), p.at(1).get<std::string>());
        return out;
    }
};

TEST_F(VoiceDictionaryTest, ThePresetsAndTheirIndex) {
    EXPECT_EQ(VoiceDictionary::claudeHeardAs().size(), 64u);
    EXPECT_EQ(VoiceDictionary::chatGPTHeardAs().size(), 72u);
    EXPECT_EQ(VoiceDictionary::usdtHeardAs().size(), 30u);
    EXPECT_EQ(VoiceDictionary::vpnHeardAs().size(), 12u);
    EXPECT_EQ(VoiceDictionary::zCodeHeardAs().size(), 4u);
    EXPECT_EQ(VoiceDictionary::aiNamesHeardAs().size(), 37u);
    const auto& presets = VoiceDictionary::seedPairs();
    // The six lists above add up to 219, so at least three presets come from elsewhere.
    ASSERT_EQ(presets.size(), 222u);
    std::unordered_set<std::string> folded;
    // Heard texts that fold alike would be merged into one pair, and the exact index below would
    // then hold fewer than 222 entries.
    for (const auto& p : presets)
        EXPECT_TRUE(folded.insert(VoiceDictionary::fold(p.first)).second) << p.first;

    auto& dict = dictionary();
    EXPECT_EQ(dict.pairs(), presets);
    auto counts = dict.indexCounts();
    EXPECT_EQ(counts.exact, 222u);
    // The fuzzy index is smaller because some presets are matched exactly or not at all,
    // four-character ones among them.
    EXPECT_EQ(counts.fuzzy, 89u);
    EXPECT_EQ(counts.fuzzyVerification, 207u);
    EXPECT_EQ(dict.maxFuzzyWords(), 4u);
}

struct Replacement {
    const char* text;
    const char* expected;
};

TEST_F(VoiceDictionaryTest, ExactReplacementWithOrWithoutTheGuard) {
    // Words of a phrase may be joined by a space, a no-break space, a hyphen or a spaced dash,
    // while a hyphen after a match is left alone, as in "впн-сервис". Of a word in capitals just
    // the first one carries over: "ВАЙП!" becomes "Вайб!".
    const std::vector<Replacement> cases = {
        {"Клод код написал", "Claude Code написал"},
        {"клауд-код", "Claude Code"},
        {"клауд кот", "Claude Code"},
        {"Юс ди ти и впн", "USDT и VPN"},
        {"зет-код", "ZCode"},
        {"Z – код", "ZCode"},
        {"ЗЕТ КОД", "ZCode"},
        {"Вайп", "Вайб"},
        {"ВАЙП!", "Вайб!"},
        // Whole words only: neither the start nor the end of a longer word matches.
        {"сверхвпн", "сверхвпн"},
        {"впнкакой", "впнкакой"},
        {"вайпкодинг", "вайпкодинг"},
        {"зет коды", "зет коды"},
        {"vpnet", "vpnet"},
        {"vpns", "vpns"},
        {"vpn2", "vpn2"},
        {"vpnñ", "vpnñ"},
        {"vpn", "VPN"},
        {"vpn, впн-сервис и (впн)", "VPN, VPN-сервис и (VPN)"},
        {"Кворвёл, (к-вел)\nчат\u00A0жпт", "Quorvel, (Quorvel)\nChatGPT"},
        {"", ""},
    };
    // The pass without the guard must come first, as nothing here takes a configured guard away
    // again. The second pass shows that fuzzy matching does not catch the near misses such as
    // "vpns" or "зет коды" either.
    for (bool guardReady : {false, true}) {
        if (guardReady) configureGuard(1001);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (guardReady ? " (guard ready)" : ""));
            EXPECT_EQ(dictionary().apply(c.text), c.expected);
        }
    }
}

TEST_F(VoiceDictionaryTest, TheLogCountsTheReplacements) {
    EXPECT_EQ(dictionary().apply("Юс ди ти и впн"), "USDT и VPN");
    EXPECT_TRUE(loggedLine("словарь диктовки: заменено 2"));
    // Both replacements are exact, so the line has no fuzzy part. A text with no match logs
    // nothing about the dictionary.
    EXPECT_FALSE(loggedAnything("нечётко"));
    clearLog();
    EXPECT_EQ(dictionary().apply("ничего такого"), "ничего такого");
    EXPECT_FALSE(loggedAnything("словарь"));
}

TEST_F(VoiceDictionaryTest, FuzzyReplacementOnlyWithTheGuardReady) {
    // "Чат Джпт" is one letter longer than the exact form "чат жпт". Even "claude code" counts as
    // a guess: without the guard it keeps its small letters.
    const std::vector<Replacement> cases = {
        {"Чат Джпт", "ChatGPT"},
        {"claude code", "Claude Code"},
        {"Clod code", "Claude Code"},
        {"я спросил Чат Джпт, а он", "я спросил ChatGPT, а он"},
        {"впан", "впан"},       // four-character patterns are exact only
        {"зет кот", "зет кот"}, // exact-only presets
    };
    // The limit is strict: lists of 1000 words leave fuzzy matching off, 1001 turn it on.
    for (std::size_t size : {std::size_t{1000}, std::size_t{1001}}) {
        // The ordinary words of the sentence are listed as known. "чат" is one of them, yet its
        // phrase is still replaced, since "джпт" is unknown.
        configureGuard(size, {"чат", "я", "спросил", "а", "он"});
        EXPECT_EQ(VoiceDictionary::fuzzyLanguageGuard().isReady, size > 1000);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " with lists of " + std::to_string(size));
            EXPECT_EQ(dictionary().apply(c.text), size > 1000 ? c.expected : c.text);
        }
    }
    clearLog();
    // The guard of the last pass still holds. "Клод код" is an exact match and "Чат Джпт" a guess,
    // hence two replacements with one fuzzy.
    dictionary().apply("Клод код и Чат Джпт");
    EXPECT_TRUE(loggedLine("словарь диктовки: заменено 2 (из них нечётко 1)"));
}

TEST_F(VoiceDictionaryTest, APhraseOfKnownWordsIsNeverChangedFuzzily) {
    // With neither word listed, "Clod code" becomes "Claude Code"; here both are known and the
    // phrase stays.
    configureGuard(1001, {"clod", "code", "чат", "джпт"});
    EXPECT_EQ(dictionary().apply("Clod code"), "Clod code");
    EXPECT_EQ(dictionary().apply("чат джпт"), "чат джпт");
    // One unknown word is enough to lift the guard.
    EXPECT_EQ(dictionary().apply("Clodd code"), "Claude Code");
}

TEST_F(VoiceDictionaryTest, AWordTheListsSpellWithYoIsKnownHoweverItIsWritten) {
    // The lists hold the spellings with ё and the configured lookup compares words exactly, so
    // accepting "пчелки" or "трехзвёздный" as known is up to the dictionary.
    configureGuard(1001, {"пчёлки", "трёхзвёздный"});
    // The heard texts are close enough for a guess, so just the word lists protect the known
    // words: "пчелки" is one letter from "пчелка", and "трехзвездный" two from "трехзвездная".
    dictionary().setAll({{"пчелка", "Pchelka"}, {"трехзвездная", "Tristar"}});
    const std::vector<Replacement> cases = {
        {"пчёлки", "пчёлки"},
        {"пчелки", "пчелки"},
        {"Пчёлки", "Пчёлки"},
        {"трёхзвёздный", "трёхзвёздный"},
        {"трехзвёздный", "трехзвёздный"},
        {"трехзвездный", "трехзвездный"},
        // Words the lists do not know are still guessed.
        {"пчелко", "Pchelka"},
        {"трехзвездной", "Tristar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dictionary().apply(c.text), c.expected);
    }
}

TEST_F(VoiceDictionaryTest, AnAmbiguousGuessIsNotMade) {
    // No known words are passed, so the refusal below comes from the tie and not from the guard.
    configureGuard(1001);
    dictionary().setAll({{"абвгде", "X"}, {"абвгдж", "Y"}});
    // One letter away from both heard texts, which lead to different written forms, so neither
    // wins. An exact match is not affected by the tie.
    EXPECT_EQ(dictionary().apply("абвгдз"), "абвгдз");
    EXPECT_EQ(dictionary().apply("абвгде"), "X");
    // The same guess towards one written form is no ambiguity.
    dictionary().setAll({{"абвгде", "X"}, {"абвгдж", "X"}});
    EXPECT_EQ(dictionary().apply("абвгдз"), "X");
}

TEST_F(VoiceDictionaryTest, TheStaticHelpers) {
    struct Distance {
        const char* a;
        const char* b;
        std::size_t upTo;
        std::size_t expected;
    };
    // Once the distance exceeds upTo, the result is upTo + 1 and not the true value: "aaaa" to
    // "bbbb" is 4, but with a limit of 1 it gives 2. "клод код" to "клауд код" is 2, one letter
    // changed and one added. A composed ё equals е with a combining mark.
    const std::vector<Distance> distances = {
        {"kitten", "sitting", 3, 3},
        {"kitten", "sitting", 2, 3},
        {"abc", "abcdef", 2, 3},
        {"", "ab", 2, 2},
        {"ab", "", 2, 2},
        {"aaaa", "bbbb", 1, 2},
        {"абвгд", "абвгд", 0, 0},
        {"ёлка", "е\u0308лка", 0, 0},
        {"клод код", "клауд код", 2, 2},
        {"abcdefgh", "abcdefgx", 1, 1},
    };
    for (const auto& c : distances) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(VoiceDictionary::editDistance(c.a, c.b, c.upTo), c.expected);
    }
    // Four characters allow no error, five to eight allow one, and nine allow two.
    EXPECT_EQ(VoiceDictionary::fuzzyTolerance(4), 0u);
    EXPECT_EQ(VoiceDictionary::fuzzyTolerance(5), 1u);
    EXPECT_EQ(VoiceDictionary::fuzzyTolerance(8), 1u);
    EXPECT_EQ(VoiceDictionary::fuzzyTolerance(9), 2u);
    // Folding lowers case and turns ё into е in both its encodings; ß and punctuation stay as they
    // are.
    EXPECT_EQ(VoiceDictionary::fold("ЁЛКА и Е\u0308Ж, Straße"), "елка и еж, straße");
    // Large lists do not help when the first argument is false, and one list of exactly 1000 words
    // is enough to refuse.
    EXPECT_FALSE(VoiceDictionary::fuzzyLanguageResourcesAreReady(false, 5000, 5000));
    EXPECT_FALSE(VoiceDictionary::fuzzyLanguageResourcesAreReady(true, 5000, 1000));
    EXPECT_TRUE(VoiceDictionary::fuzzyLanguageResourcesAreReady(true, 1001, 1001));
}

TEST_F(VoiceDictionaryTest, AFreshStoreIsSeededOnce) {
    EXPECT_EQ(dictionary().pairs().size(), 222u);
    EXPECT_EQ(storedPairs(), VoiceDictionary::seedPairs());
    EXPECT_TRUE(defaults().boolForKey(VoiceDictionary::seedKey));
    // Seeding also marks the top-up as done, so a fresh list does not get a second round of
    // presets.
    EXPECT_TRUE(defaults().boolForKey(VoiceDictionary::topUpKey));
    EXPECT_FALSE(loggedAnything("заготовок"));

    // A list the user has emptied is still a stored list, and the next launch must not fill it
    // again.
    dictionary().setAll({});
    EXPECT_TRUE(relaunch().pairs().empty());
    EXPECT_EQ(dictionary().apply("клод код"), "клод код");
}

// A damaged list is the user's list all the same: never seeded over, its good pairs kept, nothing
// written back.
TEST_F(VoiceDictionaryTest, ADamagedStoredValueKeepsItsGoodPairsAndIsNeverSeededOver) {
    struct Stored {
        const char* name;
        Value value;
        std::vector<StringPair> pairs;
    };
    const std::vector<Stored> foreign = {
        {"a number among the pairs",
         Value::array({Value::array({"кворвел", "Quorvel"}), 5}),
         {{"кворвел", "Quorvel"}}},
        {"a number inside a pair",
         Value::array({Value::array({"a", "b"}), Value::array({"c", 3})}),
         {{"a", "b"}}},
        {"a dictionary", Value::object({{"a", "b"}}), {}},
        {"a string", "кворвел", {}},
    };
    // The unseeded pass matters most: a value that cannot be read as a list might be taken for an
    // empty store and overwritten with presets.
    for (bool seeded : {false, true}) {
        for (const auto& c : foreign) {
            SCOPED_TRACE(std::string(c.name) + (seeded ? ", seeded before" : ""));
            defaults().set(VoiceDictionary::key, c.value);
            defaults().set(VoiceDictionary::seedKey, seeded);
            // Keeps the top-up out of this test, as it would add presets to the pairs that were
            // kept.
            defaults().set(VoiceDictionary::topUpKey, true);
            EXPECT_EQ(relaunch().pairs(), c.pairs);
            EXPECT_EQ(defaults().persistentObject(VoiceDictionary::key), c.value);
            // The flag is set even where it started as false, so the damaged value counts as
            // seeded from then on.
            EXPECT_TRUE(defaults().boolForKey(VoiceDictionary::seedKey));
        }
    }
}

TEST_F(VoiceDictionaryTest, ShortInnerListsAreSkippedAndExtraStringsIgnored) {
    // An entry needs at least two strings. The one-string and the empty entry are dropped, and the
    // third string of the middle one is ignored.
    defaults().set(
        VoiceDictionary::key,
        Value::array({Value::array({"a"}), Value::array({"клод", "Клод", "лишнее"}), Value::array()}));
    defaults().set(VoiceDictionary::topUpKey, true);
    EXPECT_EQ(dictionary().pairs(), (std::vector<StringPair>{{"клод", "Клод"}}));
}

TEST_F(VoiceDictionaryTest, AnExistingListIsToppedUpOnce) {
    // "Кворвёл" folds like the first preset, so the user's own written form wins and that preset
    // is left out: 2 stored pairs and 221 added make 223.
    defaults().set(VoiceDictionary::key,
                   Value::array({Value::array({"Кворвёл", "Quorvel!"}), Value::array({"мой", "Мой"})}));
    defaults().set(VoiceDictionary::seedKey, true);
    auto pairs = dictionary().pairs();
    ASSERT_EQ(pairs.size(), 223u);
    EXPECT_EQ(pairs[0], (StringPair{"Кворвёл", "Quorvel!"}));
    EXPECT_EQ(pairs[1], (StringPair{"мой", "Мой"}));
    // Skips the two user pairs on one side and the first preset on the other. The size asserted
    // above keeps this comparison within the preset list.
    EXPECT_TRUE(std::equal(pairs.begin() + 2, pairs.end(), VoiceDictionary::seedPairs().begin() + 1));
    EXPECT_EQ(storedPairs(), pairs);
    EXPECT_TRUE(loggedLine(topUpLine));

    // Presets the user removed afterwards do not come back.
    dictionary().setAll({pairs[0], pairs[1]});
    clearLog();
    EXPECT_EQ(relaunch().pairs().size(), 2u);
    EXPECT_FALSE(loggedAnything("заготовок"));
}

TEST_F(VoiceDictionaryTest, AnEmptyStoredListStaysEmpty) {
    // Neither flag is set beforehand, yet no presets are added: an empty list is a choice, unlike
    // a missing one. The top-up is still marked as done.
    defaults().set(VoiceDictionary::key, Value::array());
    auto& dict = dictionary();
    EXPECT_TRUE(dict.pairs().empty());
    EXPECT_EQ(dict.indexCounts().exact, 0u);
    EXPECT_EQ(dict.apply("клод код"), "клод код");
    EXPECT_FALSE(dict.recognitionHint().has_value());
    EXPECT_TRUE(defaults().boolForKey(VoiceDictionary::topUpKey));
}

TEST_F(VoiceDictionaryTest, SetAllTrimsMergesAndPersists) {
    struct Change {
        const char* name;
        std::vector<StringPair> given;
        std::vector<StringPair> kept;
    };
    // In the first row the merged pair keeps the heard spelling of the earlier entry and the
    // written form of the later one. Trimming applies to both texts of a pair.
    const std::vector<Change> changes = {
        {"a heard text folding alike takes the place of the first",
         {{"Кейс", "a"}, {" кеЙс ", "b"}},
         {{"Кейс", "b"}}},
        {"an empty heard text is dropped", {{"  ", "x"}}, {}},
        {"spaces of every kind and tabs go, line breaks stay",
         {{"\t\u00A0слово\u2003", " Слово\t"}, {"\nстрока", "x\n"}},
         {{"слово", "Слово"}, {"\nстрока", "x\n"}}},
        {"an empty written text is kept", {{"пусто", ""}}, {{"пусто", ""}}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        dictionary().setAll(c.given);
        EXPECT_EQ(dictionary().pairs(), c.kept);
        EXPECT_EQ(storedPairs(), c.kept);
    }
    // Kept but never applied, and not part of the prompt.
    EXPECT_EQ(dictionary().apply("пусто"), "пусто");
    // Looks at what the last row left in place, so the pair with the empty written text has to
    // stay last in the table.
    EXPECT_EQ(dictionary().indexCounts().exact, 0u);
    EXPECT_FALSE(dictionary().recognitionHint().has_value());
}

TEST_F(VoiceDictionaryTest, ARunOfSpacesInAHeardTextStandsForOneSpace) {
    dictionary().setAll({{"клауд  код", "CC"}});
    // The double space is stored as given; it is treated as one separator just for matching.
    EXPECT_EQ(dictionary().pairs(), (std::vector<StringPair>{{"клауд  код", "CC"}}));
    EXPECT_EQ(dictionary().apply("клауд - код и клауд код"), "CC и CC");
}

TEST_F(VoiceDictionaryTest, AReaderDuringAChangeSeesOneWholeDictionary) {
    // The lists differ in every written form, and the last phrase is in the first list alone, so a
    // result drawn from both, such as "A2 B2 C1", matches neither expected text.
    const std::vector<StringPair> first = {{"альфа", "A1"}, {"бета", "B1"}, {"гамма дельта", "C1"}};
    const std::vector<StringPair> second = {{"альфа", "A2"}, {"бета", "B2"}};
    auto& dict = dictionary();
    dict.setAll(first);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, mixed{0};
    std::thread reader([&] {
        while (!stop.load()) {
            auto out = dict.apply("альфа бета гамма дельта");
            if (out != "A1 B1 C1" && out != "A2 B2 гамма дельта") ++mixed;
            auto pairs = dict.pairs();
            if (pairs != first && pairs != second) ++mixed;
            ++reads;
        }
    });
    // Goes on past 400 changes until the reader has made 200 passes, so that reads and changes
    // really overlap.
    for (int k = 0; k < 400 || reads.load() < 200; ++k) dict.setAll(k % 2 ? first : second);
    stop = true;
    // The reader uses local variables by reference, so it must finish before they go, and before
    // the count is judged.
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(VoiceDictionaryTest, TheRecognitionHint) {
    auto& dict = dictionary();
    EXPECT_EQ(dict.recognitionHint(),
              "Quorvel, Claude Code, ChatGPT, USDT, VPN, ZCode, Seedance, Seedream, Kling, Higgsfield, вайб");
    // The results fit a count of two extra characters for each form: "Quorvel" takes 9, within 10
    // but not within 8, where "USDT" with 6 is the first to fit. With a limit of 4 even "VPN" is
    // too long.
    EXPECT_EQ(dict.recognitionHint(10), "Quorvel");
    EXPECT_EQ(dict.recognitionHint(8), "USDT");
    EXPECT_FALSE(dict.recognitionHint(4).has_value());

    // A form that does not fit is passed over; later ones are still tried.
    dict.setAll({{"а", "Длинноеслово"}, {"б", "ок"}, {"в", "ок"}, {"г", "Ёж"}});
    // "Ёж" comes before "ок" although its pair is last, so capitalised forms go first. "ок" is
    // written by two pairs and listed once.
    EXPECT_EQ(dict.recognitionHint(8), "Ёж, ок");
}

TEST_F(VoiceDictionaryTest, CapitalisedFirstWordsKeepTheirCase) {
    auto& dict = dictionary();
    EXPECT_TRUE(dict.keepsCase("Claude"));
    EXPECT_FALSE(dict.keepsCase("claude"));
    // Just the first word of a written form counts, so "Claude Code" protects "Claude" and not
    // "Code".
    EXPECT_FALSE(dict.keepsCase("Code"));
    EXPECT_TRUE(dict.keepsCase("USDT"));
    EXPECT_FALSE(dict.keepsCase("вайб"));
    dict.setAll({{"а", "  Ёжик в тумане"}, {"б", "iPhone"}});
    // A capital anywhere in the first word is enough, as in "iPhone", and leading spaces do not
    // hide that word. The words of the former list are gone.
    EXPECT_EQ(dict.caseKeepers(), (std::unordered_set<std::string>{"Ёжик", "iPhone"}));
}

} // namespace
} // namespace quorvel::test::voicedictionary
