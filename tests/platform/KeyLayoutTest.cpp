/*
 * Turns key strokes into text through the keyboard layouts and compares the UTF-8 result with what
 * each layout should type. The table tests go through typed or typedFrom, which feed strokes one
 * by one to keyTranslate and carry the dead-key state from each stroke to the next. Where a table
 * names keys by the US text they would type, keysOf first turns that text into strokes. Other
 * tests call keyTranslate directly to look at its status, state and length limit, or build small
 * layouts with KeyLayoutBuilder to compare their bytes.
 */
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/inputsources/InputSources.hpp"
#include "platform/inputsources/KeyLayout.hpp"
#include "platform/inputsources/Layouts.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/text/Text.hpp"

namespace {

using namespace platform::inputsources;
namespace Keys = platform::sim::Keys;
namespace USLayout = platform::sim::USLayout;

// Each modifier has a bit of its own, so they combine with |: kControl | kShift is 0x12.
constexpr std::uint32_t kShift = 0x02, kCaps = 0x04, kOption = 0x08, kControl = 0x10, kCommand = 0x01;

// An unknown id fails the test without stopping it. The function returns a reference, so it then
// hands back an empty static layout that outlives the call; keyTranslate answers empty bytes with
// a non-zero status.
const KeyLayoutData& data(const char* id) {
    auto d = Layouts::layoutData(id);
    EXPECT_TRUE(d) << id;
    static const KeyLayoutData none;
    return d ? *d : none;
}

struct Stroke {
    std::uint16_t key;
    std::uint32_t modifiers = 0;
};

// Translates the strokes in order through one dead-key state, as a text field would get them.
std::string typedFrom(std::uint32_t& state, const KeyLayoutData& layout, const std::vector<Stroke>& strokes,
                      std::uint32_t keyboardType = kKeyboardANSI) {
    std::string out;
    // A dead key adds nothing here; its accent comes out with a later stroke. On ABC, Option-e
    // then t appends "" and then "´t".
    for (auto s : strokes) {
        std::u16string chars;
        EXPECT_EQ(
            keyTranslate(layout, s.key, kKeyActionDown, s.modifiers, keyboardType, 0, state, 255, chars), 0);
        out += platform::text::fromUtf16(chars);
    }
    return out;
}

std::string typed(const KeyLayoutData& layout, const std::vector<Stroke>& strokes,
                  std::uint32_t keyboardType = kKeyboardANSI) {
    // Starts with no accent pending and drops the final state, so an accent still pending after
    // the last stroke goes unnoticed. Tests that care about it call typedFrom with a state of
    // their own.
    std::uint32_t state = 0;
    return typedFrom(state, layout, strokes, keyboardType);
}

// The physical keys that type `usText` on a US keyboard, each with the extra modifiers.
std::vector<Stroke> keysOf(const std::string& usText, std::uint32_t modifiers = 0) {
    std::vector<Stroke> strokes;
    // Walks code points, not bytes, so a character outside ASCII is looked up whole.
    for (char32_t c : platform::text::toUtf32(usText)) {
        auto key = USLayout::keyFor(c);
        EXPECT_TRUE(key) << static_cast<std::uint32_t>(c);
        // A character with no US key is reported and skipped, and the rest are still typed. The
        // pair's second half adds Shift: "@" becomes the key two with kShift, on top of the
        // modifiers passed in.
        if (key)
            strokes.push_back(
                {static_cast<std::uint16_t>(key->first), modifiers | (key->second ? kShift : 0)});
    }
    return strokes;
}

// Caps Lock is not Shift: it raises letters but leaves the digit 1 alone, Caps with Shift still
// gives "A", and Option-Caps-a stays "å". Control turns a Latin letter into its place in the
// alphabet, a to 0x01 and z to 0x1a, while the digit 1 and the Russian ф come out unchanged.
TEST(KeyLayoutTest, ModifierLayers) {
    struct Case {
        const char* layout;
        Stroke stroke;
        std::string expected;
    };
    const Case cases[] = {
        {Layouts::kABC, {Keys::a}, "a"},
        {Layouts::kABC, {Keys::a, kShift}, "A"},
        {Layouts::kABC, {Keys::a, kCaps}, "A"},
        {Layouts::kABC, {Keys::a, kCaps | kShift}, "A"},
        {Layouts::kABC, {Keys::a, kCommand}, "a"},
        {Layouts::kABC, {Keys::one, kCaps}, "1"},
        {Layouts::kABC, {Keys::one, kShift}, "!"},
        {Layouts::kABC, {Keys::a, kControl}, "\x01"},
        {Layouts::kABC, {Keys::z, kControl | kShift}, "\x1a"},
        {Layouts::kABC, {Keys::one, kControl}, "1"},
        {Layouts::kABC, {Keys::a, kOption}, "å"},
        {Layouts::kABC, {Keys::a, kOption | kShift}, "Å"},
        {Layouts::kABC, {Keys::a, kOption | kCaps}, "å"},
        {Layouts::kABC, {Keys::s, kOption}, "ß"},
        {Layouts::kABC, {Keys::two, kOption}, "™"},
        {Layouts::kABC, {Keys::two, kOption | kShift}, "€"},
        {Layouts::kABC, {Keys::space, kOption}, "\u00A0"},
        {Layouts::kABC, {Keys::returnKey}, "\r"},
        {Layouts::kABC, {Keys::leftArrow, kShift}, "\x1c"},
        {Layouts::kUSInternationalPC, {Keys::q, kOption}, "ä"},
        // Control is for shortcuts: a dead key gives its accent and no state.
        {Layouts::kUSInternationalPC, {Keys::quote, kControl}, "'"},
        {Layouts::kGerman, {Keys::l, kOption}, "@"},
        {Layouts::kGerman, {Keys::minus, kCaps}, "ß"},
        {Layouts::kGerman, {Keys::leftBracket, kCaps}, "Ü"},
        {Layouts::kRussianPC, {Keys::a, kControl}, "ф"},
        {Layouts::kGreek, {Keys::w, kCaps}, "Σ"},
    };
    for (const auto& c : cases) {
        // A fresh state for each case, so an accent left pending by one cannot change the next.
        std::uint32_t state = 0;
        EXPECT_EQ(typedFrom(state, data(c.layout), {c.stroke}), c.expected)
            << c.layout << " key " << c.stroke.key << " modifiers " << c.stroke.modifiers;
        // The text alone would not show an accent that was typed and also left pending.
        EXPECT_EQ(state, 0u);
    }
}

// After a dead key, a letter it combines with gives the composed character; space or the same dead
// key gives the accent once; another character gives the accent and then itself. A different dead
// key releases the first accent and becomes pending in turn: Option-e, Option-u, u gives "", "´",
// "ü", together "´ü".
TEST(KeyLayoutTest, DeadKeysComposeOrFallBackToTheAccent) {
    // On ABC these three leave an acute, a diaeresis and a tilde pending. The plain quote key is
    // dead on US International, where it composes "é" but falls back to "'" and not to "´".
    const Stroke optE{Keys::e, kOption}, optU{Keys::u, kOption}, optN{Keys::n, kOption};
    const Stroke quote{Keys::quote}, space{Keys::space};
    struct Case {
        const char* layout;
        std::vector<Stroke> strokes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Layouts::kABC, {optE, {Keys::e}}, "é"},
        {Layouts::kABC, {optE, {Keys::e, kShift}}, "É"},
        {Layouts::kABC, {optE, {Keys::e, kCaps}}, "É"},
        {Layouts::kABC, {optE, space}, "´"},
        {Layouts::kABC, {optE, optE}, "´"},
        {Layouts::kABC, {optE, {Keys::t}}, "´t"},
        {Layouts::kABC, {optE, optU, {Keys::u}}, "´ü"},
        {Layouts::kABC, {optN, {Keys::n}, {Keys::o}}, "ño"},
        {Layouts::kUSInternationalPC, {quote, {Keys::e}}, "é"},
        {Layouts::kUSInternationalPC, {quote, {Keys::a}}, "á"},
        {Layouts::kUSInternationalPC, {quote, quote}, "'"},
        {Layouts::kUSInternationalPC, {quote, space}, "'"},
        {Layouts::kUSInternationalPC, {quote, {Keys::t}}, "'t"},
        {Layouts::kUSInternationalPC, {quote, {Keys::c}}, "ç"},
        {Layouts::kUSInternationalPC, {{Keys::quote, kShift}, {Keys::u}}, "ü"},
        {Layouts::kUSInternationalPC, {{Keys::grave}, {Keys::a}}, "à"},
        {Layouts::kUSInternationalPC, {{Keys::grave, kShift}, {Keys::n, kShift}}, "Ñ"},
        {Layouts::kUSInternationalPC, {{Keys::six, kShift}, {Keys::o}}, "ô"},
        {Layouts::kGerman, {{Keys::equal}, {Keys::e}}, "é"},
        {Layouts::kGerman, {{Keys::grave}, {Keys::a}}, "â"},
        {Layouts::kGreek, {{Keys::semicolon}, {Keys::a}}, "ά"},
        {Layouts::kGreek, {{Keys::semicolon, kShift}, {Keys::i}}, "ϊ"},
    };
    for (const auto& c : cases) {
        std::uint32_t state = 0;
        EXPECT_EQ(typedFrom(state, data(c.layout), c.strokes), c.expected)
            << c.layout << " expecting " << c.expected;
        EXPECT_EQ(state, 0u) << c.layout << " expecting " << c.expected;
    }
}

