// The word segmenter's hidden Markov model: its three table files as laid out byte by byte, damaged
// tables and what each names, emission rows under canonical equivalence, writing the tables back,
// and the Viterbi decoding with its tie-breaks, against an exhaustive search over every tag sequence.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/JiebaHmmState.hpp"
#include "Murmelix/MandarinJiebaHmm.hpp"
#include "Murmelix/MandarinJiebaHmmTables.hpp"
#include "platform/foundation/DomainError.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/Thrown.hpp"

namespace murmelix::jieba_hmm_test {
namespace {

using Tables = MandarinJiebaHmmTables;
using Hmm = MandarinJiebaHmm;
using Scores = Tables::Scores;
using State = JiebaHmmState;
using Words = std::vector<std::string>;
using quorvel::test::thrown;

// The tests build the model's tables from bytes put together by the small encoders below, or from
// scores held in memory, and compare whole results rather than parts of them. Parameterised suites
// take the damaged tables and the small segmentation examples, one row per case. The segmentation
// cases use models whose start and transition scores are all zero, so that the emissions and the
// tie-breaks alone explain each cut. The last test draws random models and checks the decoder
// against a brute-force scorer that shares none of its code.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Shifting and masking fixes the byte order whatever the host's own is: 0x4E00 becomes the bytes
// 00 4E 00 00.
std::string u32le(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}
// The bit pattern is copied, not the number converted, so negative infinity and values such as
// -3.14e38 reach the table exactly.
std::string floats(const std::vector<float>& values) {
    std::string out;
    for (const float v : values) out += u32le(std::bit_cast<std::uint32_t>(v));
    return out;
}
// One emission record is 20 bytes: 4 for the code point and 16 for the scores, in the order begin,
// middle, end, single.
std::string entry(std::uint32_t codePoint, const std::array<float, 4>& scores) {
    return u32le(codePoint) + floats({scores[0], scores[1], scores[2], scores[3]});
}

// Only begin and single have usable scores, as a word can't start in its middle or at its end. The
// -3.14e38 marks an impossible choice yet is still a finite float.
const std::string goodStart = floats({-0.26f, -3.14e38f, -3.14e38f, -1.46f});
// Four rows of four, the row being the previous state and the column the next. The first row, from
// begin, allows only middle (-0.92) and end (-0.51); the third, from end, allows only begin
// (-0.72) and single (-0.67).
const std::string goodTrans =
    floats({-3.14e38f, -0.92f, -0.51f, -3.14e38f, -3.14e38f, -1.26f, -0.33f, -3.14e38f, -0.72f, -3.14e38f,
            -3.14e38f, -0.67f, -0.59f, -3.14e38f, -3.14e38f, -0.81f});

// The kind and the full description are both compared, so rewording a message means changing the
// rows here.
struct DamagedCase {
    std::string name;
    std::string start;
    std::string trans;
    std::string emit;
    Tables::LoadErrorKind kind;
    std::string description;
};

class JiebaHmmDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(JiebaHmmDamaged, FailsWithTheTablesDescription) {
    const DamagedCase& c = GetParam();
    // Building the tables is the whole action: the constructor must throw, as the temporary is
    // never used.
    const auto error = thrown<Tables::LoadError>([&] { Tables(c.start, c.trans, c.emit); });
    // This has to stop the test, since the next lines dereference the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->errorDescription(), c.description);
}

using Kind = Tables::LoadErrorKind;
const std::string oneEntry = entry(0x4E00, {-1, -2, -3, -4});

// The cases pin the order of the checks as well as the messages. With a 12 byte start, a 63 byte
// trans and a 1 byte emit, only start is reported. An emit of 21 bytes whose one entry is also out
// of range gives the size message, not the code point's. The surrogate cases take both ends of the
// range, D800 and DFFF, and place the bad entry before and after a good one.
INSTANTIATE_TEST_SUITE_P(
    JiebaHmmTest, JiebaHmmDamaged,
    ::testing::Values(
        DamagedCase{"start of 12 bytes", goodStart.substr(0, 12), goodTrans, "", Kind::wrongSize,
                    "Jieba HMM table start has size 12 bytes, expected 16"},
        DamagedCase{"start of 20 bytes", goodStart + "abcd", goodTrans, "", Kind::wrongSize,
                    "Jieba HMM table start has size 20 bytes, expected 16"},
        DamagedCase{"empty start", "", goodTrans, "", Kind::wrongSize,
                    "Jieba HMM table start has size 0 bytes, expected 16"},
        DamagedCase{"trans of 63 bytes", goodStart, goodTrans.substr(0, 63), "", Kind::wrongSize,
                    "Jieba HMM table trans has size 63 bytes, expected 64"},
        DamagedCase{"start is checked before trans", goodStart.substr(0, 12), goodTrans.substr(0, 63), "x",
                    Kind::wrongSize, "Jieba HMM table start has size 12 bytes, expected 16"},
        DamagedCase{"trans is checked before emit", goodStart, goodTrans + goodTrans, "x", Kind::wrongSize,
                    "Jieba HMM table trans has size 128 bytes, expected 64"},
        DamagedCase{"emit of 19 bytes", goodStart, goodTrans, oneEntry.substr(0, 19), Kind::truncated,
                    "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        // The size is checked before any entry is read.
        DamagedCase{"emit bad entry and a stray byte", goodStart, goodTrans, entry(0x110000, {}) + "x",
                    Kind::truncated, "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        DamagedCase{"emit past the last code point", goodStart, goodTrans, oneEntry + entry(0x110000, {}),
                    Kind::truncated, "Jieba HMM table emit codepoint U+110000 is truncated"},
        DamagedCase{"emit last surrogate", goodStart, goodTrans, entry(0xDFFF, {}), Kind::truncated,
                    "Jieba HMM table emit codepoint U+DFFF is truncated"},
        DamagedCase{"emit first surrogate", goodStart, goodTrans, entry(0xD800, {}) + oneEntry,
                    Kind::truncated, "Jieba HMM table emit codepoint U+D800 is truncated"},
        DamagedCase{"emit largest 32 bit value", goodStart, goodTrans, entry(0xFFFFFFFF, {}), Kind::truncated,
                    "Jieba HMM table emit codepoint U+FFFFFFFF is truncated"}),
    [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

TEST(JiebaHmmTest, AWrongSizeCarriesTheTableAndBothSizes) {
    const auto error = thrown<Tables::LoadError>([] { Tables(goodStart, goodTrans.substr(0, 63), ""); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->name(), "trans");
    // 16 floats of 4 bytes each.
    EXPECT_EQ(error->expected(), 64);
    EXPECT_EQ(error->actual(), 63);
}

TEST(JiebaHmmTest, ReadsTheFilesFloatsIntoStateOrder) {
    quorvel::test::TemporaryFolder folder;
    std::vector<float> transValues(16);
    // The values -0.5 to -15.5 all differ and are exact as floats, so a swap of rows and columns
    // shows: row 1, column 2 must be -6.5, where a transposed read would give -9.5.
    for (std::size_t i = 0; i < 16; ++i) transValues[i] = -static_cast<float>(i) - 0.5f;
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the tables are loaded.
    std::ofstream(folder.path() / "jieba_hmm_start.bin", std::ios::binary)
        << floats({-1.5f, -std::numeric_limits<float>::infinity(), 2.25f, -3.14e38f});
    std::ofstream(folder.path() / "jieba_hmm_trans.bin", std::ios::binary) << floats(transValues);
    std::ofstream(folder.path() / "jieba_hmm_emit.bin", std::ios::binary)
        << entry(0x597D, {-7.5f, -8.0f, -9.25f, 0.1f}) + entry(0x41, {1, 2, 3, 4});
    const Tables tables = Tables::load(folder.path());
    // Values are widened from float to double, so the expected ones are too: 0.1f as a double is
    // not equal to 0.1. Infinity and positive scores are kept as they are, with no clamping.
    EXPECT_EQ(tables.start(), (Scores{-1.5, -inf, 2.25, static_cast<double>(-3.14e38f)}));
    for (std::size_t p = 0; p < 4; ++p)
        for (std::size_t s = 0; s < 4; ++s) EXPECT_EQ(tables.trans()[p][s], transValues[4 * p + s]) << p << s;
    EXPECT_EQ(tables.emit(), (Tables::Emissions{{"好", {-7.5, -8.0, -9.25, static_cast<double>(0.1f)}},
                                                {"A", {1, 2, 3, 4}}}));
    // An emission table of no bytes is valid, as zero is a multiple of 20; it gives a model that
    // knows no characters.
    EXPECT_TRUE(Tables(goodStart, goodTrans, "").emit().empty());
}

TEST(JiebaHmmTest, LoadPassesReadErrorsThroughInFileOrder) {
    using platform::foundation::DomainError;
    quorvel::test::TemporaryFolder folder;
    // Nothing there: the start file is the one named.
    const auto noStart = thrown<DomainError>([&] { Tables::load(folder.path()); });
    ASSERT_TRUE(noStart.has_value());
    EXPECT_EQ(noStart->code(), 260);
    EXPECT_NE(std::string(noStart->what()).find("jieba_hmm_start.bin"), std::string::npos);
    // With start present, the failure moves on to trans. The emit file is absent as well, so the
    // name in the message shows which is read first.
    std::ofstream(folder.path() / "jieba_hmm_start.bin", std::ios::binary) << goodStart;
    const auto noTrans = thrown<DomainError>([&] { Tables::load(folder.path()); });
    ASSERT_TRUE(noTrans.has_value());
    EXPECT_NE(std::string(noTrans->what()).find("jieba_hmm_trans.bin"), std::string::npos);
}

TEST(JiebaHmmTest, ALaterEmissionEntryOfTheSameCharacterWins) {
    struct Case {
        std::string name;
        std::string emit;
        Tables::Emissions expected;
    };
    // U+F900 decomposes canonically to U+8C48, so both share one key. Each expected map holds a
    // single row with the scores of the second entry, whichever of the two forms came last.
    const std::vector<Case> cases = {
        {"same code point",
         entry(0x4E00, {1, 1, 1, 1}) + entry(0x4E00, {2, 2, 2, 2}),
         {{"一", {2, 2, 2, 2}}}},
        {"compatibility ideograph after its unified form",
         entry(0x8C48, {1, 1, 1, 1}) + entry(0xF900, {2, 2, 2, 2}),
         {{"\u8C48", {2, 2, 2, 2}}}},
        {"unified form after the compatibility ideograph",
         entry(0xF900, {1, 1, 1, 1}) + entry(0x8C48, {2, 2, 2, 2}),
         {{"\u8C48", {2, 2, 2, 2}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tables(goodStart, goodTrans, c.emit).emit(), c.expected) << c.name;
}

TEST(JiebaHmmTest, EncodedRoundTripsAndSortsTheEmissionEntries) {
    const std::string a = entry(0x41, {-1, -2, -3, -4});
    const std::string yi = entry(0x4E00, {-3.14e38f, -0.5f, 0, 7});
    const std::string hao = entry(0x597D, {-9.5f, -8.5f, -7.5f, -6.5f});
    const std::string emoji = entry(0x1F600, {1, 2, 3, 4});
    // The entries go in as 1F600, 597D, 41, 4E00 and must come out in ascending code point order,
    // so the written bytes don't depend on the order of the input.
    const Tables::Encoded encoded = Tables(goodStart, goodTrans, emoji + hao + a + yi).encoded();
    EXPECT_EQ(encoded.start, goodStart);
    EXPECT_EQ(encoded.trans, goodTrans);
    EXPECT_EQ(encoded.emit, a + yi + hao + emoji);
    EXPECT_EQ(Tables(goodStart, goodTrans, "").encoded().emit, "");

    // Tables built in memory are narrowed to floats, and their keys taken canonically.
    const Tables built({0.1, 0, 0, 0}, {}, {{"e\u0301", {0.1, 0.2, 0.3, 0.4}}});
    EXPECT_EQ(built.encoded().start, floats({0.1f, 0, 0, 0}));
    // The empty transitions count as sixteen zeros, and a zero float is four zero bytes.
    EXPECT_EQ(built.encoded().trans, std::string(64, '\0'));
    // The key is given as two scalars, but a record has room for one code point, so the composed
    // form U+00E9 is written.
    EXPECT_EQ(built.encoded().emit, entry(0xE9, {0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST(JiebaHmmTest, StatesKeepTheirTableOrder) {
    // This order is also the column order of every score row in the table files, so changing it
    // would silently give scores to the wrong states.
    EXPECT_EQ(JiebaHmmStates::allCases, (std::array{State::begin, State::middle, State::end, State::single}));
    EXPECT_EQ(stateIndex(State::single), 3u);
}

// A row whose preferred state scores 0 and every other -100.
Scores prefers(State state) {
    Scores row{-100, -100, -100, -100};
    // With flat transitions, a path that follows every preference totals 0, and each departure
    // from one costs 100.
    row[stateIndex(state)] = 0;
    return row;
}
constexpr Scores zeros{0, 0, 0, 0};

// Start and transitions all 0, so only the emissions and the tie-breaks decide.
Hmm flatModel(Tables::Emissions emit) {
    // Zero transitions penalise no move, so which tag may follow which has to come from the
    // decoder itself.
    return Hmm(Tables(zeros, {zeros, zeros, zeros, zeros}, std::move(emit)));
}

struct SegmentCase {
    std::string name;
    Tables::Emissions emit;
    std::string text;
    Words words;
};

class JiebaHmmSegment : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(JiebaHmmSegment, CutsAsTheScoresSay) {
    const SegmentCase& c = GetParam();
    // A fresh model is built for each case, so no case depends on another.
    EXPECT_EQ(flatModel(c.emit).segment(c.text), c.words);
}

// Each letter forces the tag it is named after. "bmes" is tagged begin, middle, end, single, and a
// cut falls after each end or single, giving "bme" and "s". A lone "b" can't finish as begin, but
// is one word under either closing tag.
const Tables::Emissions forcing = {{"b", prefers(State::begin)},
                                   {"m", prefers(State::middle)},
                                   {"e", prefers(State::end)},
                                   {"s", prefers(State::single)}};
// All rows prefer single, so a character that is found stands alone. One that isn't found has the
// unknown floor in all states, beside which the 100 between the end and single scores of "x"
// vanishes. The tie then goes to end, and "x" joins the character before it. A joined result
// therefore means the lookup missed.
const Tables::Emissions accented = {
    {"\u00E9", prefers(State::single)}, {"\u8C48", prefers(State::single)}, {"x", prefers(State::single)}};

// Each tie case would cut differently if the other predecessor were kept. In "pqrw" with "r" as
// begin, "q" is tagged end and "pq" is a word; keeping single would give "p", "q", "rw". With "r"
// as middle, keeping begin would split off "p". In "pqr" with "r" as end, keeping middle would
// join all three, and with "r" as single, keeping end would join "pq".
INSTANTIATE_TEST_SUITE_P(
    JiebaHmmTest, JiebaHmmSegment,
    ::testing::Values(
        SegmentCase{"empty", forcing, "", {}}, SegmentCase{"one character", forcing, "b", {"b"}},
        SegmentCase{"one cluster of two scalars", forcing, "e\u0301", {"e\u0301"}},
        SegmentCase{"begin end", forcing, "be", {"be"}}, SegmentCase{"singles", forcing, "ss", {"s", "s"}},
        SegmentCase{"begin middle end", forcing, "bmme", {"bmme"}},
        SegmentCase{"word then single", forcing, "bmes", {"bme", "s"}},
        SegmentCase{"single then word", forcing, "sbe", {"s", "be"}},
        SegmentCase{"two words", forcing, "bebe", {"be", "be"}},
        // Equal final scores of E and S tag the last character E.
        SegmentCase{"final tie", {{"p", zeros}, {"q", zeros}}, "pq", {"pq"}},
        // Equal predecessors: the first of each state's list is kept.
        SegmentCase{"B after E before S",
                    {{"p", zeros}, {"q", zeros}, {"r", prefers(State::begin)}, {"w", prefers(State::end)}},
                    "pqrw",
                    {"pq", "rw"}},
        SegmentCase{"M after M before B",
                    {{"p", zeros}, {"q", zeros}, {"r", prefers(State::middle)}, {"w", prefers(State::end)}},
                    "pqrw",
                    {"pqrw"}},
        SegmentCase{"E after B before M",
                    {{"p", zeros}, {"q", zeros}, {"r", prefers(State::end)}},
                    "pqr",
                    {"p", "qr"}},
        SegmentCase{"S after S before E",
                    {{"p", zeros}, {"q", zeros}, {"r", prefers(State::single)}},
                    "pqr",
                    {"p", "q", "r"}},
        // Rows are found under canonical equivalence; an unknown "e" would join "x" (scores tie at
        // the unknown floor).
        SegmentCase{"precomposed row", accented, "\u00E9x", {"\u00E9", "x"}},
        SegmentCase{"decomposed finds the precomposed row", accented, "e\u0301x", {"e\u0301", "x"}},
        SegmentCase{"compatibility ideograph finds its unified row", accented, "\uF900x", {"\uF900", "x"}},
        SegmentCase{"unknown letter", accented, "ex", {"ex"}},
        SegmentCase{"two marks have no single scalar", accented, "e\u0323\u0301x", {"e\u0323\u0301x"}}),
    [](const auto& tested) { return quorvel::test::caseName(tested.param.name); });

TEST(JiebaHmmTest, TheFinalStateIsSOnlyWhenStrictlyBetterOrNaN) {
    struct Case {
        double end;
        double single;
        State expected;
    };
    // All seven rows fit one rule: end is chosen when its score is at least that of single. Any
    // comparison with NaN is false, so NaN on either side gives single. Testing for single being
    // greater instead would turn the three NaN rows into end.
    const std::vector<Case> cases = {
        {0, 1, State::single},   {1, 0, State::end},      {-2, -2, State::end},      {-inf, -inf, State::end},
        {nan, 0, State::single}, {0, nan, State::single}, {nan, nan, State::single},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hmm::finalState(c.end, c.single), c.expected) << c.end << " " << c.single;
}

TEST(JiebaHmmTest, RunsOfUnknownCharactersComeBackWhole) {
    const Hmm hmm(Tables(goodStart, goodTrans, ""));
    // The third text has a combining accent and a family emoji joined from several scalars, so it
    // exercises clusters longer than one code point.
    const std::vector<std::string> texts = {"天地", "天地玄黄宇宙洪荒", "a\u0301b👨‍👩‍👧c",
                                            "日月盈昃辰宿列张寒来暑往"};
    for (const std::string& text : texts) {
        const Words words = hmm.segment(text);
        std::string joined;
        for (const std::string& w : words) {
            // Checked separately because an empty word would leave the joined text unchanged.
            // Where the cuts fall is left open here.
            EXPECT_FALSE(w.empty()) << text;
            joined += w;
        }
        EXPECT_EQ(joined, text);
    }
}

// The best tag sequence by trying every one: B and S may start, E and S end, B and M are followed by M
// or E, E and S by B or S.
Words exhaustiveBest(const Tables& tables, const std::string& text) {
    // Bytes are counted as characters, so the text must be ASCII. It must also be non-empty, as
    // the first and last tags are read without a check, and each letter needs an emission row, or
    // the lookup throws.
    const std::size_t n = text.size();
    std::vector<State> tags(n), bestTags;
    double best = -inf;
    const auto follows = [](State prev, State next) {
        const bool open = prev == State::begin || prev == State::middle;
        const bool continues = next == State::middle || next == State::end;
        // A word left open must be continued, and a closed one must not be. Begin to end gives
        // true and true, so it is allowed; begin to single gives true and false, so it is not.
        return open == continues;
    };
    std::size_t total = 1;
    // There are 4 to the power n sequences: 4096 for six characters, the longest text used below.
    // Longer texts quickly become slow.
    for (std::size_t i = 0; i < n; ++i) total *= 4;
    for (std::size_t code = 0; code < total; ++code) {
        std::size_t rest = code;
        // The code is read as a number in base 4, lowest digit first. For two characters, code 8
        // gives the digits 0 and 2, which is begin then end.
        for (std::size_t i = 0; i < n; ++i, rest /= 4) tags[i] = JiebaHmmStates::allCases[rest % 4];
        if (tags[0] == State::middle || tags[0] == State::end) continue;
        if (tags[n - 1] == State::begin || tags[n - 1] == State::middle) continue;
        bool valid = true;
        double score =
            tables.start()[stateIndex(tags[0])] + tables.emit().at(text.substr(0, 1))[stateIndex(tags[0])];
        // The loop stops at the first forbidden move. That move's score has already been added,
        // but the sum is dropped because the sequence is not valid.
        for (std::size_t i = 1; i < n && valid; ++i) {
            valid = follows(tags[i - 1], tags[i]);
            score += tables.trans()[stateIndex(tags[i - 1])][stateIndex(tags[i])] +
                     tables.emit().at(text.substr(i, 1))[stateIndex(tags[i])];
        }
        // Strictly greater keeps the first of equal sequences, which need not match the decoder's
        // tie-breaks; random real scores make a tie very unlikely. With finite scores something is
        // always found, as all singles is a valid sequence.
        if (valid && score > best) {
            best = score;
            bestTags = tags;
        }
    }
    Words words;
    std::size_t wordStart = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The last tag is end or single by the filter above, so the final word is always pushed
        // and no text is left over.
        if (bestTags[i] == State::end || bestTags[i] == State::single) {
            words.push_back(text.substr(wordStart, i + 1 - wordStart));
            wordStart = i + 1;
        }
    }
    return words;
}

TEST(JiebaHmmTest, SegmentFindsTheMostProbableTagSequence) {
    // The fixed seed makes a failing round repeat on the next run with the same standard library.
    std::mt19937 random(119);
    std::uniform_real_distribution<double> score(-12.0, -0.1);
    const std::string alphabet = "abcd";
    for (int round = 0; round < 150; ++round) {
        Scores start;
        Tables::Transitions trans;
        // Forbidden starts and moves get ordinary scores too, so a decoder that let one through
        // would often find a better total and disagree with the search.
        for (double& s : start) s = score(random);
        for (Scores& row : trans)
            for (double& s : row) s = score(random);
        Tables::Emissions emit;
        for (const char c : alphabet) {
            Scores row;
            for (double& s : row) s = score(random);
            // Every letter of the alphabet gets a row, so the unknown floor plays no part in this
            // comparison.
            emit[std::string(1, c)] = row;
        }
        const Tables tables(start, trans, emit);
        std::string text;
        // Lengths run from 2 to 6, with 30 rounds of each.
        const std::size_t length = 2 + static_cast<std::size_t>(round % 5);
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        EXPECT_EQ(Hmm(tables).segment(text), exhaustiveBest(tables, text))
            << "round " << round << " " << text;
    }
}

} // namespace
} // namespace murmelix::jieba_hmm_test
