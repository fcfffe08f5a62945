/*
 * Tests character maps made by pairing what one key gives in a Latin and in a Cyrillic layout,
 * with and without Shift. rebuild picks two of the enabled layouts and fills the shared tables
 * that the lookups and convert read. buildTables takes the two layouts directly and returns its
 * tables. The shared tables outlive a rebuild that finds no usable pair, so tests that need a
 * clean start drop them from the process context first.
 */
#include "layout/DynamicKeymap.hpp"
#include "platform/inputsources/KeyLayout.hpp"
#include "tests/keyboard/InputSourceFixture.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::test;
namespace is = platform::inputsources;
namespace Keys = platform::sim::Keys;
using is::KeyLayer;
using is::KeyLayoutBuilder;

class DynamicKeymapTest : public InputSourceTest {
  protected:
    void SetUp() override { InputSourceTest::SetUp(); }
    // Returns nullopt for a character without an entry, so that a test can compare absence like
    // any other value.
    std::optional<std::string> en(const std::string& c) {
        auto& m = DynamicKeymap::enToRu();
        auto it = m.find(c);
        return it == m.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> ru(const std::string& c) {
        auto& m = DynamicKeymap::ruToEn();
        auto it = m.find(c);
        return it == m.end() ? std::nullopt : std::optional(it->second);
    }
    // Uses the layout-type function with the desktop's keyboard type.
    void withKeyboard(std::uint32_t type) {
        sources().setKeyboardType(type);
        sources().setLayoutTypeFunctionAvailable(true);
        platform::ProcessContext::current().drop<DynamicKeymap::Tables>();
    }
};

TEST_F(DynamicKeymapTest, UsAndRussianPairUp) {
    DynamicKeymap::rebuild("", "");
    ASSERT_TRUE(DynamicKeymap::isReady());
    EXPECT_EQ(en("f"), "а");
    EXPECT_EQ(ru("а"), "f");
    EXPECT_EQ(en("F"), "А");
    EXPECT_EQ(en("["), "х");
    EXPECT_EQ(en("`"), "ё");
    EXPECT_EQ(en("~"), "Ё");
    // A key that gives the same character in both layouts needs no entry.
    for (auto c : {" ", "\r", "\t", "1", "5", "0"}) EXPECT_FALSE(en(c).has_value()) << c;
    EXPECT_EQ(DynamicKeymap::latinKeyCodes().at("a"), Keys::a);
    EXPECT_EQ(DynamicKeymap::latinKeyCodes().at("z"), Keys::z);
    EXPECT_EQ(DynamicKeymap::convert("ghbdtn", true), "привет");
    EXPECT_EQ(DynamicKeymap::convert("руддщ", false), "hello");
    // The spaces and "!" have no entry and pass through convert unchanged.
    EXPECT_EQ(DynamicKeymap::convert("ghbdtn, vbh!", true), "приветб мир!"); // the comma key is Б
}

TEST_F(DynamicKeymapTest, OnlyALatinLayoutLeavesTheMapsEmpty) {
    sources().disable(L::kRussianPC);
    DynamicKeymap::rebuild("", "");
    EXPECT_FALSE(DynamicKeymap::isReady());
    // The key codes stay empty too, although a Latin layout is enabled: without a pair nothing is
    // filled.
    EXPECT_TRUE(DynamicKeymap::latinKeyCodes().empty());
}

TEST_F(DynamicKeymapTest, PreferredAndFallbackLayouts) {
    // The order matters: Russian stands before Russian – PC, and the first two cases below depend
    // on which is earlier and which is later.
    useSources({L::kABC, L::kRussian, L::kRussianPC});
    struct Case {
        const char* preferCyr;
        const char* expectedName; // whose "7" with Shift wins
    };
    // Shift+7 gives "." in Apple's Russian and "?" in Russian – PC.
    const Case cases[] = {
        {"", "?"},                         // empty preference: the later one in the list
        {"com.apple.keylayout.Nope", "."}, // not enabled: the earlier one
        {L::kRussian, "."},                // enabled: that one
        {L::kRussianPC, "?"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.preferCyr);
        // Dropping the tables keeps the result of one case from passing for that of the next.
        platform::ProcessContext::current().drop<DynamicKeymap::Tables>();
        DynamicKeymap::rebuild("", c.preferCyr);
        // "&" is Shift+7 in the Latin layout, so its partner tells which Cyrillic layout was
        // chosen.
        EXPECT_EQ(en("&"), c.expectedName);
    }
}

// In this Latin layout the quote key is dead and gives no character on a single press. Without the
// second translation the key would have no Latin side to pair with "э".
TEST_F(DynamicKeymapTest, DeadKeysAreTranslatedTwice) {
    useSources({L::kUSInternationalPC, L::kRussianPC});
    DynamicKeymap::rebuild("", "");
    EXPECT_EQ(en("'"), "э"); // the dead quote key, pressed twice, gives the apostrophe
}

TEST_F(DynamicKeymapTest, QuoteAliasesFollowThePlainQuotes) {
    DynamicKeymap::rebuild("", "");
    // The aliases take over the partner of the plain quote, so that entry has to exist before they
    // can be checked.
    ASSERT_EQ(en("'"), "э");
    for (auto a : {"\u2019", "\u2018", "\u00B4", "\u2032"}) EXPECT_EQ(en(a), "э") << a;
    ASSERT_EQ(en("\""), "Э");
    for (auto a : {"\u201C", "\u201D", "\u201F"}) EXPECT_EQ(en(a), "Э") << a;
    EXPECT_FALSE(ru("\u2019").has_value()); // one direction only
}

TEST_F(DynamicKeymapTest, TheFirstPairWinsInBothDirections) {
    // "a" is on keys 0 and 1, and "ф" is on keys 0 and 2. Later keys therefore offer "a" with "ы"
    // and "d" with "ф", and neither may replace the pair from key 0.
    auto latin = KeyLayoutBuilder("TwoA").key(0, "a", "A").key(1, "a", "S").key(2, "d", "D").build();
    auto cyr = KeyLayoutBuilder("TwoF").key(0, "ф", "Ф").key(1, "ы", "Ы").key(2, "ф", "В").build();
    auto t = DynamicKeymap::buildTables(latin, cyr, is::kKeyboardISO);
    EXPECT_EQ(t.enToRu.at("a"), "ф"); // key 0 before key 1
    EXPECT_EQ(t.ruToEn.at("ф"), "a"); // key 0 before key 2
    EXPECT_EQ(t.latinKeyCodes.at("a"), 0);
}

// Key 10 is the section key. Where it counts, "Ё" pairs with its "±". Where it is skipped, "Ё"
// would have no partner, so it gets "~", the shifted Latin character of the key that gives "ё".
TEST_F(DynamicKeymapTest, KeyboardsWithoutTheSectionKeySkipItAndMapCapitalYo) {
    // "Ё" only on the section key with Shift; "ё" unshifted on the grave key.
    auto latin = KeyLayoutBuilder("Lat").key(10, "§", "±").key(50, "`", "~").key(0, "a", "A").build();
    auto cyr = KeyLayoutBuilder("Cyr").key(10, "]", "Ё").key(50, "ё", "[").key(0, "ф", "Ф").build();
    struct Case {
        std::uint32_t keyboard;
        bool layoutFunction;
        bool sectionPaired;
        std::optional<std::string> capitalYo;
    };
    const Case cases[] = {
        {is::kKeyboardANSI, true, false, "~"},
        {is::kKeyboardJIS, true, false, "~"},
        {is::kKeyboardISO, true, true, "±"},
        {is::kKeyboardANSI, false, true, "±"}, // no layout-type function: the section key counts
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.keyboard) + (c.layoutFunction ? " with" : " without"));
        sources().setKeyboardType(c.keyboard);
        sources().setLayoutTypeFunctionAvailable(c.layoutFunction);
        platform::ProcessContext::current().drop<DynamicKeymap::Tables>();
        // The answer depends on more than the keyboard type: without the layout-type function even
        // an ANSI keyboard is not reported as lacking the key.
        EXPECT_EQ(DynamicKeymap::lacksISOSectionKey(c.keyboard), !c.sectionPaired);
        auto t = DynamicKeymap::buildTables(latin, cyr, c.keyboard);
        EXPECT_EQ(t.enToRu.count("§") == 1, c.sectionPaired);
        auto it = t.ruToEn.find("Ё");
        EXPECT_EQ(it == t.ruToEn.end() ? std::nullopt : std::optional(it->second), c.capitalYo);
    }
}

TEST_F(DynamicKeymapTest, NoDifferingPairKeepsTheCharacterMaps) {
    DynamicKeymap::rebuild("", "");
    ASSERT_TRUE(DynamicKeymap::isReady());
    auto same = KeyLayoutBuilder("Same").key(0, "a", "A").build();
    // One layout on both sides gives equal characters on each key, so there is nothing to convert.
    auto t = DynamicKeymap::buildTables(same, same, is::kKeyboardISO);
    EXPECT_TRUE(t.enToRu.empty());
    // Two Latin-probing layouts (no Cyrillic) change nothing at all.
    useSources({L::kABC, L::kGerman});
    // No Cyrillic layout is enabled now, so the rebuild leaves the tables of the earlier one in
    // place instead of emptying them.
    DynamicKeymap::rebuild("", "");
    EXPECT_EQ(en("f"), "а");
}

} // namespace