// One pending accent is carried through the whole test, so the order of the calls matters: the
// first sets it, the next two must leave it alone, and the last uses it up.
TEST(KeyLayoutTest, ADeadKeyGivesNothingAndKeepsTheState) {
    const auto& abc = data(Layouts::kABC);
    std::uint32_t state = 0;
    // Starts with old text, so a call that left the output untouched instead of clearing it would
    // fail.
    std::u16string out = u"stale";
    ASSERT_EQ(keyTranslate(abc, Keys::e, kKeyActionDown, kOption, kKeyboardANSI, 0, state, 255, out), 0);
    EXPECT_EQ(out, u"");
    EXPECT_NE(state, 0u);

    // Without dead-key processing the key shows its accent and the pending state is left alone.
    std::uint32_t pending = state;
    // Works on a copy, which keeps the original state for comparison. The pending acute is neither
    // combined with the new accent nor released: only "¨" comes out.
    ASSERT_EQ(keyTranslate(abc, Keys::u, kKeyActionDown, kOption, kKeyboardANSI, kTranslateNoDeadKeysMask,
                           pending, 255, out),
              0);
    EXPECT_EQ(out, u"¨");
    EXPECT_EQ(pending, state);

    // A key-up gives nothing and leaves the state too.
    ASSERT_EQ(keyTranslate(abc, Keys::e, 1, 0, kKeyboardANSI, 0, pending, 255, out), 0);
    EXPECT_EQ(out, u"");
    EXPECT_EQ(pending, state);

    // At most maxLength units: the accent of "´t" alone.
    ASSERT_EQ(keyTranslate(abc, Keys::t, kKeyActionDown, 0, kKeyboardANSI, 0, pending, 1, out), 0);
    EXPECT_EQ(out, u"´");
    // The state is cleared although the output was cut: "´t" needs two units and one was allowed,
    // so the t is dropped and not held for the next call.
    EXPECT_EQ(pending, 0u);
}

