// Text for the Supertonic-3 voice: normalised, tagged with its language and encoded as a row of
// 128 ids, one per scalar, with its mask row.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Murmelix/Supertonic3Error.hpp"
#include "Murmelix/Supertonic3UnicodeProcessor.hpp"
#include "platform/text/Text.hpp"

namespace murmelix {
namespace {

namespace text = platform::text;

constexpr std::size_t positions = 128;

// Every scalar up to the Ornamental Dingbats block is its own id, so the ids spell the tagged text.
std::vector<std::int64_t> identityIndexer() {
    // The last id is 0x1F6FF, which covers all scalars that survive in the expected texts below;
    // anything higher would have no entry.
    std::vector<std::int64_t> indexer(0x1F700);
    for (std::size_t c = 0; c < indexer.size(); ++c) indexer[c] = static_cast<std::int64_t>(c);
    return indexer;
}

// Turns a failed encoding into its error kind and a successful one into nullopt. Exceptions of
// other types pass through to the test.
std::optional<Supertonic3ErrorKind> encodeFailure(const Supertonic3UnicodeProcessor& processor,
                                                  const std::string& s, const std::string& lang) {
    try {
        processor.encode({s}, {lang});
    } catch (const Supertonic3Error& e) {
        return e.kind();
    }
    return std::nullopt;
}

TEST(Supertonic3TextTest, NormalisesTagsAndEncodesEachText) {
    struct Case {
        std::string text, lang;
        std::string tagged;                        // when it encodes
        std::optional<Supertonic3ErrorKind> error; // when it fails
    };
    using K = Supertonic3ErrorKind;
    // A period is added unless the cleaned text already ends in a mark, and closing brackets and
    // quotes count as marks. Curly quotes turn straight before runs are collapsed, so “”" becomes
    // """ and then a single ". A text that is empty after cleaning is an error and does not become
    // a lone period. Language codes are matched with their case, so EN is refused.
    const std::vector<Case> cases = {
        {"hello", "en", "<en>hello.</en>", {}},
        {"ok?", "en", "<en>ok?</en>", {}},
        {"好。", "ja", "<ja>好。</ja>", {}},
        {"x}", "ko", "<ko>x}</ko>", {}},
        {"x»", "fr", "<fr>x»</fr>", {}},
        {"x」", "ja", "<ja>x」</ja>", {}},
        {"a.b", "en", "<en>a.b.</en>", {}}, // only a mark at the very end counts
        {"🙂🙂", "en", "", K::emptyText},
        {" \n\t", "en", "", K::emptyText},
        {"♥☆♡©\\", "en", "", K::emptyText},
        {"ﬁne", "en", "<en>fine.</en>", {}}, // decomposed before anything else
        {"see e.g., this", "en", "<en>see for example, this.</en>", {}},
        {"i.e., this", "en", "<en>that is, this.</en>", {}},
        {"me@home", "en", "<en>me at home.</en>", {}},
        {"Hello , world", "en", "<en>Hello, world.</en>", {}},
        {"a , b . c ! d ? e ; f : g 'h", "en", "<en>a, b. c! d? e; f: g'h.</en>", {}},
        {"a\"\"\"b", "en", "<en>a\"b.</en>", {}},
        {"say “”\"hi''''", "en", "<en>say \"hi'</en>", {}},
        // The non-breaking hyphen is decomposed to U+2010 before its replacement could see it.
        {"a–b‑c—d_e“f”g‘h’i`j[k]l|m/n#o→p←q", "en", "<en>a-b\u2010c-d e\"f\"g'h'i'j k l m n o p q.</en>", {}},
        {"a♥b☆c♡d©e\\f", "en", "<en>abcdef.</en>", {}},
        {"  a \t\n\u00A0 b\r\n", "en", "<en>a b.</en>", {}},
        // The ends of the removed ranges go; their neighbours stay.
        {"a\U0001F300b\U0001F64Fc\U0001F650", "en", "<en>abc\U0001F650.</en>", {}},
        {"x\u2600\u26FF\u2700\u27BF\U0001F680\U0001F6FF\U0001F700\U0001F9FF\U0001FA00\U0001FAFF\U0001F1E6\U0001F1FFy",
         "en",
         "<en>xy.</en>",
         {}},
        {"\u25FF\u27C0\U0001F67F\U0001F1E5", "en", "<en>\u25FF\u27C0\U0001F67F\U0001F1E5.</en>", {}},
        {"hello", "EN", "", K::unsupportedLanguage},
        {"hello", "zz", "", K::unsupportedLanguage},
        {"", "", "", K::unsupportedLanguage}, // the language is checked before the text
    };
    const Supertonic3UnicodeProcessor processor(identityIndexer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.lang);
        if (c.error) {
            // An encoding that succeeds gives nullopt, which differs from the expected kind and
            // fails the check.
            EXPECT_EQ(encodeFailure(processor, c.text, c.lang), c.error);
            continue;
        }
        // The tagged text is checked first, so a mismatch here points to the clean-up and a later
        // one to the ids or the mask.
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(c.text, c.lang), c.tagged);
        const auto encoded = processor.encode({c.text}, {c.lang});
        ASSERT_EQ(encoded.ids.size(), 1u);
        ASSERT_EQ(encoded.mask.size(), 1u);
        const std::vector<std::int64_t>& ids = encoded.ids[0];
        ASSERT_EQ(ids.size(), positions);
        // The mask has one more level than the ids: text, then a single row, then position.
        ASSERT_EQ(encoded.mask[0].size(), 1u);
        const std::vector<float>& row = encoded.mask[0][0];
        ASSERT_EQ(row.size(), positions);
        // Ids are counted per scalar, not per byte: "<ja>好。</ja>" fills 11 positions although it
        // takes 15 bytes in UTF-8.
        const std::u32string scalars = text::toUtf32(c.tagged);
        ASSERT_LE(scalars.size(), positions);
        for (std::size_t i = 0; i < positions; ++i) {
            SCOPED_TRACE(i);
            const bool inText = i < scalars.size();
            // Positions after the text hold id 0 and mask 0.
            EXPECT_EQ(ids[i], inText ? static_cast<std::int64_t>(scalars[i]) : 0);
            EXPECT_EQ(row[i], inText ? 1.0f : 0.0f);
        }
    }
}

