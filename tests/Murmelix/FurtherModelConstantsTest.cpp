/*
 * Checks the constants and lookups of two speech model configurations: the bucket chosen for a
 * frame count, the language lookups and how the size constants fit together. The functions are fed
 * from small tables and the tests share no state. languageFrom takes loose text and
 * languageFromRawValue an exact code, and both must lead back to each entry of allLanguages.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <set>
#include <string>

#include "Murmelix/ParaformerConfig.hpp"
#include "Murmelix/Qwen3AsrConfig.hpp"

namespace Qwen3 = murmelix::Qwen3AsrConfig;
namespace Paraformer = murmelix::ParaformerConfig;

namespace {

TEST(ParaformerConfig, PicksTheFirstBucketThatHoldsTheFrames) {
    struct Case {
        int frames;
        int bucket;
    };
    // A full bucket is still used and one more frame moves on, so 128 gives 128 and 129 gives 256.
    // Negative counts take the smallest bucket, and 5000 takes the largest, 1800, which is then
    // smaller than the frame count.
    for (const auto& c :
         {Case{-5, 128}, Case{0, 128}, Case{128, 128}, Case{129, 256}, Case{512, 512}, Case{513, 1024},
          Case{1024, 1024}, Case{1025, 1800}, Case{1800, 1800}, Case{5000, 1800}})
        EXPECT_EQ(Paraformer::pickEncoderBucket(c.frames), c.bucket) << c.frames;
}

TEST(Qwen3AsrConfig, LanguageFromFreeText) {
    struct Case {
        const char* text;
        std::optional<Qwen3::Language> language;
    };
    using L = Qwen3::Language;
    // A code or an English name matches in either case, but only as the whole text: spaces aren't
    // trimmed and the prefix "eng" finds nothing.
    const Case cases[] = {
        {"English", L::english},   {"ENGLISH", L::english},   {"en", L::english},
        {"EN", L::english},        {"YUE", L::cantonese},     {"cantonese", L::cantonese},
        {"fil", L::filipino},      {"Filipino", L::filipino}, {"zh", L::chinese},
        {"Romanian", L::romanian}, {" en", std::nullopt},     {"en ", std::nullopt},
        {"tagalog", std::nullopt}, {"", std::nullopt},        {"eng", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Qwen3::languageFrom(c.text), c.language) << '"' << c.text << '"';
}

TEST(Qwen3AsrConfig, RawValuesAreExactAndDistinct) {
    EXPECT_EQ(Qwen3::languageFromRawValue("en"), Qwen3::Language::english);
    EXPECT_FALSE(Qwen3::languageFromRawValue("EN").has_value());
    EXPECT_FALSE(Qwen3::languageFromRawValue("English").has_value());
    const auto& all = Qwen3::allLanguages();
    ASSERT_EQ(all.size(), 30u);
    EXPECT_EQ(all.front(), Qwen3::Language::chinese);
    EXPECT_EQ(all.back(), Qwen3::Language::romanian);
    std::set<std::string> codes, names;
    for (auto language : all) {
        const std::string code(Qwen3::rawValue(language));
        codes.insert(code);
        names.insert(std::string(Qwen3::englishName(language)));
        EXPECT_EQ(Qwen3::languageFromRawValue(code), language) << code;
        EXPECT_EQ(Qwen3::languageFrom(Qwen3::englishName(language)), language) << code;
    }
    // Sets drop duplicates, so 30 entries from 30 languages mean that no two share a code or a
    // name.
    EXPECT_EQ(codes.size(), 30u);
    EXPECT_EQ(names.size(), 30u);
    EXPECT_EQ(Qwen3::rawValue(Qwen3::Language::cantonese), "yue");
    EXPECT_EQ(Qwen3::englishName(Qwen3::Language::persian), "Persian");
}

TEST(Qwen3AsrConfig, GeometryHangsTogether) {
    EXPECT_EQ(std::accumulate(Qwen3::mropeSection.begin(), Qwen3::mropeSection.end(), 0), Qwen3::headDim / 2);
    // Adding the factor less one makes the integer division round up, so a partly filled last step
    // still counts as a frame: 17 by 8 would give 24 / 8 = 3.
    EXPECT_EQ(Qwen3::outputFramesPerWindow,
              (Qwen3::melWindowSize + Qwen3::convDownsampleFactor - 1) / Qwen3::convDownsampleFactor);
    EXPECT_EQ(Qwen3::numAttentionHeads / Qwen3::numKVHeads, 2);
    EXPECT_TRUE(Qwen3::isEosToken(Qwen3::imEndTokenId));
    EXPECT_TRUE(Qwen3::isEosToken(151643));
    EXPECT_FALSE(Qwen3::isEosToken(Qwen3::imStartTokenId));
}

} // namespace