// The section key types only on ISO keyboards here. On German the ISO type also moves characters:
// Shift-grave gives "°" on ANSI but ">" on ISO, where "°" sits on the section key.
TEST(KeyLayoutTest, KeyboardTypesGiveTheirOwnKeys) {
    struct Case {
        const char* layout;
        Stroke stroke;
        std::uint32_t keyboardType;
        std::string expected;
    };
    const Case cases[] = {
        {Layouts::kABC, {Keys::section}, kKeyboardISO, "§"},
        {Layouts::kABC, {Keys::section, kShift}, kKeyboardISO, "±"},
        {Layouts::kABC, {Keys::section}, kKeyboardANSI, ""},
        {Layouts::kABC, {Keys::section}, kKeyboardJIS, ""},
        {Layouts::kABC, {Keys::grave}, kKeyboardISO, "`"},
        {Layouts::kRussianPC, {Keys::section}, kKeyboardISO, "]"},
        {Layouts::kRussianPC, {Keys::section}, kKeyboardANSI, ""},
        {Layouts::kRussianPC, {Keys::grave}, kKeyboardISO, "ё"},
        {Layouts::kGerman, {Keys::grave, kShift}, kKeyboardANSI, "°"},
        {Layouts::kGerman, {Keys::grave, kShift}, kKeyboardISO, ">"},
        {Layouts::kGerman, {Keys::section, kShift}, kKeyboardISO, "°"},
        // An unknown type counts as ANSI.
        {Layouts::kGerman, {Keys::grave, kShift}, 7, "°"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed(data(c.layout), {c.stroke}, c.keyboardType), c.expected)
            << c.layout << " key " << c.stroke.key << " type " << c.keyboardType;

    // A layout's own keyboard-type output wins over its common one for that type only.
    auto jis =
        KeyLayoutBuilder("JIS test").key(Keys::a, "a", "A").key(Keys::a, "x", "X", kKeyboardJIS).build();
    EXPECT_EQ(typed(jis, {{Keys::a}}, kKeyboardJIS), "x");
    // Caps Lock picks the shifted output of the JIS entry, "X", and not the common "A".
    EXPECT_EQ(typed(jis, {{Keys::a, kCaps}}, kKeyboardJIS), "X");
    EXPECT_EQ(typed(jis, {{Keys::a}}, kKeyboardISO), "a");
}

TEST(KeyLayoutTest, BytesThatAreNotALayoutGiveAStatus) {
    auto valid = data(Layouts::kABC);
    auto otherVersion = valid;
    otherVersion[4] = 2;
    auto otherMagic = valid;
    otherMagic[0] = 'X';
    // Needs a layout of at least 40 bytes, since the range is copied without a check.
    KeyLayoutData truncated(valid.begin(), valid.begin() + 40);
    const std::vector<KeyLayoutData> cases = {
        {}, {'Q', 'V', 'K', 'L'}, otherMagic, otherVersion, truncated,
    };
    // The cases have no names, so a failure prints the index: 0 is empty, 1 the four letters
    // alone, 2 the wrong first byte, 3 the changed fifth byte, 4 the cut copy.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::uint32_t state = 0;
        std::u16string out;
        EXPECT_NE(keyTranslate(cases[i], Keys::a, kKeyActionDown, 0, kKeyboardANSI, 0, state, 255, out), 0)
            << i;
        EXPECT_EQ(out, u"") << i;
    }
    EXPECT_FALSE(keyLayoutName({}));
    EXPECT_EQ(keyLayoutName(valid), "ABC");
}

