// The CTC greedy and prefix beam decoders: hand-made frames, the beam search against every
// alignment enumerated, and the tone CTC set's own log-probabilities with and without a language
// model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/ARPALanguageModel.hpp"
#include "Murmelix/CtcDecoders.hpp"
#include "Murmelix/CtcKeywordSpotter.hpp"
#include "Murmelix/CtcModels.hpp"
#include "Murmelix/CustomVocabularyContext.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneCtcModels.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/CaseNames.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::ctc_decoders_test {
namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
const std::filesystem::path arpaFixture = std::filesystem::path(QUORVEL_FIXTURES) / "arpa" / "bigram.arpa";

// Frames whose best token is the given one (log 0.7), the others sharing the rest.
CtcLogProbMatrix framesOf(const std::vector<std::int64_t>& best, std::int64_t tokens) {
    // Each row sums to one as probabilities: with three tokens the best gets 0.7 and the other two
    // 0.15 each. The ids must lie below `tokens`, and `tokens` must be at least two, because the
    // rest is shared among `tokens - 1`.
    CtcLogProbMatrix m;
    for (const std::int64_t b : best) {
        std::vector<float> row(static_cast<std::size_t>(tokens),
                               std::log(0.3f / static_cast<float>(tokens - 1)));
        row[static_cast<std::size_t>(b)] = std::log(0.7f);
        m.push_back(row);
    }
    return m;
}

TEST(LogAddExpTest, AddsInTheLogDomain) {
    EXPECT_EQ(logAddExp(minusInfinity, 0), 0);
    EXPECT_EQ(logAddExp(0, minusInfinity), 0);
    // One plus one is two, and ln 2 is 0.6931472. The next line wants the same offset at -1000,
    // where exp in a float is already zero.
    EXPECT_FLOAT_EQ(logAddExp(0, 0), 0.6931472f);
    EXPECT_FLOAT_EQ(logAddExp(-1000, -1000), -1000 + 0.6931472f); // no underflow
    EXPECT_EQ(logAddExp(minusInfinity, minusInfinity), minusInfinity);
}

TEST(DecodeCtcTokenIdsTest, JoinsPiecesMarkersBecomeSpacesEndsTrimmed) {
    const CtcVocabulary vocabulary{{0, "\u2581a"}, {1, "\u2581"}, {2, "\u2581b"}, {3, "c"}};
    // The pieces join to " a", " " and " b". Only the outer space is trimmed, so the two inner
    // ones stay.
    EXPECT_EQ(decodeCtcTokenIds(std::vector<std::int64_t>{0, 1, 2}, vocabulary), "a  b");
    // Id 9 is not in the vocabulary and adds nothing, at either end.
    EXPECT_EQ(decodeCtcTokenIds(std::vector<std::int64_t>{9, 0, 3, 9}, vocabulary), "ac");
    EXPECT_EQ(decodeCtcTokenIds(std::vector<std::int64_t>{}, vocabulary), "");
}

struct GreedyCase {
    std::string name;
    std::vector<std::int64_t> best;
    std::int64_t blankId;
    std::string expected;
};

class GreedyDecodeTest : public ::testing::TestWithParam<GreedyCase> {};

TEST_P(GreedyDecodeTest, EmitsEachChangeOfBestTokenButTheBlank) {
    const auto& c = GetParam();
    // "s" has id 2, the blank of the first three cases, so it can appear in the text only where
    // the blank is another id.
    const CtcVocabulary vocabulary{{0, "\u2581hi"}, {1, "\u2581yo"}, {2, "s"}};
    EXPECT_EQ(ctcGreedyDecode(framesOf(c.best, 3), vocabulary, c.blankId), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    CtcDecoders, GreedyDecodeTest,
    ::testing::Values(GreedyCase{"ABlankBetweenRepeatsEmitsTwice", {0, 0, 2, 0}, 2, "hi hi"},
                      GreedyCase{"AHeldTokenEmitsOnce", {0, 0, 0}, 2, "hi"},
                      GreedyCase{"TwoTokens", {0, 2, 1, 1}, 2, "hi yo"},
                      // A blank outside the rows is never best: the third id
                      // is then a token like the others.
                      GreedyCase{"ABlankOutsideTheRows", {0, 2, 0}, 7, "his hi"}),
    quorvel::test::NamedCase());

TEST(GreedyDecodeTest, EmptyInputAndEmptyRowsGiveNothingOrKeepThePreviousBest) {
    const CtcVocabulary vocabulary{{0, "\u2581hi"}};
    EXPECT_EQ(ctcGreedyDecode(CtcLogProbMatrix{}, vocabulary, 1), "");
    // If the empty row reset the previous token, the last frame would count as a change and the
    // text would be "hi hi".
    CtcLogProbMatrix withGap = framesOf({0}, 2);
    withGap.push_back({});
    withGap.push_back(framesOf({0}, 2).front());
    EXPECT_EQ(ctcGreedyDecode(withGap, vocabulary, 1), "hi"); // the empty row kept "hi" as previous
}

TEST(BeamSearchTest, NoWidthNoCandidatesOrNoFramesGiveNothing) {
    const CtcVocabulary vocabulary{{0, "\u2581hi"}};
    const auto frames = framesOf({0, 1, 0}, 2);
    // The fourth argument is the beam width and the last one the number of candidate tokens per
    // frame; the blank's id stands just before it. Either number at zero leaves nothing to extend.
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 0, 0, 0, 1, 8), "");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 8, 0, 0, 1, 0), "");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbMatrix{}, vocabulary, nullptr, 8, 0, 0, 1, 8), "");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbMatrix{{}, {}}, vocabulary, nullptr, 8, 0, 0, 1, 8), "");
    // Unlike the best path ("hi hi"), the sum over alignments favours one "hi": six alignments
    // against the one of two.
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary, 1), "hi hi");
    // "hi hi" has the single alignment hi, blank, hi: 0.7 * 0.7 * 0.7 = 0.343. The six alignments
    // of one "hi" add up to 3 * 0.147 + 2 * 0.063 + 0.027 = 0.594.
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 8, 0, 0, 1, 8), "hi");
}

