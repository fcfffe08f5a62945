/*
 * Checks the decisions on whether a word was typed on the wrong keyboard layout and should be
 * converted to Cyrillic, to Latin, or kept. Most tests go through the fixture's decide() and
 * live(), which pass in its exception store and its small language data; the others call the
 * detector's helper functions directly. Tests about scores first rewrite the trigram files, since
 * the fixture starts with empty tables. Tests about user choices assign the store's lists, and
 * each assignment replaces the earlier content.
 */
#include "layout/ExtraWords.hpp"
#include "platform/text/Text.hpp"
#include "tests/layout/LayoutFixture.hpp"

#include <set>

namespace {

using namespace quorvel;
using namespace quorvel::test;
using O = std::optional<std::string>;

class LayoutDetectorTest : public DetectorTest {};

// One row of the verdict table. prev is the token just before the word and earlier is the text
// before that; an empty optional means there is none.
struct VerdictCase {
    const char* name;
    const char* word;
    O prev;
    O earlier;
    bool jump;
    SwapDecision expected;
};

// Gives a failed check readable text. The direction is looked at only when a conversion is due, so
// two keep verdicts compare equal whatever their direction flag holds.
std::string show(const SwapDecision& d) {
    return d.shouldConvert ? (d.toCyrillic ? "→cyr" : "→lat") : "keep";
}

TEST_F(LayoutDetectorTest, Verdicts) {
    // Both trigram tables are empty here, so a non-empty word scores -20 on either side and the
    // verdicts rest on word lists, fixed sets and context. "Vfvf" has the keys of "Мама": it is
    // kept after "hello" but converted at the start or after "hello.", where a capital is natural.
    // In "руддщб" the last letter shares its key with the comma, so the word reads as "hello,".
    const VerdictCase cases[] = {
        {"a Russian word on Latin keys", "ghbdtn", {}, {}, false, toCyr()},
        {"with its final mark", "ghbdtn!", {}, {}, false, toCyr()},
        {"an emoticon with a nose", ":-)", {}, {}, false, keep()},
        {"an emoticon and a mark", ":)!", {}, {}, false, keep()},
        {"the Cyrillic-typed api", "фзш", {}, {}, false, toLat()},
        {"the Latin api", "api", {}, {}, false, keep()},
        {"ш after a number", "ш", O("42"), {}, false, keep()},
        {"ш after a Latin word", "ш", O("the"), {}, false, toLat()},
        {"ш after a Russian word", "ш", O("мама"), {}, false, keep()},
        {"f after a Russian label", "f", O("витамин"), {}, false, keep()},
        {"f after a Latin word", "f", O("the"), {}, false, toCyr()},
        {"f alone", "f", {}, {}, false, toCyr()},
        {"f after a caret jump with nothing before", "f", {}, {}, true, keep()},
        {"f after an English label", "f", O("plan"), {}, false, keep()},
        {"nj after a Latin abbreviation, a Russian sentence before", "nj", O("ABC,"), O("мама"), false,
         toCyr()},
        {"nj after a label with one capital", "nj", O("Abc,"), O("мама"), false, keep()},
        {"nj after a Latin word", "nj", O("the"), {}, false, keep()},
        {"a capitalised Russian word after another word", "Vfvf", O("hello"), {}, false, keep()},
        {"the same at the start", "Vfvf", {}, {}, false, toCyr()},
        {"the same after a sentence ends", "Vfvf", O("hello."), {}, false, toCyr()},
        {"the same after a question", "Vfvf", O("мама?"), {}, false, toCyr()},
        {"all capitals converting to a known English word", "РУДДЩ", {}, {}, false, toLat()},
        {"all capitals, unknown, possible in Russian", "ЩЛТЩ", {}, {}, false, keep()},
        {"a known English word typed on Russian keys", "руддщ", {}, {}, false, toLat()},
        {"a Russian б at the end is a comma", "руддщб", {}, {}, false, toLat()},
        {"only such marks", "бю", {}, {}, false, keep()},
        {"a known Russian word stays", "мама", {}, {}, false, keep()},
        {"a known English word stays", "hello", {}, {}, false, keep()},
        {"a three-letter word beside a digit", "1ghb", {}, {}, false, keep()},
        {"mixed scripts", "ghbвет", {}, {}, false, keep()},
        {"a built-in protected word", "ок", {}, {}, false, keep()},
        {"a hyphenated term on Russian keys", "у-ьфшд", {}, {}, false, toLat()},
        {"the same typed right", "e-mail", {}, {}, false, keep()},
        {"a doubled hyphen", "e--mail", {}, {}, false, keep()},
        {"an English two-letter word", "цу", {}, {}, false, toLat()},
        {"a Russian abbreviation that looks like one", "шт", {}, {}, false, keep()},
        {"a mouse and punctuation", "...", {}, {}, false, keep()},
        {"empty", "", {}, {}, false, keep()},
    };
    for (auto& c : cases)
        EXPECT_EQ(show(decide(c.word, c.prev, c.earlier, c.jump)), show(c.expected)) << c.name;
}

TEST_F(LayoutDetectorTest, IgnoredInAnyOfItsFormsIsKept) {
    // The letter core, the core without its final marks, and the whole word.
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"ghbdtn", {"ghbdtn", "(ghbdtn)", "ghbdtn!", "ghbdtn,", "GHBDTN"}},
        {"ghbdtn,", {"ghbdtn,"}},
        {"(ghbdtn)", {"(ghbdtn)"}},
    };
    for (auto& [stored, typed] : cases) {
        store->ignored = {stored};
        for (const char* t : typed) EXPECT_EQ(decide(t), keep()) << stored << " / " << t;
    }
    // The rule does not work backwards: a stored form with a comma leaves the bare word free to
    // convert.
    store->ignored = {"ghbdtn,"};
    EXPECT_EQ(decide("ghbdtn"), toCyr());
    // Emptied first, so that the keep below can come only from the learned list.
    store->ignored.clear();
    store->learned = {"ghbdtn"};
    EXPECT_EQ(decide("ghbdtn"), keep());
}