TEST(KeyLayoutTest, EqualLayoutsHaveEqualBytesAndDifferentOnesDiffer) {
    // The layouts differ only in what Shift-a types, so the comparisons below show that equal
    // input builds equal bytes and that one changed output shows in them. The name counts too:
    // "One" and "Two" have no keys and still differ.
    auto make = [](const char* shiftedA) {
        return KeyLayoutBuilder("Test")
            .key(Keys::a, "a", shiftedA)
            .deadKey(Keys::e, KeyLayer::option, 1)
            .deadState(1, "´")
            .compose(1, "a", "á")
            .build();
    };
    EXPECT_EQ(make("A"), make("A"));
    EXPECT_NE(make("A"), make("Á"));
    EXPECT_NE(KeyLayoutBuilder("One").build(), KeyLayoutBuilder("Two").build());

    // Equal layouts collapse into one entry of the set, so a size below the count means two
    // installed sources share the same bytes. Sources without layout data are skipped.
    std::set<std::string> distinct;
    std::size_t layouts = 0;
    for (const auto& source : Layouts::installed())
        if (auto d = source.properties.unicodeKeyLayoutData) {
            ++layouts;
            distinct.emplace(d->begin(), d->end());
        }
    // The exact count keeps the next check from passing on an empty list; it has to change when a
    // layout is added or removed.
    EXPECT_EQ(layouts, 8u);
    EXPECT_EQ(distinct.size(), layouts);
}

// The strings name physical keys by their US characters, and shifted characters bring their own
// Shift: "@" is Shift-2 and types a double quote. Caps Lock raises Б and Ю but leaves the slash
// key at ".", where Shift would give ",".
TEST(KeyLayoutTest, RussianPCTypesTheWindowsLayout) {
    const auto& ru = data(Layouts::kRussianPC);
    struct Case {
        std::string usKeys;
        std::uint32_t modifiers;
        std::string expected;
    };
    const Case cases[] = {
        {"qwertyuiop[]", 0, "йцукенгшщзхъ"},
        {"asdfghjkl;'", 0, "фывапролджэ"},
        {"zxcvbnm,./", 0, "ячсмитьбю."},
        {"qwertyuiop[]", kShift, "ЙЦУКЕНГШЩЗХЪ"},
        {"zxcvbnm,./", kCaps, "ЯЧСМИТЬБЮ."},
        {"ghbdtn", 0, "привет"},
        {"@#$^&?", 0, "\"№;:?,"},
        {"`", 0, "ё"},
        {"`", kShift, "Ё"},
        {"`", kCaps, "Ё"},
        {"\\|", 0, "\\/"},
    };
    for (const auto& c : cases) EXPECT_EQ(typed(ru, keysOf(c.usKeys, c.modifiers)), c.expected) << c.usKeys;
}

// The same key can differ between related layouts: grave types "]" on Russian but "ё" on Russian
// PC, where "ё" has moved from the backslash key. Greek has a key of its own for the final sigma,
// w.
TEST(KeyLayoutTest, OtherLayoutsSamples) {
    struct Case {
        const char* layout;
        std::string usKeys;
        std::uint32_t modifiers;
        std::string expected;
    };
    const Case cases[] = {
        {Layouts::kGerman, "yz", 0, "zy"},
        {Layouts::kGerman, "[;'-", 0, "üöäß"},
        {Layouts::kGerman, "[;'", kShift, "ÜÖÄ"},
        {Layouts::kGerman, "/", kShift, "_"},
        {Layouts::kRussian, "\\`", 0, "ё]"},
        {Layouts::kRussian, "67", kShift, ",."},
        {Layouts::kUkrainian, "s]'\\", 0, "іїєґ"},
        {Layouts::kUkrainian, "s]'\\", kCaps, "ІЇЄҐ"},
        {Layouts::kUkrainian, "ghbdsn", 0, "привіт"},
        {Layouts::kGreek, "abgdez", 0, "αβγδεζ"},
        {Layouts::kGreek, "qw", 0, ";ς"},
        {Layouts::kGreek, "kalhmera", 0, "καλημερα"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed(data(c.layout), keysOf(c.usKeys, c.modifiers)), c.expected)
            << c.layout << " " << c.usKeys;
}

} // namespace