TEST(BeamSearchTest, TheArrayFormsReadFramesAlongTheSecondDimension) {
    const CtcVocabulary vocabulary{{0, "\u2581hi"}, {1, "\u2581yo"}};
    const auto frames = framesOf({0, 2, 1, 1, 2, 0}, 3);
    // The dimensions are batch, frame and token. The frame and token counts differ, so a decoder
    // that swapped the two could not read the same text.
    auto array = platform::ml::MultiArray::make({1, 6, 3}, platform::ml::MultiArrayDataType::float32);
    for (std::int64_t t = 0; t < 6; ++t)
        for (std::int64_t v = 0; v < 3; ++v)
            array->setValue({0, t, v}, frames[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)]);
    EXPECT_EQ(ctcGreedyDecode(*array, vocabulary, 2), "hi yo hi");
    EXPECT_EQ(ctcBeamSearch(*array, vocabulary, nullptr, 4, 0, 0, 2, 2), "hi yo hi");
    // Fewer than three dimensions: nothing to read.
    auto flat = platform::ml::MultiArray::make({6, 3}, platform::ml::MultiArrayDataType::float32);
    EXPECT_EQ(ctcGreedyDecode(*flat, vocabulary, 2), "");
}

// --- Against every alignment ---

struct Enumerated {
    std::map<std::vector<std::int64_t>, float> prefixes; // log-probability summed over alignments
};

// Sums the probability of every path that collapses to the same ids. It walks all V^T paths, at
// most 4^6 = 4096 for the sizes used below, so it only suits tiny inputs. The matrix needs at
// least one frame, and all rows the length of the first.
Enumerated everyAlignment(const CtcLogProbMatrix& frames, std::int64_t blank) {
    Enumerated out;
    const auto t = frames.size();
    const auto v = static_cast<std::int64_t>(frames.front().size());
    std::vector<std::int64_t> path(t, 0);
    for (;;) {
        float logProb = 0;
        std::vector<std::int64_t> prefix;
        // No token has the id -1, so the first frame always counts as a change.
        std::int64_t previous = -1;
        for (std::size_t i = 0; i < t; ++i) {
            logProb += frames[i][static_cast<std::size_t>(path[i])];
            // The blank also becomes `previous`, which lets a token repeat after it: with blank 2,
            // the path 0 2 0 gives {0, 0} but 0 0 2 gives {0}.
            if (path[i] != blank && path[i] != previous) prefix.push_back(path[i]);
            previous = path[i];
        }
        auto [at, inserted] = out.prefixes.try_emplace(prefix, logProb);
        if (!inserted) at->second = logAddExp(at->second, logProb);
        // Counts the path up like an odometer whose first digit turns fastest. With two frames and
        // two tokens it goes 00, 10, 01, 11; then both digits wrap to zero, `i` reaches `t` and
        // the loop ends.
        std::size_t i = 0;
        while (i < t && ++path[i] == v) path[i++] = 0;
        if (i == t) break;
    }
    return out;
}

// Word score of a prefix as the search counts it: every completed word and the last one.
float lmScoreOf(const std::vector<std::int64_t>& prefix, const CtcVocabulary& vocabulary,
                const ARPALanguageModel& lm, float weight, float bonus) {
    // The ids {0, 2, 1} of the test below spell "hellos" and "world": each word adds the bonus
    // once plus its weighted score given the word before, the first word having none before it.
    float score = 0;
    std::string word;
    std::optional<std::string> previous;
    const auto close = [&] {
        // Nothing has been gathered before the first marker, and an empty word must earn neither
        // bonus nor score.
        if (word.empty()) return;
        score += bonus + weight * lm.score(word, previous);
        previous = word;
    };
    for (const std::int64_t id : prefix) {
        const std::string& piece = vocabulary.at(id);
        if (piece.starts_with("\u2581")) {
            close();
            // The marker U+2581 takes three bytes in UTF-8.
            word = piece.substr(3);
        } else {
            word += piece;
        }
    }
    // No marker follows the last word, so it has to be closed here.
    close();
    return score;
}