TEST_F(LayoutDetectorTest, UsersForcedSidesDecideAmbiguousPairs) {
    // "vbh" and "мир" are the same keys. Listing the Cyrillic side asks for the conversion.
    store->forceSwap = {"мир"};
    EXPECT_EQ(decide("vbh"), toCyr()); // step 17
    // Listing the Latin side keeps the word, even though "мир" is in the fixture's Russian list.
    store->forceSwap = {"vbh"};
    EXPECT_EQ(decide("vbh"), keep()); // step 18
}

TEST_F(LayoutDetectorTest, ScoresConvertOnlyBeyondTheStrictMargin) {
    // All trigrams of the converted word "яяяя" get the same value, so its mean is exactly v and
    // the gap between the two sides can be read off directly.
    auto ru = [](double v) { return nlohmann::json{{" яя", v}, {"яяя", v}, {"яя ", v}}; };
    nlohmann::json en = {{" zz", -10.0}, {"zzz", -10.0}, {"zz ", -10.0}};
    writeData(ru(-8.0), en);
    EXPECT_EQ(decide("zzzz"), keep()); // exactly 2.0 apart
    // The gap is now -7.9 - (-10.0) = 2.1, just over the limit.
    writeData(ru(-7.9), en);
    EXPECT_EQ(decide("zzzz"), toCyr());
    // A hopeless source needs only 1.0.
    nlohmann::json none = nlohmann::json::object();
    nlohmann::json en19 = {{" zz", -19.0}, {"zzz", -19.0}, {"zz ", -19.0}};
    // The gap is -17.9 - (-19.0) = 1.1, which would not be enough for the source at -10.
    writeData(ru(-17.9), en19);
    EXPECT_EQ(decide("zzzz"), toCyr());
    // Exactly 1.0 apart, so the smaller margin is strict as well.
    writeData(ru(-18.0), en19);
    EXPECT_EQ(decide("zzzz"), keep());
}

// "сфе" has the keys of "cat", a word in the fixture's English list, yet being known is not
// enough. The Russian side stays at -20, so even a mean of -10 leads by 10 points; the keep in the
// second half comes from the English score being too low by itself.
TEST_F(LayoutDetectorTest, AThreeLetterEnglishConversionMustBePlausible) {
    nlohmann::json en = {{" ca", -9.0}, {"cat", -9.0}, {"at ", -9.0}};
    writeData({}, en);
    EXPECT_EQ(decide("сфе"), toLat());
    en = {{" ca", -10.0}, {"cat", -10.0}, {"at ", -10.0}};
    writeData({}, en);
    EXPECT_EQ(decide("сфе"), keep());
}