TEST(Supertonic3TextTest, EncodesOnlyTheFirstPositionsOfALongText) {
    const Supertonic3UnicodeProcessor processor(identityIndexer());
    const std::string tagged = "<en>" + std::string(189, 'a') + "b.</en>"; // 200 scalars
    ASSERT_EQ(Supertonic3UnicodeProcessor::preprocess(std::string(189, 'a') + "b", "en"), tagged);
    const auto encoded = processor.encode({std::string(189, 'a') + "b"}, {"en"});
    const std::u32string scalars = text::toUtf32(tagged);
    // The cut falls inside the text, after "<en>" and 124 letters, so the added period and the
    // closing tag are lost and no padding is left in the mask.
    EXPECT_EQ(encoded.ids[0], std::vector<std::int64_t>(scalars.begin(), scalars.begin() + positions));
    EXPECT_EQ(encoded.mask[0][0], std::vector<float>(positions, 1.0f));
}

TEST(Supertonic3TextTest, TakesTheTablesEntriesAsTheyAreAndMinusOneBeyond) {
    // Entry c is 1000 + c, but "y" has a negative entry and the table ends just before "z".
    std::vector<std::int64_t> indexer('z');
    // The table has 122 entries, 0 to 121, so "y" is the last scalar with an entry and "z" the
    // first without. The offset of 1000 keeps looked-up ids apart from raw scalars and from the
    // padding.
    for (std::size_t c = 0; c < indexer.size(); ++c) indexer[c] = 1000 + static_cast<std::int64_t>(c);
    indexer['y'] = -7;
    const Supertonic3UnicodeProcessor processor(indexer);
    // U+1F650 survives the clean-up and lies far beyond the table, so it gets −1 just as "z" does.
    const auto encoded = processor.encode({"yz\U0001F650"}, {"en"});
    const std::vector<std::int64_t> expected = {1000 + '<', 1000 + 'e', 1000 + 'n', 1000 + '>', -7,
                                                -1,         -1,         1000 + '.', 1000 + '<', 1000 + '/',
                                                1000 + 'e', 1000 + 'n', 1000 + '>'};
    const std::vector<std::int64_t>& ids = encoded.ids[0];
    EXPECT_EQ(std::vector<std::int64_t>(ids.begin(), ids.begin() + 13), expected);
    // Padding is 0, not the −1 of a scalar without an entry, so the two remain distinguishable.
    EXPECT_EQ(std::vector<std::int64_t>(ids.begin() + 13, ids.end()),
              std::vector<std::int64_t>(positions - 13, 0));
}

TEST(Supertonic3TextTest, EncodesTextsInOrderAndStopsAtTheFirstFailure) {
    const Supertonic3UnicodeProcessor processor(identityIndexer());
    const auto encoded = processor.encode({"ok?", "hello"}, {"ko", "en"});
    ASSERT_EQ(encoded.ids.size(), 2u);
    // Position 1 is the first letter of the language tag, which shows that each text was paired
    // with its own language.
    EXPECT_EQ(encoded.ids[0][1], 'k');
    EXPECT_EQ(encoded.ids[1][1], 'e');
    EXPECT_EQ(encoded.mask[0][0][11], 1.0f);
    EXPECT_EQ(encoded.mask[0][0][12], 0.0f); // "<ko>ok?</ko>" is 12 scalars
    // "<en>hello.</en>" is 15 scalars, so position 14 is the last one set.
    EXPECT_EQ(encoded.mask[1][0][14], 1.0f);
    EXPECT_EQ(encoded.mask[1][0][15], 0.0f);

    try {
        // The third text has an unsupported language, but the second fails first. Getting
        // emptyText shows that texts are handled one after another, not with all languages checked
        // up front.
        processor.encode({"hello", "🙂", "hi"}, {"en", "en", "xx"});
        FAIL() << "an empty second text was encoded";
    } catch (const Supertonic3Error& e) {
        EXPECT_EQ(e.kind(), Supertonic3ErrorKind::emptyText);
    }
    // Lists of different lengths are a caller's mistake and are reported as std::invalid_argument,
    // not as a Supertonic3Error.
    EXPECT_THROW(processor.encode({"hello", "hi"}, {"en"}), std::invalid_argument);
}

TEST(Supertonic3TextTest, MasksMarkTheFirstPositionsOfEachRow) {
    using Rows = std::vector<std::vector<std::vector<float>>>;
    // Nested rows rather than one flat list, with 200 clamped to the width of 4.
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({0, 3, 200}, 4),
              (Rows{{{0, 0, 0, 0}}, {{1, 1, 1, 0}}, {{1, 1, 1, 1}}}));
    // With a width of 0 the text still has its row, which is empty; without texts there are no
    // rows at all.
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({2}, 0), Rows(1, std::vector<std::vector<float>>(1)));
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({}, 4), Rows{});
}

} // namespace
} // namespace murmelix
