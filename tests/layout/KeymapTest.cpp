/*
 * Checks the conversion of text typed in the wrong layout, in both directions between Latin and
 * Cyrillic, along with the helpers that tell the two scripts apart. Conversions look characters up
 * in the built-in tables or in the live ones built by DynamicKeymap, and which of them applies
 * depends on state held in the process context. The fixture therefore drops the live tables before
 * each test, and the test that wants them builds them itself.
 */
#include "layout/Keymap.hpp"
#include "layout/DynamicKeymap.hpp"
#include "platform/text/Text.hpp"
#include "tests/keyboard/InputSourceFixture.hpp"

namespace {

using namespace quorvel;
namespace K = Keymap;

class KeymapTest : public quorvel::test::InputSourceTest {
  protected:
    void SetUp() override {
        // The base set-up goes first; the live tables are dropped after it, so whatever it leaves
        // in the process context cannot change the expected results.
        InputSourceTest::SetUp();
        platform::ProcessContext::current()
            .drop<DynamicKeymap::Tables>(); // the built-in tables unless a test builds the live ones
    }
};

TEST_F(KeymapTest, BuiltInTablesHaveSixtyRowsEach) {
    EXPECT_EQ(K::enToRu().size(), 60u);
    EXPECT_EQ(K::ruToEn().size(), 60u);
    EXPECT_EQ(K::enToRu().at("Q"), "Й");
    EXPECT_FALSE(K::ruToEn().count("Ё")); // bracket-like keys have no upper-case row
    EXPECT_FALSE(K::enToRu().count("{"));
}

TEST_F(KeymapTest, ConversionsWithTheBuiltInTables) {
    struct Case {
        const char* in;
        bool toCyrillic;
        const char* out;
    };
    // A mark between digits counts as part of a number. Towards Cyrillic, "3.5" keeps its point
    // instead of gaining a "ю". Towards Latin, the decimal comma of "3,14" becomes a point, while
    // "1,234.56" and "1,234,567" stay as they are because their commas group thousands. In "5," no
    // digit follows, so the comma converts as a key and gives "б".
    const Case cases[] = {
        {"ghbdtn", true, "привет"},
        {"Ghbdtn", true, "Привет"},
        {"Руддщ", false, "Hello"},
        {"{", true, "{"},
        {"Х", false, "Х"},
        {"ю", false, "."},
        {".", false, "/"},
        {"б", false, ","},
        {"/", true, "."},
        {"’", true, "э"},
        {"’", false, "’"},
        {"", true, ""},
        {"3.5", true, "3.5"},
        {"3,5", true, "3,5"},
        {"3,14", false, "3.14"},
        {"1,234.56", false, "1,234.56"},
        {"1,234,567", false, "1,234,567"},
        {"2,5rg", false, "2.5rg"},
        {"5,", true, "5б"},
    };
    for (auto& c : cases) EXPECT_EQ(K::convert(c.in, c.toCyrillic, nullptr), c.out) << c.in;
}

TEST_F(KeymapTest, SmartAndLiveConversion) {
    // Converting each key would give "приветю", since the full stop shares its key with "ю". The
    // trailing mark is set aside and put back after the converted word.
    EXPECT_EQ(K::smartConvert("ghbdtn.", true, {}, nullptr), "привет.");
    EXPECT_EQ(K::smartConvert("ghbdtn!!", true, {}, nullptr), "привет!!");
    EXPECT_EQ(K::smartConvert("ghbdtn,", true, {}, nullptr), "привет,");
    EXPECT_EQ(K::smartConvert("?!", true, {}, nullptr), "?!");
    EXPECT_EQ(K::smartConvert("", true, {}, nullptr), "");
    // A valid whole conversion wins over keeping the marks.
    auto known = [](const std::string& w) { return w == "приветю"; };
    EXPECT_EQ(K::smartConvert("ghbdtn.", true, known, nullptr), "приветю");
    // The comma could still be the letter "б", so live conversion gives no answer, while "!" is no
    // letter key and lets the word through.
    EXPECT_EQ(K::liveConvert("ghbdtn,", true, {}, nullptr), std::nullopt);
    EXPECT_EQ(K::liveConvert("ghbdtn!", true, {}, nullptr), "привет!");
    EXPECT_EQ(K::liveConvert("123", true, {}, nullptr), "123");
}

TEST_F(KeymapTest, SymbolDirectionAndCore) {
    Keymap::Table en = {{"[", "х"}, {"@", "\""}};
    Keymap::Table ru = {{"№", "#"}, {"\"", "@"}};
    // Digits and spaces are neutral, as in "[ 1". A letter found in neither table, or symbols that
    // point both ways as in "[№", leave no answer.
    EXPECT_EQ(K::symbolDirection("42", en, ru), std::nullopt);
    EXPECT_EQ(K::symbolDirection("[a", en, ru), std::nullopt);
    EXPECT_EQ(K::symbolDirection("[ 1", en, ru), true);
    EXPECT_EQ(K::symbolDirection("№", en, ru), false);
    EXPECT_EQ(K::symbolDirection("[№", en, ru), std::nullopt);
    EXPECT_EQ(K::unambiguousSymbolDirection("["), std::nullopt); // live maps not ready
    // Marks are stripped from the end only: leading dots stay, and a string of nothing but marks
    // becomes empty.
    EXPECT_EQ(K::core("слово?!"), "слово");
    EXPECT_EQ(K::core("..."), "");
    EXPECT_EQ(K::core("...да"), "...да");
}

TEST_F(KeymapTest, LiveTablesTakeOverWhenReady) {
    DynamicKeymap::rebuild("", "");
    ASSERT_TRUE(DynamicKeymap::isReady());
    EXPECT_EQ(K::convert("~", true), "Ё"); // Russian – PC has the capital on the grave key
    // The built-in tables leave "{" unchanged, so this result shows that the live ones are in use.
    EXPECT_EQ(K::convert("{", true), "Х");
    EXPECT_EQ(K::convert("ghbdtn", true), "привет");
    EXPECT_EQ(K::unambiguousSymbolDirection("@"), true); // Shift+2 is '"' in Russian – PC
}

TEST_F(KeymapTest, ScriptTests) {
    EXPECT_TRUE(platform::text::hasCyrillic("ёж"));
    EXPECT_TRUE(platform::text::hasCyrillic("\u04FF"));
    EXPECT_FALSE(platform::text::hasCyrillic("abc"));
    EXPECT_FALSE(hasLatinLetter("é"));
    EXPECT_FALSE(hasLatinLetter("ß"));
    EXPECT_TRUE(hasLatinLetter("x"));
}

// The byte scan agrees with decoding, at the block's edges and around ill-formed bytes.
TEST_F(KeymapTest, CyrillicByteScanMatchesDecoding) {
    // Reference answer: decode first, then test the code points against the block U+0400 to
    // U+04FF.
    auto decoded = [](std::string_view s) {
        for (char32_t c : platform::text::toUtf32(s))
            if (c >= 0x400 && c <= 0x4FF) return true;
        return false;
    };
    // In UTF-8 the block runs from D0 80 to D3 BF, so D4 80 (U+0500) lies just outside it. The
    // broken sequences that start with E0 and F0 run into a well-formed Cyrillic pair, where a
    // scan and a decoder could disagree about where to resume.
    for (std::string s : {"\u0400", "\u04FF", "\u0500", "\u03FF", "Ёж", "e\u0308", "\u0435\u0308",
                          "👨‍👩‍👧", "abc", "\xD0", "\xD0\xC0", "\xE0\xD0\x80", "\xF0\x9F\xD1\x8F",
                          "\xD4\x80", "a\xD3\xBF", "\xED\xA0\x80", "\xC0\x80"})
        EXPECT_EQ(platform::text::hasCyrillic(s), decoded(s)) << s;
}

} // namespace