TEST_F(LayoutDetectorTest, WordTests) {
    using namespace LayoutDetector;
    // "[" and "." are the keys of х and ю, so they may be letters of a mistyped word; "/" gives no
    // letter on the Russian layout.
    EXPECT_TRUE(isLayoutLetter("["));
    EXPECT_TRUE(isLayoutLetter("."));
    EXPECT_FALSE(isLayoutLetter("/"));
    // Only marks that are not letter keys are stripped from the ends.
    EXPECT_EQ(letterCore("«ghbdtn»!"), "ghbdtn");
    EXPECT_EQ(letterCore("(ghbdtn,)"), "ghbdtn,"); // the comma is the б key
    EXPECT_EQ(letterCore("--"), "");
    EXPECT_FALSE(isEmoticon("x)"));
    EXPECT_TRUE(isEmoticon("XD"));
    EXPECT_TRUE(isEmoticon(";P"));
    // Letter case matters for the mouth of an emoticon.
    EXPECT_FALSE(isEmoticon(";p"));
    EXPECT_TRUE(isEmoticon("=3"));
    // Separators inside a number are accepted, but a separator without a digit is not a number.
    EXPECT_TRUE(isNumericToken(O("1,5–2")));
    EXPECT_FALSE(isNumericToken(O("-")));
    EXPECT_FALSE(isNumericToken(std::nullopt));
    // The two spellings must match key by key: ф is a, з is p, ш is i.
    EXPECT_TRUE(isJCUKENSwap("фзш", "api"));
    EXPECT_TRUE(isTechTokenFromCyrillic("ече", "txt"));
    // The three rejected spellings start with a soft sign, double й, and put a soft sign after a
    // vowel.
    EXPECT_TRUE(isImpossibleRussianSpelling("ьмак"));
    EXPECT_TRUE(isImpossibleRussianSpelling("пайй"));
    EXPECT_TRUE(isImpossibleRussianSpelling("оь"));
    EXPECT_FALSE(isImpossibleRussianSpelling("ыы"));
    EXPECT_FALSE(isImpossibleRussianSpelling("окно"));
    // An overlong run is cut to two letters and then to one, in that order of candidates. A word
    // without such a run gives no value, not an empty list.
    EXPECT_EQ(deElongated("привееет"), (std::vector<std::string>{"привеет", "привет"}));
    EXPECT_EQ(deElongated("аааа"), (std::vector<std::string>{"аа", "а"}));
    EXPECT_EQ(deElongated("привет"), std::nullopt);
    EXPECT_TRUE(hasValidSourceBeforeTrailingPunctuation("hello,", {}, &data));
    // Without a final mark there is nothing to split off, so the answer is false although the word
    // is known.
    EXPECT_FALSE(hasValidSourceBeforeTrailingPunctuation("hello", {}, &data));
    EXPECT_FALSE(hasValidSourceBeforeTrailingPunctuation("ghb,", {}, &data)); // a Russian short word's keys
    // Outer brackets are dropped, but the hyphen has to stand between letters; a leading hyphen or
    // none gives no core.
    EXPECT_EQ(HyphenTokenShape::linguisticCore("(e-mail)", &isLayoutLetter), "e-mail");
    EXPECT_EQ(HyphenTokenShape::linguisticCore("-email", &isLayoutLetter), std::nullopt);
    EXPECT_EQ(HyphenTokenShape::linguisticCore("email", &isLayoutLetter), std::nullopt);
    EXPECT_EQ(ContextHints::of(O("")), ContextHint::none);
    // A number says nothing about the language, which fits the verdict that keeps ш after 42.
    EXPECT_EQ(ContextHints::of(O("42")), ContextHint::none);
}

TEST_F(LayoutDetectorTest, LiveDecision) {
    // "ghbdtn" scores the same on every Latin trigram; its conversion "привет" scores -2.0.
    auto latin = [](double v) {
        nlohmann::json j;
        // These are the six padded trigrams of the word, so its mean is exactly v.
        for (auto t : {" gh", "ghb", "hbd", "bdt", "dtn", "tn "}) j[t] = v;
        return j;
    };
    nlohmann::json ru = {{" пр", -2.0}, {"при", -2.0}, {"рив", -2.0},
                         {"иве", -2.0}, {"вет", -2.0}, {"ет ", -2.0}};
    // At -12.9 the word is kept and at -13.0, which is 11.0 below the Russian score, it converts.
    // Live conversion therefore needs a far wider gap than the 2.0 that decide() uses for a
    // finished word.
    writeData(ru, latin(-12.9));
    EXPECT_EQ(live("ghbdtn"), keep());
    writeData(ru, latin(-13.0));
    EXPECT_EQ(live("ghbdtn"), toCyr());
    EXPECT_EQ(live("ghb"), keep()); // three letters never convert live
    // The typed letters may still grow into the learned word, so converting them now would be too
    // early.
    store->learned = {"ghbdtnbr"};
    EXPECT_EQ(live("ghbdtn"), keep());                                          // a prefix of a learned word
    EXPECT_TRUE(LayoutDetector::isExceptionOrPrefix("кри", true, store.get())); // кринж
    // A single character is too short to count as a prefix, though "кринж" begins with it.
    EXPECT_FALSE(LayoutDetector::isExceptionOrPrefix("к", true, store.get()));
}