TEST(BeamSearchTest, AWideBeamFindsWhatEnumeratingEveryAlignmentFinds) {
    const CtcVocabulary vocabulary{{0, "\u2581hello"}, {1, "\u2581world"}, {2, "s"}};
    const ARPALanguageModel lm = ARPALanguageModel::load(arpaFixture);
    // A fixed seed, so that the trial number in a failure message points to the same frames on the
    // next run.
    std::mt19937 random(86);
    for (int trial = 0; trial < 40; ++trial) {
        // Frames run from 1 to 6 and tokens from 2 to 4. As 3 divides 6 the two move together: 1
        // or 4 frames come with 2 tokens, 2 or 5 with 3, and 3 or 6 with 4.
        const std::size_t frames = 1 + trial % 6;
        const std::int64_t tokens = 2 + trial % 3; // blank last
        CtcLogProbMatrix m;
        std::uniform_real_distribution<float> logit(-3, 3);
        for (std::size_t i = 0; i < frames; ++i) {
            std::vector<float> row(static_cast<std::size_t>(tokens));
            float sum = 0;
            // Stores the logit and adds up its exponential in one go; subtracting the log of the
            // sum then makes the row a log-softmax.
            for (float& x : row) sum += std::exp(x = logit(random));
            for (float& x : row) x -= std::log(sum);
            m.push_back(row);
        }
        const std::int64_t blank = tokens - 1;
        const auto all = everyAlignment(m, blank);
        for (const bool withModel : {false, true}) {
            const float weight = 0.5f, bonus = 0.25f;
            std::vector<std::int64_t> best;
            float bestScore = minusInfinity;
            for (const auto& [prefix, acoustic] : all.prefixes) {
                const float total =
                    acoustic + (withModel ? lmScoreOf(prefix, vocabulary, lm, weight, bonus) : 0);
                if (total > bestScore) {
                    bestScore = total;
                    best = prefix;
                }
            }
            // A width of 100000 exceeds the 4096 possible paths and every token is a candidate, so
            // nothing is pruned and the search must be exact. Weight and bonus are passed without
            // a model too, where the expected score counts neither.
            EXPECT_EQ(
                ctcBeamSearch(m, vocabulary, withModel ? &lm : nullptr, 100000, weight, bonus, blank, tokens),
                decodeCtcTokenIds(best, vocabulary))
                << "trial " << trial << (withModel ? " with the model" : "");
        }
    }
}

// --- The tone CTC set ---

class ToneDecodingTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Held in an optional so that it starts after the platform's set-up and ends before its
        // tear-down; a plain member would live as long as the fixture object.
        registration_.emplace();
        folder_ = platform::sim::installToneCtcModels(store_.path()).front();
        models_ = CtcModels::loadDirect(folder_, CtcModelVariant::ctc110m);
    }
    void TearDown() override {
        registration_.reset();
        PlatformTest::TearDown();
    }

    // Runs the spotter with no terms to spot, just for the log-probabilities it returns along the
    // way.
    CtcLogProbMatrix logProbsOf(const std::string& text,
                                const platform::sim::ToneDegradations& degradations = {}) {
        const auto spoken = platform::sim::ToneSpeaker().speak(text, degradations);
        const CtcKeywordSpotter spotter(models_, blank());
        return spotter.spotKeywordsWithLogProbs(spoken.samples, CustomVocabularyContext(), std::nullopt)
            .logProbs;
    }
    // The blank's id is the number of pieces, so it has no entry of its own in the vocabulary.
    std::int64_t blank() const { return static_cast<std::int64_t>(models_.vocabulary.size()); }
    CtcVocabulary vocabulary() const { return models_.vocabulary; }

  private:
    std::optional<platform::sim::ToneCtcModelRegistration> registration_;
    quorvel::test::TemporaryFolder store_;
    std::filesystem::path folder_;
    CtcModels models_;
};

TEST_F(ToneDecodingTest, BothDecodersHearWhatWasSaid) {
    const auto frames = logProbsOf("hello world");
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary(), blank()), "hello world");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary(), nullptr, 8, 0, 0, blank(), 8), "hello world");
}

TEST_F(ToneDecodingTest, TheLanguageModelMendsAMisreadLetter) {
    // The "o" of "world" (the seventh letter) sounds as "a", the written "o" 8 dB below it.
    platform::sim::ToneDegradations misread;
    misread.misread.push_back({7, 'a'});
    const auto frames = logProbsOf("hello world", misread);
    const ARPALanguageModel lm = ARPALanguageModel::load(arpaFixture);
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary(), blank()), "hello warld");
    // Width, weight and bonus are the same in both beam searches, so the model alone accounts for
    // the different word.
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary(), nullptr, 8, 1, 0, blank(), 8), "hello warld");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary(), &lm, 8, 1, 0, blank(), 8), "hello world");
}

} // namespace
} // namespace murmelix::ctc_decoders_test
