// The Kokoro vocabulary, voice packs and results: which members of "vocab.json" count, the errors of
// each kind of bad file (deep nesting included), characters under canonical equivalence and the
// length limit, the voice file's sizes, row choice and halves, and the two derived figures.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Murmelix/KokoroAneError.hpp"
#include "Murmelix/KokoroAneStageTimings.hpp"
#include "Murmelix/KokoroAneSynthesisResult.hpp"
#include "Murmelix/KokoroAneVocab.hpp"
#include "Murmelix/KokoroAneVoicePack.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::kokoro_vocab_test {
namespace {

namespace fs = std::filesystem;
using platform::foundation::DomainError;
using quorvel::test::thrown;
using Ids = std::vector<std::int32_t>;

// The two spellings of one character differ in bytes (three against two) and in scalars (two
// against one), so a plain string comparison tells them apart while canonical equivalence treats
// them as equal.
const std::string eAcuteDecomposed = "e\xCC\x81"; // "e" + U+0301
const std::string eAcuteComposed = "\xC3\xA9";    // U+00E9

// Replaces whatever the path held, byte for byte; the folder must already exist. The stream is a
// temporary, so it is flushed and closed before the path is returned and a caller can load the
// file at once.
fs::path write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The folder object lives only for this call, so callers use the returned vocabulary after it has
// gone out of scope.
KokoroAneVocab vocabOf(const std::string& json) {
    quorvel::test::TemporaryFolder folder;
    return KokoroAneVocab::load(write(folder.path() / "vocab.json", json));
}

TEST(KokoroVocabTest, OnlyOneCharacterMembersWithIntegralNumbersCount) {
    // A value counts by being integral, not by how it is spelled: 2.0 gives 2, 1e2 gives 100 and
    // -0.0 gives 0, while 1.5 and the boolean give nothing. Of the two "l" members the later one
    // wins.
    const KokoroAneVocab vocab = vocabOf(
        R"({"a": 43, "ab": 7, "b": "x", "c": 1.5, "d": 2.0, "e": true, "f": null, "g": [1], "h": {"i": 3},)"
        R"( "": 4, "j": -0.0, "k": 1e2, "l": 5, "l": 6})");
    const KokoroAneVocab::Map expected{{"a", 43}, {"d", 2}, {"j", 0}, {"k", 100}, {"l", 6}};
    EXPECT_EQ(vocab.map(), expected);
    // The issue's own four members hold exactly one entry.
    EXPECT_EQ(vocabOf(R"({"a": 43, "ab": 7, "b": "x", "c": 1.5})").map(), (KokoroAneVocab::Map{{"a", 43}}));
}

// A file that parses as an array gets the vocabulary's own error; top-level scalars and broken
// JSON surface as the parser's DomainError.
TEST(KokoroVocabTest, BadFilesFailWithTheirOwnErrors) {
    quorvel::test::TemporaryFolder folder;
    const fs::path path = folder.path() / "vocab.json";
    const std::string arrayMessage =
        "KokoroAne vocab.json at " + path.string() + " is malformed: expected top-level JSON object";
    struct Case {
        const char* name;
        std::string text;
        bool parserError; // else vocabParseFailed with arrayMessage
    };
    // Valid JSON in spite of its 10000 levels, so it must end in the same error as "[1, 2]". The
    // same depth left unclosed, and "[1,", are parser errors, so an opening bracket alone does not
    // settle which error is due.
    const std::string deepArray = std::string(10000, '[') + std::string(10000, ']');
    const std::vector<Case> cases = {
        {"array", "[1, 2]", false},
        {"deepArray", deepArray, false},
        {"bareNumber", "42", true},
        {"bareString", "\"a\"", true},
        {"bareBoolean", "true", true},
        {"bareNull", "null", true},
        {"notJson", "{\"a\": 1", true},
        {"empty", "", true},
        {"trailingText", "{\"a\": 1} x", true},
        {"brokenArray", "[1,", true},
        {"unclosedDepth", std::string(10000, '['), true},
        {"deepInsideObject", "{\"a\": 1, \"b\": " + std::string(10000, '{') + "}", true},
        {"badUtf8Key", "{\"\xC3\": 1}", true},
        {"numberBeyondDouble", "{\"a\": 1e400}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, which keeps the path inside arrayMessage right for
        // all of them.
        write(path, c.text);
        if (c.parserError) {
            const auto error = thrown<DomainError>([&] { KokoroAneVocab::load(path); });
            // ASSERT leaves the whole test here, because the lines below dereference the error.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), 3840);
            // Only the presence of the path is checked; the rest of the parser's wording is left
            // open.
            EXPECT_NE(std::string(error->what()).find(path.string()), std::string::npos) << error->what();
        } else {
            const auto error = thrown<KokoroAneError>([&] { KokoroAneVocab::load(path); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), KokoroAneErrorKind::vocabParseFailed);
            EXPECT_EQ(error->description(), arrayMessage);
        }
    }
    // The folder "none" is not created, so the parent directory is missing as well as the file.
    const fs::path missing = folder.path() / "none" / "vocab.json";
    const auto error = thrown<KokoroAneError>([&] { KokoroAneVocab::load(missing); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), KokoroAneErrorKind::vocabMissing);
    EXPECT_EQ(error->description(), "KokoroAne vocab.json not found at " + missing.string() + ".");
}

TEST(KokoroVocabTest, DeepNestingInsideAMemberIsSkipped) {
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    // The array is no number, so "x" gives no entry, yet reading has to carry on behind it to
    // reach "a".
    EXPECT_EQ(vocabOf("{\"x\": " + deep + ", \"a\": 1}").map(), (KokoroAneVocab::Map{{"a", 1}}));
}

TEST(KokoroVocabTest, IdsOutsideThirtyTwoBitsFailNamingTheCharacterAndValue) {
    quorvel::test::TemporaryFolder folder;
    const fs::path path = folder.path() / "vocab.json";
    struct Case {
        std::string text;
        std::string reason; // empty: loads
    };
    // The accepted range runs from -2147483648 to 2147483647, both ends included. The message
    // repeats the number as the file spells it, 3e9 and not 3000000000, and 18446744073709551616
    // is one more than an unsigned 64-bit integer can hold.
    const std::vector<Case> cases = {
        {R"({"a": 2147483647, "b": -2147483648})", ""},
        {R"({"a": 2147483648})", R"(token id of "a" does not fit in 32 bits: 2147483648)"},
        {R"({"z": -2147483649})", R"(token id of "z" does not fit in 32 bits: -2147483649)"},
        {R"({"q": 3e9})", R"(token id of "q" does not fit in 32 bits: 3e9)"},
        {R"({"q": 18446744073709551616})",
         R"(token id of "q" does not fit in 32 bits: 18446744073709551616)"},
        // Not entries (two characters; not integral), so their size does not matter.
        {R"({"ab": 2147483648, "c": 2147483648.5})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write(path, c.text);
        const auto error = thrown<KokoroAneError>([&] { KokoroAneVocab::load(path); });
        if (c.reason.empty()) {
            // The streamed text is evaluated only when the expectation fails, that is, when there
            // is an error to dereference.
            EXPECT_FALSE(error) << error->description();
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), KokoroAneErrorKind::vocabParseFailed);
        EXPECT_EQ(error->description(),
                  "KokoroAne vocab.json at " + path.string() + " is malformed: " + c.reason);
    }
}

TEST(KokoroVocabTest, EncodeFramesKnownCharactersAndSkipsTheRest) {
    const KokoroAneVocab vocab = vocabOf(R"({"a": 43, "b": 7, " ": 16})");
    struct Case {
        const char* text;
        Ids ids;
    };
    // The ids always stand between a leading and a closing 0, even with nothing in between.
    // Unknown characters leave no gap: in "axa" the x vanishes and the two 43s become neighbours.
    const std::vector<Case> cases = {
        {"", {0, 0}},
        {"xyz?", {0, 0}},
        {"a b", {0, 43, 16, 7, 0}},
        {"axa", {0, 43, 43, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(vocab.encode(c.text), c.ids) << c.text;
}

TEST(KokoroVocabTest, CharactersMatchUnderCanonicalEquivalenceAndCountOnce) {
    // The file's key is decomposed; the map holds it composed, and either spelling finds it.
    const KokoroAneVocab vocab = vocabOf("{\"" + eAcuteDecomposed + "\": 5, \"a\": 1}");
    EXPECT_EQ(vocab.map(), (KokoroAneVocab::Map{{eAcuteComposed, 5}, {"a", 1}}));
    EXPECT_EQ(vocab.encode(eAcuteComposed), (Ids{0, 5, 0}));
    EXPECT_EQ(vocab.encode("a" + eAcuteDecomposed), (Ids{0, 1, 5, 0}));

    // 510 characters here are 1020 scalars and 1530 bytes, so a limit counted in either of those
    // would refuse this text.
    std::string longest;
    for (int i = 0; i < 510; ++i) longest += eAcuteDecomposed;
    const Ids ids = vocab.encode(longest);
    // Must hold before the indexing below: 510 ids plus the two framing zeros, with the last
    // character at index 510 and the closing 0 at 511.
    ASSERT_EQ(ids.size(), 512u);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids[1], 5);
    EXPECT_EQ(ids[510], 5);
    EXPECT_EQ(ids.back(), 0);

    // Built from a map, the keys are brought to NFC too; the one already in NFC wins a clash.
    const KokoroAneVocab built(
        KokoroAneVocab::Map{{eAcuteDecomposed, 1}, {eAcuteComposed, 2}, {"o\xCC\x88", 3}});
    // Both spellings of the first character fall on one key, and the value 2 shows that the entry
    // already composed is kept.
    EXPECT_EQ(built.map(), (KokoroAneVocab::Map{{eAcuteComposed, 2}, {"\xC3\xB6", 3}}));
}

TEST(KokoroVocabTest, MoreThanFiveHundredTenCharactersAreRefused) {
    const KokoroAneVocab vocab = vocabOf(R"({"a": 1})");
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
    // One past the limit and far past it; the message gives the real length, not the limit plus
    // one.
    for (const std::size_t length : {std::size_t{511}, std::size_t{2000}}) {
        const auto error = thrown<KokoroAneError>([&] { vocab.encode(std::string(length, 'a')); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), KokoroAneErrorKind::phonemeSequenceTooLong);
        EXPECT_EQ(error->description(),
                  "KokoroAne phoneme sequence has " + std::to_string(length) + " characters (max 510).");
    }
    // 510 characters of more than one scalar each still fit.
    std::string accented;
    for (int i = 0; i < 511; ++i) accented += eAcuteDecomposed;
    // This text has 511 characters, one over the limit, so the call throws.
    EXPECT_TRUE(thrown<KokoroAneError>([&] { vocab.encode(accented); }));
}

// Row r, column c holds r + c / 1000, as little-endian bytes.
std::string packBytes() {
    // 510 rows of 256 floats make 130560 elements, or 522240 bytes.
    std::string bytes;
    bytes.reserve(KokoroAneVoicePack::elementCount * 4);
    for (int r = 0; r < 510; ++r)
        for (int c = 0; c < 256; ++c) {
            // The column adds at most 0.255, so the whole part names the row and the fraction the
            // column: row 1, column 128 holds about 1.128.
            const float value = static_cast<float>(r) + static_cast<float>(c) / 1000.0f;
            const auto word = std::bit_cast<std::uint32_t>(value);
            // Shifting out the lowest byte first gives the same file on a host of either byte
            // order; 1.0f, the word 0x3F800000, is written as 00 00 80 3F.
            for (int b = 0; b < 4; ++b) bytes += static_cast<char>((word >> (8 * b)) & 0xFF);
        }
    return bytes;
}

// Half a row, 128 values from firstColumn on, which is 0 or 128. The arithmetic must stay
// identical to that in packBytes, since the test compares the floats exactly.
std::vector<float> rowValues(int row, int firstColumn) {
    std::vector<float> values;
    for (int c = firstColumn; c < firstColumn + 128; ++c)
        values.push_back(static_cast<float>(row) + static_cast<float>(c) / 1000.0f);
    return values;
}

TEST(KokoroVocabTest, VoicePackRowsAreChosenByTokenCountAndSplitInHalves) {
    quorvel::test::TemporaryFolder folder;
    const KokoroAneVoicePack pack =
        KokoroAneVoicePack::load(write(folder.path() / "af_heart.bin", packBytes()));
    struct Case {
        std::int64_t tokens;
        int row;
    };
    // The row is the token count minus one, held within 0 to 509: 2 tokens give row 1, and 510 or
    // more give row 509. For the smallest 64-bit value the subtraction itself would overflow, so
    // the bound has to be applied first.
    const std::vector<Case> cases = {
        {std::numeric_limits<std::int64_t>::min(), 0},
        {-3, 0},
        {0, 0},
        {1, 0},
        {2, 1},
        {509, 508},
        {510, 509},
        {10000, 509},
        {std::numeric_limits<std::int64_t>::max(), 509},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens);
        const KokoroAneVoicePack::Slice slice = pack.slice(c.tokens);
        EXPECT_EQ(slice.styleTimbre, rowValues(c.row, 0));
        EXPECT_EQ(slice.styleS, rowValues(c.row, 128));
    }
}

TEST(KokoroVocabTest, VoiceFilesOfTheWrongSizeAreRefused) {
    quorvel::test::TemporaryFolder folder;
    const fs::path path = folder.path() / "voice.bin";
    const std::string prefix = "KokoroAne voice pack is invalid: ";
    struct Case {
        std::uintmax_t bytes;
        std::string message; // empty: loads
    };
    // Divisibility is judged before the count: 1001 bytes leave a remainder of 1 and get the first
    // message, while 4000 bytes make 1000 whole floats and get the second. An empty file divides
    // evenly and reports 0 elements. A size of 2^32 cut to 32 bits would also read as 0, which the
    // expected 1073741824 rules out.
    const std::vector<Case> cases = {
        {522240, ""},
        {1001, prefix + "file size 1001 is not a multiple of sizeof(Float)=4"},
        {4000, prefix + "expected 130560 fp32 elements, got 1000"},
        {0, prefix + "expected 130560 fp32 elements, got 0"},
        {522236, prefix + "expected 130560 fp32 elements, got 130559"},
        {522244, prefix + "expected 130560 fp32 elements, got 130561"},
        // Far too large: told from its size, never read.
        {std::uintmax_t{1} << 32, prefix + "expected 130560 fp32 elements, got 1073741824"},
        {(std::uintmax_t{1} << 32) + 3, prefix + "file size 4294967299 is not a multiple of sizeof(Float)=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        write(path, "");
        fs::resize_file(path, c.bytes); // sparse: no real data is written
        const auto error = thrown<KokoroAneError>([&] { KokoroAneVoicePack::load(path); });
        if (c.message.empty()) {
            EXPECT_FALSE(error) << error->description();
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), KokoroAneErrorKind::invalidVoicePack);
        EXPECT_EQ(error->description(), c.message);
    }
    const fs::path missing = folder.path() / "none.bin";
    const auto error = thrown<KokoroAneError>([&] { KokoroAneVoicePack::load(missing); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), KokoroAneErrorKind::voicePackMissing);
    EXPECT_EQ(error->description(), "KokoroAne voice pack not found at " + missing.string() + ".");

    // Building from a vector applies the same element count check as loading, here with one
    // element too few.
    const auto built = thrown<KokoroAneError>([] { KokoroAneVoicePack(std::vector<float>(130559)); });
    ASSERT_TRUE(built);
    EXPECT_EQ(built->description(), prefix + "expected 130560 fp32 elements, got 130559");
}

TEST(KokoroVocabTest, DurationAndTotalTime) {
    KokoroAneSynthesisResult result;
    result.samples.assign(48000, 0.0f);
    result.sampleRate = 24000;
    // 48000 samples at 24000 per second give exactly 2, so no tolerance is needed.
    EXPECT_EQ(result.durationSeconds(), 2.0);

    EXPECT_EQ(KokoroAneStageTimings{}.totalMs(), 0.0);
    // Added in stage order, each 1 is lost against 1e16 before the tail takes it away again.
    const KokoroAneStageTimings timings{1e16, 1, 1, 1, 1, 1, -1e16};
    // Doubles near 1e16 lie 2 apart, so 1e16 + 1 rounds back to 1e16 five times over. Adding the
    // two large values to each other first would give 5 instead, so this pins the order of the
    // sum.
    EXPECT_EQ(timings.totalMs(), 0.0);
}

} // namespace
} // namespace murmelix::kokoro_vocab_test