// The built-in word sets are searched in sorted order; every prefix of their words, with and without
// a combining mark after it, finds what a scan of the sets finds.
TEST_F(LayoutDetectorTest, PrefixSearchMatchesAScanOfTheSets) {
    auto scan = [&](const std::string& word, bool cyrillic) {
        if (platform::text::characterCount(word) < 2) return false;
        auto hits = [&](const auto& set) {
            for (auto& entry : set)
                if (entry == word ||
                    (entry.size() > word.size() && entry.compare(0, word.size(), word) == 0 &&
                     platform::text::characterCount(entry) > platform::text::characterCount(word)))
                    return true;
            return false;
        };
        // These three sets apply to both scripts; the remaining ones depend on the flag.
        if (hits(store->learned) || hits(store->ignored) || hits(ExtraWords::defaultKeep())) return true;
        if (cyrillic)
            return hits(ExtraWords::ru()) || hits(ExtraWords::ruAbbr()) || hits(ExtraWords::ruShort());
        return hits(ExtraWords::en()) || hits(ExtraWords::enKeepShort());
    };
    // Edge cases for a search by bytes: nothing at all, a letter with a combining mark, and \xD0,
    // the first half of many Cyrillic letters in UTF-8. The set also merges prefixes that several
    // words share.
    std::set<std::string> probes = {"", "zz", "яя", "e\u0301", "\xD0"};
    for (const WordSet* set : {&ExtraWords::defaultKeep(), &ExtraWords::ru(), &ExtraWords::ruAbbr(),
                               &ExtraWords::ruShort(), &ExtraWords::en(), &ExtraWords::enKeepShort()})
        for (auto& w : *set) {
            auto chars = platform::text::characters(w);
            std::string prefix;
            for (auto& c : chars) {
                prefix += c;
                probes.insert(prefix);
                // The mark joins the last letter, so the bytes grow while the number of characters
                // stays the same.
                probes.insert(prefix + "\u0301");
            }
        }
    // Each probe is tried under both flags, so it is also looked up in the sets of the other
    // script.
    for (auto& p : probes)
        for (bool cyrillic : {false, true})
            EXPECT_EQ(LayoutDetector::isExceptionOrPrefix(p, cyrillic, store.get()), scan(p, cyrillic)) << p;
}

// A mixed token is read twice, with all its keys as Russian and all as Latin, and is converted
// when just one reading is a known word. "рудlo" reads as "руддщ" or "hello", so it goes to Latin.
TEST_F(LayoutDetectorTest, MixedRescue) {
    using LayoutDetector::mixedRescue;
    EXPECT_EQ(mixedRescue("ghbвет", &data), toCyr()); // привет is Russian, ghbdtn is nothing
    EXPECT_EQ(mixedRescue("рудlo", &data), toLat());  // hello
    EXPECT_EQ(mixedRescue("ghbdtn", &data), keep());  // one script
    EXPECT_EQ(mixedRescue("gб", &data), keep());      // neither side is a word
    EXPECT_EQ(mixedRescue("gх5", &data), keep());     // a digit has no letter on its key
    EXPECT_EQ(mixedRescue("чf", &data), keep());
}

TEST_F(LayoutDetectorTest, MixedRescueKeepsWhenBothSidesAreWords) {
    nlohmann::json none = nlohmann::json::object();
    auto put = [&](const char* name, const nlohmann::json& j) {
        std::ofstream(dir / (std::string(name) + ".json")) << j.dump();
    };
    // Replaces the English list on disk and loads again, so that both readings of the token,
    // "привет" and "ghbdtn", are known words and neither can be preferred.
    put("words_en", nlohmann::json::array({"ghbdtn"}));
    data = LayoutData::load();
    EXPECT_EQ(LayoutDetector::mixedRescue("ghbвет", &data), keep());
}

} // namespace
