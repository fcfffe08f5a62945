/*
 * Checks the Supertonic3 value types without running a model: error texts, language and voice
 * tables, the JSON config and the voice style files. The style tests build JSON in memory, write
 * it below a temporary folder and hand the path to Supertonic3VoiceStyle::load. Where a load must
 * fail, a helper turns the thrown error into a value, so its kind, path and reason can be
 * compared. Failed loads come in three forms that the tests keep apart: the file could not be
 * read, its content could not be decoded (reason starting with "decode: "), or its dims are not
 * the expected ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Murmelix/Supertonic3Config.hpp"
#include "Murmelix/Supertonic3Constants.hpp"
#include "Murmelix/Supertonic3Error.hpp"
#include "Murmelix/Supertonic3Voice.hpp"
#include "Murmelix/Supertonic3VoiceStyle.hpp"
#include "Murmelix/Supertonic3VoiceStyleData.hpp"
#include "support/MlFixture.hpp"

namespace murmelix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::test::TemporaryFolder;

// Used twice: as the tail of the unsupported-language message and as the expected join of the
// constants' language list. Adding, dropping or reordering a code therefore means changing this
// text and the constants together.
const char* const supertonic3Languages =
    "en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, "
    "sl, sv, tr, uk, vi, na";

// Runs a table of factory calls and compares the resulting kind and the full text, so a change of
// wording or punctuation shows up here.
TEST(Supertonic3TypesTest, EveryErrorReadsItsFixedText) {
    using K = Supertonic3ErrorKind;
    struct Row {
        Supertonic3Error error;
        K kind;
        std::string text;
    };
    // Shapes are printed as bracketed lists, so {1, 16, 8} reads "[1, 16, 8]" and an empty shape
    // reads "[]" rather than vanishing from the message.
    const std::vector<Row> rows = {
        {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), K::modelFileNotFound,
         "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad header"), K::corruptedModel,
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad header)"},
        {Supertonic3Error::downloadFailed("offline"), K::downloadFailed,
         "Supertonic3 download failed: offline"},
        {Supertonic3Error::unsupportedLanguage("zz"), K::unsupportedLanguage,
         std::string("Supertonic3 unsupported language 'zz'. Available: ") + supertonic3Languages},
        {Supertonic3Error::voiceStyleLoadFailed("/v/M1.json", "decode: oops"), K::voiceStyleLoadFailed,
         "Supertonic3 voice style load failed at /v/M1.json: decode: oops"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {1, 16, 8}),
         K::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16, 8]"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {}), K::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got []"},
        {Supertonic3Error::unicodeIndexerLoadFailed("missing"), K::unicodeIndexerLoadFailed,
         "Supertonic3 unicode_indexer.json load failed: missing"},
        {Supertonic3Error::configLoadFailed("missing"), K::configLoadFailed,
         "Supertonic3 tts.json load failed: missing"},
        {Supertonic3Error::textTooLong(120, 110), K::textTooLong,
         "Supertonic3 input chunk has 120 chars; max chunk length is 110."},
        {Supertonic3Error::inferenceFailed("vocoder", "no output"), K::inferenceFailed,
         "Supertonic3 vocoder inference failed: no output"},
        {Supertonic3Error::invalidTensorShape("makeFloat32", "6 (shape [1, 2, 3])", "5"),
         K::invalidTensorShape,
         "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [1, 2, 3]), got 5"},
        {Supertonic3Error::notInitialized(), K::notInitialized,
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), K::emptyText, "Supertonic3 received empty text after normalization."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.kind(), row.kind) << row.text;
        EXPECT_EQ(row.error.errorDescription(), row.text);
        // what() must carry the same text as errorDescription(). EXPECT_STREQ compares the
        // characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(row.error.what(), row.text.c_str());
    }
}

TEST(Supertonic3TypesTest, LanguagesAndSizesAgree) {
    namespace C = Supertonic3Constants;
    std::string joined;
    // The separator is empty while nothing has been joined yet, giving "en", then "en, ko", with
    // no leading comma.
    for (const std::string_view code : C::availableLanguages)
        joined += std::string(joined.empty() ? "" : ", ") + std::string(code);
    EXPECT_EQ(joined, supertonic3Languages);
    // Compared as sets, so the order of the CJK codes is free. The outer parentheses keep the
    // comma between the braces from splitting the macro's arguments.
    EXPECT_EQ((std::set<std::string_view>(C::cjkLanguages.begin(), C::cjkLanguages.end())),
              (std::set<std::string_view>{"ja", "ko"}));
    // The inner braces follow the JSON sections: sample rate and base chunk size for "ae", then
    // compress factor and latent dimension for "ttl".
    EXPECT_EQ(Supertonic3Config::defaults, (Supertonic3Config{{44100, 512}, {6, 24}}));
    EXPECT_EQ(C::modelStoreLogCategory, "Supertonic3ModelStore");
    EXPECT_EQ(C::managerLogCategory, "Supertonic3Manager");
}

TEST(Supertonic3TypesTest, VoicesByExactValueOrByName) {
    const char* const raws[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    // Must stop the test on a mismatch, because the loop below indexes allCases by the length of
    // raws.
    ASSERT_EQ(Supertonic3Voices::allCases.size(), std::size(raws));
    for (std::size_t i = 0; i < std::size(raws); ++i) {
        // Position matters too: allCases[0] has to be F1 and allCases[5] M1, and F1 maps to
        // "voice_styles/F1.json".
        const Supertonic3Voice voice = Supertonic3Voices::allCases[i];
        EXPECT_EQ(rawValue(voice), raws[i]);
        EXPECT_EQ(fromRaw<Supertonic3Voice>(raws[i]), voice);
        EXPECT_EQ(fileName(voice), std::string("voice_styles/") + raws[i] + ".json");
    }
    struct Row {
        const char* text;
        std::optional<Supertonic3Voice> byName;
        std::optional<Supertonic3Voice> byRaw;
    };
    // The two lookups differ only in case handling: "f3" is found by name but not by raw value,
    // while "F3" is found by both. Neither trims, so "M1 " with its trailing space gives nullopt,
    // as do the empty string and an unknown name.
    const Row rows[] = {
        {"f3", Supertonic3Voice::f3, std::nullopt}, {"F3", Supertonic3Voice::f3, Supertonic3Voice::f3},
        {"m1", Supertonic3Voice::m1, std::nullopt}, {"x1", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},           {"M1 ", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Supertonic3Voices::fromName(row.text), row.byName) << row.text;
        EXPECT_EQ(fromRaw<Supertonic3Voice>(row.text), row.byRaw) << row.text;
    }
    EXPECT_EQ(Supertonic3Voices::defaultVoice, Supertonic3Voice::m1);
}

TEST(Supertonic3TypesTest, ConfigReadsEveryKeyAsAnIntegerAndWritesItBack) {
    // The unknown "extra" key must not disturb reading, and it is absent from the JSON written
    // back below.
    const json file = json::parse(R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256},
                                      "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}, "extra": 1})");
    const auto config = file.get<Supertonic3Config>();
    EXPECT_EQ(config, (Supertonic3Config{{24000, 256}, {4, 16}}));

    const json written = config;
    EXPECT_EQ(written, json::parse(R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256},
                                       "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})"));
    // Goes through text as well, so the written form must survive dump and parse and not just
    // compare equal in memory.
    EXPECT_EQ(json::parse(written.dump()).get<Supertonic3Config>(), config);

    // Reading has to be stricter than the JSON library's own number conversion, which would cut
    // 24000.5 to 24000, turn true into 1 and narrow an oversized integer. Even 24000.0 is refused:
    // it is whole, but stored as a floating-point number.
    const std::vector<std::function<void(json&)>> faults = {
        [](json& j) { j.erase("ttl"); },
        [](json& j) { j["ae"]["sample_rate"] = 24000.5; },
        [](json& j) { j["ae"]["sample_rate"] = 24000.0; },
        [](json& j) { j["ae"]["base_chunk_size"] = "256"; },
        [](json& j) { j["ttl"].erase("latent_dim"); },
        [](json& j) { j["ttl"]["chunk_compress_factor"] = true; },
        [](json& j) {
            // An array with the right two numbers is still refused, since the values belong to
            // named keys and not to positions.
            j["ttl"] = json::array({4, 16});
        },
        [](json& j) { j["ae"]["sample_rate"] = std::numeric_limits<std::uint64_t>::max(); },
    };
    for (std::size_t i = 0; i < faults.size(); ++i) {
        // Starts from a fresh copy, so faults don't pile up and a throw can only come from the one
        // edit just made.
        json broken = file;
        faults[i](broken);
        // json::exception is the common base of the library's missing-key and wrong-type errors,
        // so either satisfies the check. The index and the edited JSON in the message identify the
        // failing lambda.
        EXPECT_THROW(broken.get<Supertonic3Config>(), json::exception)
            << "fault " << i << ": " << broken.dump();
    }
}

// A style component whose values count up from `first`, so the flattened order shows.
json supertonic3StyleComponent(int outer, int rows, int columns, std::vector<std::int64_t> dims,
                               float first = 0) {
    json data = json::array();
    // The counter runs on across rows and outer blocks. With one block of 2 rows by 3 columns and
    // first = 0.5, the rows are 0.5, 1.5, 2.5 and 3.5, 4.5, 5.5. The sizes used here stay far
    // below 2^24, where a float stops holding every integer.
    float next = first;
    for (int o = 0; o < outer; ++o) {
        json middle = json::array();
        for (int r = 0; r < rows; ++r) {
            json row = json::array();
            for (int c = 0; c < columns; ++c) row.push_back(next++);
            middle.push_back(std::move(row));
        }
        data.push_back(std::move(middle));
    }
    // The dims are written as given and never compared with the data, which lets tests build
    // components whose two parts disagree.
    return {{"data", std::move(data)}, {"dims", std::move(dims)}, {"type", "float32"}};
}

// With no arguments this is a file that loads. The style_dp values start at 0.5 and the style_ttl
// values at 0, so mixing up the two components would show in the values.
json supertonic3StyleFile(json ttl = supertonic3StyleComponent(1, 50, 256, {1, 50, 256}),
                          json dp = supertonic3StyleComponent(1, 8, 16, {1, 8, 16}, 0.5f)) {
    return {{"style_ttl", std::move(ttl)}, {"style_dp", std::move(dp)}};
}

fs::path writeSupertonic3File(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens the path. An existing file is truncated, which lets loops reuse one file
    // name.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Only Supertonic3Error is caught; another exception type escapes and fails the test. If the load
// succeeds, the failure is recorded here and an emptyText error is returned merely to have a
// value, so the caller's kind check fails as well.
Supertonic3Error supertonic3LoadFailure(const fs::path& path) {
    try {
        Supertonic3VoiceStyle::load(path);
    } catch (const Supertonic3Error& error) {
        return error;
    }
    ADD_FAILURE() << path << " loaded";
    return Supertonic3Error::emptyText();
}

TEST(Supertonic3TypesTest, StyleFileLoadsFlattenedRowMajorUnderItsFileName) {
    TemporaryFolder folder;
    const fs::path path =
        writeSupertonic3File(folder.path() / "voice_styles" / "F2.json", supertonic3StyleFile().dump());
    const Supertonic3VoiceStyle style = Supertonic3VoiceStyle::load(path);
    // The style is named after the file without folder or extension: voice_styles/F2.json gives
    // "F2".
    EXPECT_EQ(style.name, "F2");
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
    // 1 * 50 * 256 = 12800 and 1 * 8 * 16 = 128. Both sizes are asserted before the values are
    // walked.
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    ASSERT_EQ(style.dpValues.size(), 128u);
    // Row-major order puts data[0][r][c] at r * 256 + c, so data[0][1][0] is element 256 and holds
    // 256. ASSERT stops at the first wrong value instead of reporting thousands.
    for (std::size_t i = 0; i < style.ttlValues.size(); ++i) ASSERT_EQ(style.ttlValues[i], float(i)) << i;
    for (std::size_t i = 0; i < style.dpValues.size(); ++i)
        ASSERT_EQ(style.dpValues[i], 0.5f + float(i)) << i;
}

TEST(Supertonic3TypesTest, StyleValuesAreNotCountedAgainstTheShape) {
    TemporaryFolder folder;
    // Short rows load as they are; the synthesizer's tensor refuses them later.
    const fs::path path = writeSupertonic3File(
        folder.path() / "short.json",
        supertonic3StyleFile(supertonic3StyleComponent(1, 50, 255, {1, 50, 256})).dump());
    const Supertonic3VoiceStyle style = Supertonic3VoiceStyle::load(path);
    // 50 rows of 255 values make 12750, the last being 12749, although dims still claims 256
    // columns.
    EXPECT_EQ(style.ttlValues.size(), 12750u);
    EXPECT_EQ(style.ttlValues.back(), 12749.0f);
}

TEST(Supertonic3TypesTest, ShapesAreCheckedStyleTtlFirst) {
    TemporaryFolder folder;
    struct Row {
        json file;
        std::string component;
        std::vector<std::int64_t> got;
    };
    // The first row has both shapes wrong and must name style_ttl, which fixes the order of the
    // checks. The last two change only the number of dimensions: {50, 256} and {1, 8, 16, 1}
    // describe as many elements as the expected shapes and are refused all the same. One value of
    // data is enough, as values are not counted.
    const Row rows[] = {
        {supertonic3StyleFile(supertonic3StyleComponent(1, 1, 1, {1, 256, 50}),
                              supertonic3StyleComponent(1, 1, 1, {1, 16, 8})),
         "style_ttl",
         {1, 256, 50}},
        {supertonic3StyleFile(supertonic3StyleComponent(1, 50, 256, {1, 50, 256}),
                              supertonic3StyleComponent(1, 1, 1, {1, 16, 8})),
         "style_dp",
         {1, 16, 8}},
        {supertonic3StyleFile(supertonic3StyleComponent(1, 1, 1, {50, 256})), "style_ttl", {50, 256}},
        {supertonic3StyleFile(supertonic3StyleComponent(1, 50, 256, {1, 50, 256}),
                              supertonic3StyleComponent(1, 1, 1, {1, 8, 16, 1})),
         "style_dp",
         {1, 8, 16, 1}},
    };
    for (const Row& row : rows) {
        const Supertonic3Error error =
            supertonic3LoadFailure(writeSupertonic3File(folder.path() / "shape.json", row.file.dump()));
        EXPECT_EQ(error.kind(), Supertonic3ErrorKind::voiceStyleShapeMismatch) << error.what();
        EXPECT_EQ(error.component(), row.component);
        EXPECT_EQ(error.gotDims(), row.got);
    }
}

TEST(Supertonic3TypesTest, UndecodableStyleFilesNameThePathAndTheFault) {
    TemporaryFolder folder;
    // Carries the dims that load expects over a handful of values, so an edited copy has nothing
    // wrong with it but the edit.
    const json valid = supertonic3StyleFile(supertonic3StyleComponent(1, 2, 3, {1, 50, 256}),
                                            supertonic3StyleComponent(1, 2, 2, {1, 8, 16}));
    // Edits a copy and returns its text, leaving `valid` untouched for the next row.
    const auto edited = [&](const std::function<void(json&)>& edit) {
        json file = valid;
        edit(file);
        return file.dump();
    };
    // Each fault with what the reason must say about it.
    struct Row {
        std::string text;
        const char* reason;
    };
    // Levels count from the outermost array as 1, so the numbers in [[1.0, 2.0]] sit at level 2,
    // one short of where they belong. 1e39 is above the largest 32-bit float, about 3.4e38, and
    // 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer. The last rows are broken
    // as text: cut off, followed by stray characters, or empty.
    const std::vector<Row> rows = {
        {edited([](json& j) { j["style_ttl"].erase("type"); }), "'style_ttl': key 'type' not found"},
        {edited([](json& j) { j["style_dp"].erase("dims"); }), "'style_dp': key 'dims' not found"},
        {edited([](json& j) { j["style_dp"].erase("data"); }), "'style_dp': key 'data' not found"},
        {edited([](json& j) { j.erase("style_dp"); }), "key 'style_dp' not found"},
        {edited([](json& j) { j["style_ttl"]["data"] = json::parse("[[[[1.0]]]]"); }),
         "'style_ttl.data' is nested deeper than three levels"},
        {edited([](json& j) { j["style_ttl"]["data"] = json::parse("[[1.0, 2.0]]"); }),
         "a number at level 2"},
        {edited([](json& j) { j["style_ttl"]["data"] = json::parse("[[[1.0], 2.0]]"); }),
         "a number at level 2"},
        {edited([](json& j) { j["style_ttl"]["data"] = 1.0; }), "'style_ttl.data' must be an array"},
        {edited([](json& j) { j["style_dp"]["data"][0][0][0] = "1"; }), "a string at level 3"},
        {edited([](json& j) { j["style_dp"]["data"][0][0][0] = nullptr; }), "null at level 3"},
        {edited([](json& j) { j["style_dp"]["data"][0][0][0] = 1e39; }), "does not fit in a 32-bit float"},
        {edited([](json& j) { j["style_dp"]["dims"] = json::parse("[1, 8.0, 16]"); }), "'style_dp.dims'"},
        {edited([](json& j) { j["style_dp"]["dims"] = json::parse("[1, 18446744073709551615, 16]"); }),
         "18446744073709551615, which does not fit in a 64-bit integer"},
        {edited([](json& j) { j["style_dp"]["type"] = 32; }), "'style_dp.type' must be a string"},
        {edited([](json& j) { j["style_ttl"] = json::array(); }), "'style_ttl' must be an object"},
        {"[]", "the top level must be an object"},
        {"{\"style_ttl\": ", "unexpected end of input"},
        {valid.dump() + " x", "syntax error"},
        {"", "unexpected end of input"},
    };
    for (const Row& row : rows) {
        const fs::path path = writeSupertonic3File(folder.path() / "bad.json", row.text);
        const Supertonic3Error error = supertonic3LoadFailure(path);
        EXPECT_EQ(error.kind(), Supertonic3ErrorKind::voiceStyleLoadFailed)
            << row.reason << ": " << error.what();
        EXPECT_EQ(error.path(), path.string()) << row.reason;
        // The prefix marks a fault in the content. A file that could not be read must lack it,
        // which UnreadableStyleFilesNameThePath checks.
        EXPECT_TRUE(error.underlying().starts_with("decode: ")) << error.underlying();
        // Only a part of the reason is matched, so the wording around it, such as a parser
        // position, may change.
        EXPECT_NE(error.underlying().find(row.reason), std::string::npos) << error.underlying();
    }
}

TEST(Supertonic3TypesTest, UnreadableStyleFilesNameThePath) {
    TemporaryFolder folder;
    const fs::path missing = folder.path() / "missing.json";
    const fs::path large = folder.path() / "large.json";
    { std::ofstream(large, std::ios::binary) << supertonic3StyleFile().dump(); }
    // Grows the file to 17 * 1048576 = 17825792 bytes; the added part reads as zeros. The expected
    // reason has no "decode: " prefix, so the size must be reported as a read failure and not as
    // bad JSON.
    fs::resize_file(large, (std::uintmax_t{17} << 20));
    const fs::path folderPath = folder.path() / "folder.json";
    // A folder with a file's name: the path exists, yet there is nothing to read as a file.
    fs::create_directories(folderPath);
    for (const fs::path& path : {missing, large, folderPath}) {
        const Supertonic3Error error = supertonic3LoadFailure(path);
        EXPECT_EQ(error.kind(), Supertonic3ErrorKind::voiceStyleLoadFailed) << error.what();
        EXPECT_EQ(error.path(), path.string());
        EXPECT_FALSE(error.underlying().starts_with("decode: ")) << error.underlying();
        // The reason itself must name the path too, besides the error's own path field.
        EXPECT_NE(error.underlying().find(path.string()), std::string::npos) << error.underlying();
    }
}

TEST(Supertonic3TypesTest, DeepNestingNeitherCrashesNorMatters) {
    TemporaryFolder folder;
    // Brackets are balanced, so this is well-formed JSON half a million levels deep. Code that
    // used a stack frame per level could overflow the stack on it.
    const std::string deep = std::string(500000, '[') + std::string(500000, ']');
    std::string valid = supertonic3StyleFile().dump();
    // An ignored member is skipped whatever it holds.
    std::string withExtra = valid;
    // Position 1 is just after the opening brace, so the new member comes first. Its trailing
    // comma is valid only because other members follow.
    withExtra.insert(1, "\"extra\": {\"a\": " + deep + "}, ");
    // The full 12800 values show that the reader carried on correctly after the skipped member.
    EXPECT_EQ(Supertonic3VoiceStyle::load(writeSupertonic3File(folder.path() / "extra.json", withExtra))
                  .ttlValues.size(),
              12800u);

    // Here the nesting is in places that do matter: the top level, closed and unclosed, and the
    // "data" and "type" members. It must end in an ordinary decode error.
    for (const std::string& text :
         {deep, std::string(1000000, '['), "{\"style_ttl\": {\"data\": " + deep + "}}",
          "{\"style_ttl\": {\"type\": " + deep + "}}"}) {
        const Supertonic3Error error =
            supertonic3LoadFailure(writeSupertonic3File(folder.path() / "deep.json", text));
        EXPECT_EQ(error.kind(), Supertonic3ErrorKind::voiceStyleLoadFailed);
        EXPECT_TRUE(error.underlying().starts_with("decode: ")) << error.underlying();
    }
}

TEST(Supertonic3TypesTest, StyleDataWritesItselfBackWithTheSameKeys) {
    // These dims would fail the shape check in load; decode takes them, so small data will do. Two
    // outer blocks in style_dp give 0 and 1, which makes data[1][0][0] equal 1.
    json file = supertonic3StyleFile(supertonic3StyleComponent(1, 2, 3, {1, 2, 3}, 0.5f),
                                     supertonic3StyleComponent(2, 1, 1, {2, 1, 1}));
    file["style_dp"]["extra"] = "ignored";
    Supertonic3VoiceStyleData data = Supertonic3VoiceStyleData::decode(file.dump());
    EXPECT_EQ(data.styleTtl.dims, (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_EQ(data.styleDp.data.size(), 2u);
    EXPECT_EQ(data.styleDp.data[1][0][0], 1.0f);
    EXPECT_EQ(data.styleTtl.data[0][1][2], 5.5f);
    EXPECT_EQ(data.styleTtl.type, "float32");

    // A float is written through its shortest text, not as the nearest double.
    data.styleTtl.data[0][0][0] = 0.1f;
    // Widened directly, 0.1f becomes about 0.100000001490116, which is not equal to the double 0.1
    // stored here. The comparison holds only if the writer goes through the short text "0.1".
    file["style_ttl"]["data"][0][0][0] = 0.1;
    // Unknown members are dropped on decoding, so the expected JSON must lose this one before the
    // comparison.
    file["style_dp"].erase("extra");
    const json written = data;
    EXPECT_EQ(written, file);
    // Reading 0.1 back has to round to the same 0.1f, so the short text loses nothing.
    EXPECT_EQ(Supertonic3VoiceStyleData::decode(written.dump()), data);
}

} // namespace
} // namespace murmelix
