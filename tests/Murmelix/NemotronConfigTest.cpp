/*
 * Tests how the two Nemotron streaming configs, English and multilingual, read metadata.json,
 * along with the chunk sizes, the choice of a prompt id and the multilingual tokenizer. The config
 * and tokenizer tests write small JSON files into a folder made anew for each test and build the
 * objects from them. Most are tables of cases, and where the two readers share input, one file
 * goes through both, so a row shows where they agree and where they part. The rules covered are
 * the fallback for missing or mistyped keys, the refusal of impossible sizes and the kind of error
 * each bad file gives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "Murmelix/ASRError.hpp"
#include "Murmelix/NemotronChunkSize.hpp"
#include "Murmelix/NemotronMultilingualStreamingConfig.hpp"
#include "Murmelix/NemotronMultilingualTokenizer.hpp"
#include "Murmelix/NemotronStreamingConfig.hpp"
#include "Murmelix/Repo.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/Thrown.hpp"

namespace murmelix::nemotronConfigTest {
namespace {

namespace fs = std::filesystem;
using platform::foundation::DomainError;
using quorvel::test::thrown;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Shape = std::vector<std::int64_t>;

class NemotronConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, and that string then
        // holds the real path.
        std::string pattern = (fs::temp_directory_path() / "nemotron-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::string& text) const {
        const fs::path path = folder_ / name;
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before a reader opens the path.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Each call overwrites the same file, so a config must be built before the next call.
    fs::path metadata(const std::string& text) const { return write("metadata.json", text); }
    const fs::path& folder() const { return folder_; }

  private:
    fs::path folder_;
};

// The fields the two readers derive or fall back differently.
struct Expected {
    // The initialisers below give the values by position, in this order. In each row chunkSamples
    // is chunkMelFrames × 160, for example 112 × 160 = 17920.
    std::int64_t sampleRate;
    std::int64_t chunkMelFrames;
    std::int64_t chunkMs;
    std::int64_t totalMelFrames;
    std::int64_t vocabSize;
    std::int64_t blankIdx;
    std::int64_t chunkSamples;
};

// A template, so that one set of checks serves both config classes through the accessor names they
// share.
template <class Config> void expectFields(const Config& config, const Expected& expected) {
    EXPECT_EQ(config.sampleRate(), expected.sampleRate);
    EXPECT_EQ(config.chunkMelFrames(), expected.chunkMelFrames);
    EXPECT_EQ(config.chunkMs(), expected.chunkMs);
    EXPECT_EQ(config.totalMelFrames(), expected.totalMelFrames);
    EXPECT_EQ(config.vocabSize(), expected.vocabSize);
    EXPECT_EQ(config.blankIdx(), expected.blankIdx);
    EXPECT_EQ(config.chunkSamples(), expected.chunkSamples);
}

// For a missing key the English reader uses fixed numbers, 1120 ms, 121 frames in total and blank
// 1024, whatever the other keys say. The multilingual one works them out: 56 chunk frames give 56
// × 10 = 560 ms and 56 + 9 = 65 frames in total, and the blank equals the vocabulary size.
TEST_F(NemotronConfigTest, BothReadersFallBackKeyByKeyWithTheirOwnDerivedValues) {
    struct Case {
        std::string name;
        std::string json;
        Expected english;
        Expected multilingual;
    };
    // A value of the wrong type counts as missing and does not fail the file: "22050" as a string
    // falls back to 16000, while 22050.0 is a whole number and is taken. The sample rate does not
    // enter into chunkSamples, which stays 17920 at 22050.
    const std::vector<Case> cases = {
        {"an empty object",
         "{}",
         {16000, 112, 1120, 121, 1024, 1024, 17920},
         {16000, 112, 1120, 121, 13087, 13087, 17920}},
        {"only the chunk's frames",
         R"({"chunk_mel_frames": 56})",
         {16000, 56, 1120, 121, 1024, 1024, 8960},
         {16000, 56, 560, 65, 13087, 13087, 8960}},
        {"the total adds 9 whatever the cache",
         R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})",
         {16000, 56, 1120, 121, 1024, 1024, 8960},
         {16000, 56, 560, 65, 13087, 13087, 8960}},
        {"values given are used as read",
         R"({"chunk_mel_frames": 56, "chunk_ms": 999, "total_mel_frames": 70, "pre_encode_cache": 3})",
         {16000, 56, 999, 70, 1024, 1024, 8960},
         {16000, 56, 999, 70, 13087, 13087, 8960}},
        {"the blank follows the vocabulary",
         R"({"vocab_size": 4097})",
         {16000, 112, 1120, 121, 4097, 1024, 17920},
         {16000, 112, 1120, 121, 4097, 4097, 17920}},
        {"a blank of 0 is kept",
         R"({"vocab_size": 4097, "blank_idx": 0})",
         {16000, 112, 1120, 121, 4097, 0, 17920},
         {16000, 112, 1120, 121, 4097, 0, 17920}},
        {"a vocabulary as a string",
         R"({"vocab_size": "4097"})",
         {16000, 112, 1120, 121, 1024, 1024, 17920},
         {16000, 112, 1120, 121, 13087, 13087, 17920}},
        {"a sample rate as a string",
         R"({"sample_rate": "22050"})",
         {16000, 112, 1120, 121, 1024, 1024, 17920},
         {16000, 112, 1120, 121, 13087, 13087, 17920}},
        {"a whole number written with a fraction",
         R"({"sample_rate": 22050.0})",
         {22050, 112, 1120, 121, 1024, 1024, 17920},
         {22050, 112, 1120, 121, 13087, 13087, 17920}},
        {"a fraction, a boolean and null fall back",
         R"({"sample_rate": 16000.5, "chunk_mel_frames": true, "vocab_size": null})",
         {16000, 112, 1120, 121, 1024, 1024, 17920},
         {16000, 112, 1120, 121, 13087, 13087, 17920}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = metadata(c.json);
        expectFields(NemotronStreamingConfig(file), c.english);
        expectFields(NemotronMultilingualStreamingConfig(file), c.multilingual);
    }
}

// A default-built config and one read from "{}" are different models here: 224 chunk frames
// against 112. Code that replaces one with the other changes the chunk length.
TEST_F(NemotronConfigTest, TheEnglishDefaultIsThe2240msModelButItsFileFallbacksAreThe1120msOnes) {
    const NemotronStreamingConfig builtIn;
    expectFields(builtIn, {16000, 224, 2240, 233, 1024, 1024, 35840});
    EXPECT_EQ(builtIn.melFeatures(), 128);
    EXPECT_EQ(builtIn.preEncodeCache(), 9);
    EXPECT_EQ(builtIn.encoderDim(), 1024);
    EXPECT_EQ(builtIn.decoderHidden(), 640);
    EXPECT_EQ(builtIn.decoderLayers(), 2);
    EXPECT_EQ(builtIn.cacheChannelShape(), (Shape{1, 24, 70, 1024}));
    EXPECT_EQ(builtIn.cacheTimeShape(), (Shape{1, 24, 1024, 8}));

    const NemotronStreamingConfig read(metadata("{}"));
    // The two differ in the chunk's lengths, while the cache shape and the encoder width are the
    // same.
    EXPECT_NE(read, builtIn);
    EXPECT_EQ(read.cacheChannelShape(), builtIn.cacheChannelShape());
    EXPECT_EQ(read.encoderDim(), builtIn.encoderDim());
}

// Unlike the English config, the built-in values and the file fallbacks must stay the same set, so
// changing one means changing the other.
TEST_F(NemotronConfigTest, MultilingualEmptyObjectGivesExactlyTheDefault) {
    const NemotronMultilingualStreamingConfig builtIn;
    EXPECT_EQ(NemotronMultilingualStreamingConfig(metadata("{}")), builtIn);
    EXPECT_EQ(builtIn.cacheChannelShape(), (Shape{1, 24, 56, 1024}));
    EXPECT_EQ(builtIn.numPrompts(), 128);
    EXPECT_EQ(builtIn.defaultPromptId(), 101);
    EXPECT_EQ(builtIn.promptDictionary(), (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(builtIn.langTagTokenIds().empty());
}

// Lists and dictionaries are taken whole or not at all, unlike the keys of the file, which fall
// back one by one.
TEST_F(NemotronConfigTest, ShapesPromptsAndTagsAreTakenOnlyWhenEveryElementIsAnInteger) {
    const NemotronMultilingualStreamingConfig config(metadata(R"({
        "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, "24", 1024, 8],
        "prompt_dictionary": {"en": 1, "de": 2.0}, "lang_tag_token_ids": [7, 5, 7],
        "num_prompts": 3, "default_prompt_id": 2})"));
    EXPECT_EQ(config.cacheChannelShape(), (Shape{1, 2, 3, 4}));
    EXPECT_EQ(config.cacheTimeShape(), (Shape{1, 24, 1024, 8}));
    // 2.0 is a whole number and counts as the integer 2.
    EXPECT_EQ(config.promptDictionary(), (std::map<std::string, std::int64_t>{{"de", 2}, {"en", 1}}));
    // The ids form a set, so the repeated 7 is kept once and the order in the file is lost.
    EXPECT_EQ(config.langTagTokenIds(), (std::set<std::int64_t>{5, 7}));
    EXPECT_EQ(config.numPrompts(), 3);
    EXPECT_EQ(config.defaultPromptId(), 2);

    const NemotronMultilingualStreamingConfig mixed(
        metadata(R"({"prompt_dictionary": {"en": 1, "de": "2"}, "lang_tag_token_ids": [5, null]})"));
    // One string among the values drops the whole dictionary, the valid "en" with it, and leaves
    // the built-in "auto".
    EXPECT_EQ(mixed.promptDictionary(), (std::map<std::string, std::int64_t>{{"auto", 101}}));
    EXPECT_TRUE(mixed.langTagTokenIds().empty());
}

// Three failures are kept apart: valid JSON that is no object gives an ASRError with the reader's
// own text, text that is refused as JSON gives a DomainError with code 3840, and a missing file
// gives one with code 260.
TEST_F(NemotronConfigTest, AFileThatIsNoObjectFailsWithTheReadersErrors) {
    const auto englishError = thrown<ASRError>([&] { NemotronStreamingConfig(metadata("[1, 2]")); });
    ASSERT_TRUE(englishError);
    EXPECT_EQ(englishError->kind(), ASRErrorKind::processingFailed);
    EXPECT_STREQ(englishError->what(), "ASR processing failed: Invalid metadata.json format");
    const auto multilingualError =
        thrown<ASRError>([&] { NemotronMultilingualStreamingConfig(metadata("[]")); });
    ASSERT_TRUE(multilingualError);
    EXPECT_STREQ(multilingualError->what(),
                 "ASR processing failed: Invalid multilingual metadata.json format");

    // Text that is not JSON, or a bare scalar the system's reader refuses, is the reader's error.
    for (const std::string text : {"{\"chunk_mel_frames\": ", "", "56", "\"text\""}) {
        SCOPED_TRACE(text);
        // The file is written inside the lambda, but only the config's constructor is expected to
        // throw.
        const auto error = thrown<DomainError>([&] { NemotronStreamingConfig(metadata(text)); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 3840);
        EXPECT_THROW(NemotronMultilingualStreamingConfig(metadata(text)), DomainError);
    }
    const auto missing = thrown<DomainError>([&] { NemotronStreamingConfig(folder() / "absent.json"); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), 260);
}

TEST_F(NemotronConfigTest, ValuesNoModelCanHaveAreRefusedNamingTheKey) {
    struct Case {
        std::string name;
        std::string json;
        std::string key;
        // False where the key, or the calculation named, belongs to the multilingual reader alone;
        // the English check is then left out.
        bool englishToo = true;
    };
    // Besides plain bad signs and zeros, the rows hold sizes whose product or sum does not fit in
    // 64 signed bits. 4294967296 squared is 2 to the 64th, which would wrap to 0, and 3037000500
    // squared lies just above 9223372036854775807. A vocabulary of that largest value is refused
    // because the blank needs one more id. The cache is measured against the chunk in use, so 113
    // is too large for the fallback of 112 frames.
    const std::vector<Case> cases = {
        {"no chunk frames", R"({"chunk_mel_frames": 0})", "\"chunk_mel_frames\""},
        {"negative chunk frames with a length given", R"({"chunk_mel_frames": -4, "chunk_ms": 10})",
         "\"chunk_mel_frames\""},
        {"negative mel bins", R"({"mel_features": -1})", "\"mel_features\""},
        {"no sample rate", R"({"sample_rate": 0})", "\"sample_rate\""},
        {"no chunk length", R"({"chunk_ms": 0})", "\"chunk_ms\""},
        {"no total frames", R"({"total_mel_frames": 0})", "\"total_mel_frames\""},
        {"no vocabulary", R"({"vocab_size": 0, "blank_idx": 0})", "\"vocab_size\""},
        {"no decoder layers", R"({"decoder_layers": 0})", "\"decoder_layers\""},
        {"no decoder width", R"({"decoder_hidden": -640})", "\"decoder_hidden\""},
        {"no encoder width", R"({"encoder_dim": 0})", "\"encoder_dim\""},
        {"a negative blank", R"({"blank_idx": -1})", "\"blank_idx\""},
        {"a negative cache", R"({"pre_encode_cache": -1})", "\"pre_encode_cache\""},
        {"a cache above the chunk", R"({"chunk_mel_frames": 8, "pre_encode_cache": 9})",
         "\"pre_encode_cache\""},
        {"a cache above the fallback chunk", R"({"pre_encode_cache": 113})", "\"pre_encode_cache\""},
        {"a zero in a cache shape", R"({"cache_channel_shape": [1, 0, 70, 1024]})",
         "\"cache_channel_shape\""},
        {"an empty cache shape", R"({"cache_time_shape": []})", "\"cache_time_shape\""},
        {"a cache shape too large", R"({"cache_time_shape": [4294967296, 4294967296]})",
         "\"cache_time_shape\""},
        {"chunk samples that wrap",
         R"({"chunk_mel_frames": 9223372036854775807, "chunk_ms": 1, "total_mel_frames": 1})",
         "\"chunk_mel_frames\" × 160"},
        {"a mel array that wraps", R"({"mel_features": 3037000500, "total_mel_frames": 3037000500})",
         "\"mel_features\" × \"total_mel_frames\""},
        {"an encoder output that wraps", R"({"encoder_dim": 4611686018427387904})",
         "\"encoder_dim\" × \"total_mel_frames\""},
        {"a decoder state that wraps", R"({"decoder_layers": 4294967296, "decoder_hidden": 4294967296})",
         "\"decoder_layers\" × \"decoder_hidden\""},
        {"a vocabulary with no room for the blank", R"({"vocab_size": 9223372036854775807})",
         "\"vocab_size\""},
        {"a derived length that wraps", R"({"chunk_mel_frames": 1000000000000000000, "total_mel_frames": 1})",
         "\"chunk_mel_frames\" × 10", false},
        {"a derived total that wraps", R"({"chunk_mel_frames": 9223372036854775807, "chunk_ms": 1})",
         "\"chunk_mel_frames\""},
        {"no prompts", R"({"num_prompts": 0})", "\"num_prompts\"", false},
        {"a negative default prompt", R"({"default_prompt_id": -1})", "\"default_prompt_id\"", false},
        {"a negative prompt", R"({"prompt_dictionary": {"en": -3}})", "\"prompt_dictionary\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = metadata(c.json);
        if (c.englishToo) {
            // The braces matter: with parentheses this statement would declare a new default-built
            // config called file, and nothing would be read.
            const auto error = thrown<ASRError>([&] { NemotronStreamingConfig{file}; });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
            EXPECT_THAT(error->what(), StartsWith("ASR processing failed: Invalid metadata.json: "));
            // Looks for the key only somewhere in the text, so the wording around it may change
            // while the quoted key and the "×" of a product may not.
            EXPECT_THAT(error->what(), HasSubstr(c.key));
        }
        const auto error = thrown<ASRError>([&] { NemotronMultilingualStreamingConfig{file}; });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
        EXPECT_THAT(error->what(), StartsWith("ASR processing failed: Invalid multilingual metadata.json: "));
        EXPECT_THAT(error->what(), HasSubstr(c.key));
    }
    // A cache of the chunk's whole length and a cache of 0 are still models.
    EXPECT_EQ(NemotronStreamingConfig(metadata(R"({"chunk_mel_frames": 9, "pre_encode_cache": 9})"))
                  .preEncodeCache(),
              9);
    // The 0 must be used as given and not be taken for a missing value.
    EXPECT_EQ(NemotronMultilingualStreamingConfig(metadata(R"({"pre_encode_cache": 0})")).preEncodeCache(),
              0);
}

// Ties the chunk sizes to the repositories. The three share one remote path, so the subdirectory
// is what tells them apart there, and the local folder name carries the milliseconds.
TEST(NemotronChunkSizeTest, CasesMapToTheirRawValuesFoldersAndRepositories) {
    struct Case {
        NemotronChunkSize size;
        int raw;
        Repo repo;
        std::string subdirectory;
    };
    const std::vector<Case> cases = {
        {NemotronChunkSize::ms2240, 2240, Repo::nemotronStreaming2240, "nemotron_coreml_2240ms"},
        {NemotronChunkSize::ms1120, 1120, Repo::nemotronStreaming1120, "nemotron_coreml_1120ms"},
        {NemotronChunkSize::ms560, 560, Repo::nemotronStreaming560, "nemotron_coreml_560ms"},
    };
    // Collects the sizes in the order of the rows, longest chunk first, which allCases must
    // follow.
    std::vector<NemotronChunkSize> order;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        order.push_back(c.size);
        EXPECT_EQ(rawValue(c.size), c.raw);
        EXPECT_EQ(fromRaw<NemotronChunkSize>(c.raw), c.size);
        EXPECT_EQ(repo(c.size), c.repo);
        EXPECT_EQ(subdirectory(c.size), c.subdirectory);
        EXPECT_EQ(subPath(c.repo), std::optional<std::string_view>(c.subdirectory));
        EXPECT_EQ(remotePath(c.repo), "Vorthane/nemotron-speech-streaming-en-0.6b-coreml");
        EXPECT_EQ(folderName(c.repo), "nemotron-streaming/" + std::to_string(c.raw) + "ms");
    }
    // The form with four iterators also compares the lengths, so a size added to allCases fails
    // here until it has a row above.
    EXPECT_TRUE(std::equal(order.begin(), order.end(), NemotronChunkSizes::allCases.begin(),
                           NemotronChunkSizes::allCases.end()));
    // Only exact values convert; 2241 is not rounded to 2240.
    for (const int raw : {1000, 0, -560, 2241})
        EXPECT_EQ(fromRaw<NemotronChunkSize>(raw), std::nullopt) << raw;
}

// The code is looked up as written first, then with "_" read as "-" and the case normalised, then
// by its language alone, and last comes the default. "pt_br" becomes "pt-BR" and gives 7, "EN-gb"
// finds no "en-GB" and gives the 4 of "en", and "zh-Hant-TW" ends at "zh" with 9.
TEST_F(NemotronConfigTest, PromptIdsTryTheCodeThenItsNormalisedForms) {
    const NemotronMultilingualStreamingConfig config(metadata(R"({"default_prompt_id": 42,
        "prompt_dictionary": {"auto": 101, "pt-BR": 7, "zh": 9, "en-US": 3, "en": 4, "Fr": 12}})"));
    // Empty pieces around separators are ignored, so "-en-us" still gives 3, and "---" has nothing
    // left and gives the default. The key "Fr" is found only as written: "fr" is looked up in
    // lower case, and the keys themselves are not normalised.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {std::nullopt, 42}, {"", 42},     {"de", 42},        {"auto", 101}, {"pt-BR", 7}, {"pt_br", 7},
        {"PT-br", 7},       {"pt_BR", 7}, {"zh-Hant-TW", 9}, {"ZH", 9},     {"en_us", 3}, {"EN-gb", 4},
        {"-en-us", 3},      {"en-", 4},   {"---", 42},       {"_", 42},     {"Fr", 12},   {"fr", 42},
    };
    for (const auto& [language, id] : cases) {
        SCOPED_TRACE(language.value_or("(none)"));
        EXPECT_EQ(config.promptId(language ? std::optional<std::string_view>(*language) : std::nullopt), id);
    }

    // In the built-in config the default and "auto" are both 101, so known, unknown and absent
    // codes end at the same id.
    const NemotronMultilingualStreamingConfig builtIn;
    for (const std::optional<std::string_view> language :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>("de"), std::optional<std::string_view>("auto")})
        EXPECT_EQ(builtIn.promptId(language), 101) << language.value_or("(none)");
}

// Decoding joins the pieces, turns the marker U+2581 into a space, runs of spaces into one, and
// trims the ends. Ids in the tag set never reach the text.
TEST_F(NemotronConfigTest, TheTokenizerDropsTagsAndTheFirstTagWithAPieceNamesTheLanguage) {
    const fs::path vocab = write("tokenizer.json", R"({
        "0": "\u2581Hello", "1": "\u2581", "2": "\u2581world", "3": "\u2581a", "4": "\u2581\u2581", "5": "b",
        "6": "\t", "7": "\u2581x\t\u2581", "10": "<en>", "11": "<fr>", "12": "fr", "13": "<>", "14": "<de>"})");
    // Id 99 is a tag without a piece in the vocabulary, and 14 is "<de>", a piece that looks like
    // a tag but is not in the set. Membership in the set decides, not the brackets.
    const NemotronMultilingualTokenizer tokenizer(vocab, {10, 11, 12, 13, 99});
    struct Case {
        std::string name;
        std::vector<std::int64_t> ids;
        std::string text;
        std::optional<std::string> language;
    };
    // In {10, 0, 11, 2} both tags are dropped from the text and the first gives "en". In {99, 11,
    // 0} the 99 has no piece to name a language, so the next tag decides. "<>" gives an empty
    // language, which is not the same as none. The tab inside "Hello x\t world" stays because only
    // the ends are trimmed.
    const std::vector<Case> cases = {
        {"nothing", {}, "", std::nullopt},
        {"a lone boundary marker", {0, 1, 2}, "Hello world", std::nullopt},
        {"a doubled marker", {3, 4, 5}, "a b", std::nullopt},
        {"unknown ids skipped", {0, 500, 2}, "Hello world", std::nullopt},
        {"tabs trimmed at the ends only", {6, 0, 7, 2, 6}, "Hello x\t world", std::nullopt},
        {"the first tag decides", {10, 0, 11, 2}, "Hello world", "en"},
        {"a tag without a piece leaves it open", {99, 11, 0}, "Hello", "fr"},
        {"a tag without brackets", {12, 0}, "Hello", "fr"},
        {"empty brackets", {13, 0}, "Hello", ""},
        {"brackets outside the tag set stay", {14, 0}, "<de> Hello", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenizer.decode(c.ids), (NemotronMultilingualDecoded{c.text, c.language}));
        // decode also accepts ids as int, and both widths must give the same text.
        const std::vector<int> narrow(c.ids.begin(), c.ids.end());
        EXPECT_EQ(tokenizer.decode(narrow).text, c.text);
    }

    EXPECT_EQ(tokenizer.langTagTokenId("en"), 10);
    EXPECT_EQ(tokenizer.langTagTokenId("fr"), 11);
    // The lookup is exact about case, so a caller must pass the code as it stands in the
    // vocabulary.
    EXPECT_EQ(tokenizer.langTagTokenId("EN"), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenId("de"), std::nullopt); // "<de>" is no tag id
    // With no tag ids nothing is a tag, even though the vocabulary holds "<en>".
    EXPECT_EQ(NemotronMultilingualTokenizer(vocab, {}).langTagTokenId("en"), std::nullopt);

    // A missing vocabulary fails when the tokenizer is built and not at the first decode.
    EXPECT_THROW(NemotronMultilingualTokenizer(folder() / "absent.json", {}), DomainError);
}

} // namespace
} // namespace murmelix::nemotronConfigTest
