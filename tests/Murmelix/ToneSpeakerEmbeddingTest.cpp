/*
 * Checks that the tone embedding model turns a stretch of speech into a vector that tells who
 * spoke. stretchOf mixes utterances into samples, embed pads them, adds a mask and runs the model,
 * and embeddingDistance compares two results. The tests go from exact vector values over
 * distances, masks and silence to a conversation whose turns are handed to a SpeakerManager. The
 * fixture registers the model family, installs the bundle and opens it before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/SpeakerManager.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelError.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "platform/sim/ToneSpeakerEmbeddingModels.hpp"
#include "platform/system/Files.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::ModelError;
using platform::ml::ModelErrorKind;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::sim::toneEmbeddingMaskFrames;
using platform::sim::toneEmbeddingWaveformSamples;
using platform::sim::toneEmbeddingWidth;
using platform::sim::ToneSpeaker;

// What one speaker says in a stretch, from that sample on.
struct Utterance {
    int speaker;
    std::string text;
    std::int64_t atSample = 0;
};

// The utterances added up into one stretch, as overlapped speech is.
std::vector<float> stretchOf(const std::vector<Utterance>& utterances) {
    std::vector<float> samples;
    for (const Utterance& utterance : utterances) {
        const std::vector<float> spoken =
            ToneSpeaker::speakingAs(utterance.speaker).speak(utterance.text).samples;
        const auto from = static_cast<std::size_t>(utterance.atSample);
        // Grows only when an utterance ends past what is there, and fills any gap with silence. An
        // utterance of 20000 samples placed at 8000 needs 28000; a shorter one inside existing
        // speech is just added to it.
        if (samples.size() < from + spoken.size()) samples.resize(from + spoken.size(), 0.0f);
        for (std::size_t n = 0; n < spoken.size(); ++n) samples[from + n] += spoken[n];
    }
    return samples;
}

// One minus the cosine of the angle between the vectors: 0 for the same direction, 1 when they
// share nothing, whatever their lengths. The second vector must be at least as long as the first.
// An all-zero vector gives 0 / 0, and the resulting NaN fails every bound it is compared with.
double embeddingDistance(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return 1 - dot / std::sqrt(aa * bb);
}

// The tone speaker-embedding model, opened from the bundle `murmelix-models tones diarizer` writes.
class ToneSpeakerEmbeddingTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        registration_ = std::make_unique<platform::sim::ToneSpeakerEmbeddingRegistration>();
        folder_ = platform::sim::installToneSpeakerEmbeddingModel(store_.path());
        model_ = Model::open(bundle());
    }
    void TearDown() override {
        // Released ahead of the registration, in the reverse of the order in which SetUp made
        // them.
        model_.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }

    fs::path bundle() const { return folder_ / platform::sim::toneSpeakerEmbeddingBundle; }

    // The embedding of the samples (zero-padded to 10 s) with one mask value for every frame.
    std::vector<float> embed(const std::vector<float>& samples, const std::vector<float>& mask) const {
        // Longer samples would be cut at 10 s by the loop below, and the test would then judge
        // only part of its speech.
        EXPECT_LE(samples.size(), static_cast<std::size_t>(toneEmbeddingWaveformSamples));
        auto waveform = MultiArray::make({1, toneEmbeddingWaveformSamples}, MultiArrayDataType::float32);
        for (std::int64_t n = 0; n < toneEmbeddingWaveformSamples; ++n)
            waveform->setValue(n, n < static_cast<std::int64_t>(samples.size())
                                      ? samples[static_cast<std::size_t>(n)]
                                      : 0.0f);
        auto maskArray = MultiArray::make({1, toneEmbeddingMaskFrames}, MultiArrayDataType::float32);
        // Reads one mask value for each model frame, so the caller's mask must hold at least
        // toneEmbeddingMaskFrames values.
        for (std::int64_t f = 0; f < toneEmbeddingMaskFrames; ++f)
            maskArray->setValue(f, mask[static_cast<std::size_t>(f)]);
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"waveform", FeatureValue::fromMultiArray(waveform)},
             {"mask", FeatureValue::fromMultiArray(maskArray)}});
        const std::shared_ptr<MultiArray> out = model_->prediction(inputs)->multiArray("embedding");
        EXPECT_EQ(out->shape(), (std::vector<std::int64_t>{1, toneEmbeddingWidth}));
        std::vector<float> values(static_cast<std::size_t>(toneEmbeddingWidth));
        for (std::int64_t i = 0; i < toneEmbeddingWidth; ++i)
            values[static_cast<std::size_t>(i)] = out->floatValue(i);
        return values;
    }
    // A mask of 1 lies above one half in each frame, so the whole stretch is heard.
    std::vector<float> embed(const std::vector<float>& samples) const {
        return embed(samples, std::vector<float>(static_cast<std::size_t>(toneEmbeddingMaskFrames), 1.0f));
    }

  private:
    quorvel::test::TemporaryFolder store_;
    std::unique_ptr<platform::sim::ToneSpeakerEmbeddingRegistration> registration_;
    fs::path folder_;
    std::shared_ptr<Model> model_;
};

TEST_F(ToneSpeakerEmbeddingTest, ARegisterHoldsItsShareThenThreeTimesItsTonesShares) {
    // "e" sounds the register's first tone twice (the word start is alphabet position 0, "e" 5), so
    // the register holds the whole share and its first tone all of it: 59 values of 1 and a 3,
    // made unit length by sqrt(59 + 9); every other register holds nothing.
    for (int speaker = 1; speaker <= ToneSpeaker::speakerCount; ++speaker) {
        SCOPED_TRACE(speaker);
        const std::vector<float> embedding = embed(stretchOf({{speaker, "e"}}));
        // Each speaker has a block of 64 values; speaker 3's begins at (3 - 1) * 64 = 128.
        const std::size_t own = static_cast<std::size_t>(speaker - 1) * 64;
        for (std::size_t i = 0; i < embedding.size(); ++i) {
            // Within the block come 59 equal values, then one for each of five tones. Here they
            // are 1 / sqrt(68), about 0.121, then 3 / sqrt(68), about 0.364, for the first tone
            // and 0 for the other four.
            const double expected = i < own || i >= own + 64 ? 0
                                    : i < own + 59           ? 1 / std::sqrt(68.0)
                                    : i == own + 59          ? 3 / std::sqrt(68.0)
                                                             : 0;
            ASSERT_NEAR(embedding[i], expected, 2e-3) << "value " << i;
        }
    }
    // Two tones of the register sounding as long: each holds half of its tone values.
    const std::vector<float> two = embed(stretchOf({{2, "a"}}));
    // Speaker 2's block starts at 64. Half of 3 is 1.5 for each of the two tones, so the squared
    // length is 59 + 2 * 2.25 = 63.5 and each value comes to about 0.188.
    EXPECT_NEAR(two[64 + 59], 1.5 / std::sqrt(59 + 2 * 2.25), 2e-3);
    EXPECT_NEAR(two[64 + 60], 1.5 / std::sqrt(59 + 2 * 2.25), 2e-3);
}

// Two stretches and the bounds, both included, between which the distance of their embeddings must
// lie.
struct DistanceCase {
    const char* what;
    std::vector<Utterance> first;
    std::vector<Utterance> second;
    double least;
    double most;
};

TEST_F(ToneSpeakerEmbeddingTest, DistancesNameTheRegisterThatSpoke) {
    std::vector<DistanceCase> cases;
    // One speaker saying different things: within 0.15 (the worst, all of one tone against an even
    // spread, is far inside it).
    for (int speaker = 1; speaker <= ToneSpeaker::speakerCount; ++speaker)
        cases.push_back(
            {"same speaker", {{speaker, "hello world"}}, {{speaker, "the quick brown fox"}}, 0, 0.15});
    // An even spread would hold 59 ones and five values of 0.6, so against a single tone the
    // distance is 1 - sqrt(60.8 / 68), about 0.054.
    cases.push_back({"same speaker, one tone against all five", {{3, "e e e"}}, {{3, "abcde"}}, 0, 0.15});
    // Every pair of registers: nothing shared.
    for (int a = 1; a <= ToneSpeaker::speakerCount; ++a)
        for (int b = a + 1; b <= ToneSpeaker::speakerCount; ++b)
            cases.push_back({"different speakers", {{a, "hello world"}}, {{b, "hello world"}}, 0.999, 1.001});
    // Two speakers at once lie between each of them and the other, and share nothing with a third.
    const std::vector<Utterance> overlapped = {{1, "hello world"}, {2, "good morning", 8000}};
    // The second voice starts half a second in, at sample 8000. If both registers held equal
    // shares, the distance to either speaker would be near 1 - 1 / sqrt(2), about 0.29; the wide
    // bounds leave room for unequal ones.
    cases.push_back({"overlap against its first speaker", overlapped, {{1, "yes indeed"}}, 0.15, 0.9});
    cases.push_back({"overlap against its second speaker", overlapped, {{2, "yes indeed"}}, 0.15, 0.9});
    cases.push_back({"overlap against a third speaker", overlapped, {{4, "yes indeed"}}, 0.999, 1.001});

    for (const DistanceCase& c : cases) {
        // Names the first speaker on each side, so every case needs at least one utterance in both
        // stretches.
        SCOPED_TRACE(std::string(c.what) + ": speaker " + std::to_string(c.first[0].speaker) + " against " +
                     std::to_string(c.second[0].speaker));
        const double distance = embeddingDistance(embed(stretchOf(c.first)), embed(stretchOf(c.second)));
        EXPECT_GE(distance, c.least);
        EXPECT_LE(distance, c.most);
    }
}

TEST_F(ToneSpeakerEmbeddingTest, OnlyFramesMaskedAboveOneHalfAreHeard) {
    // Speaker 1 in the first 3 s, speaker 3 from 5 s on, on the frame grid (81000 = 300 x 270) as
    // when it speaks alone.
    const std::vector<float> both = stretchOf({{1, "hello world"}, {3, "good morning", 81000}});
    const std::vector<float> first = embed(stretchOf({{1, "hello world"}}));
    const std::vector<float> second = embed(stretchOf({{3, "good morning"}}));
    // The frames wholly within the first 4.5 s (frame f ends at 270f + 990).
    const std::size_t early = (72000 - 990) / 270 + 1;
    std::vector<float> firstHalf(static_cast<std::size_t>(toneEmbeddingMaskFrames), 0.0f);
    // The values sit right at the limit: 0.51 must let a frame in, while the 0.5 used for the
    // other mask must keep it out.
    std::fill_n(firstHalf.begin(), early, 0.51f);
    std::vector<float> secondHalf(firstHalf.size(), 1.0f);
    std::fill_n(secondHalf.begin(), early, 0.5f);

    // A masked mixture must match the open speaker alone almost exactly, so nothing of the other
    // voice may leak in.
    EXPECT_LT(embeddingDistance(embed(both, firstHalf), first), 1e-4);
    EXPECT_LT(embeddingDistance(embed(both, secondHalf), second), 1e-4);
    // Without a mask both voices count, so the result must move away from the first speaker but
    // still share something with it. This shows that the masks above made the difference.
    const double whole = embeddingDistance(embed(both), first);
    EXPECT_GT(whole, 0.15);
    EXPECT_LT(whole, 0.9);
}

TEST_F(ToneSpeakerEmbeddingTest, NoToneHeardGivesAllZeros) {
    const std::vector<float> zeros(static_cast<std::size_t>(toneEmbeddingWidth), 0.0f);
    const std::vector<float> speech = stretchOf({{2, "hello world"}});
    // One half in every frame is not above one half, so even clear speech goes unheard.
    const std::vector<float> unheard(static_cast<std::size_t>(toneEmbeddingMaskFrames), 0.5f);
    EXPECT_EQ(embed(speech, unheard), zeros);
    EXPECT_EQ(embed(std::vector<float>(16000, 0.0f)), zeros);
    // The same speech with an open mask must give something, or a model that returned zeros for
    // everything would pass.
    EXPECT_NE(embed(speech), zeros);
}

TEST_F(ToneSpeakerEmbeddingTest, OpensOnlyBundlesMarkedWithItsFamily) {
    const fs::path marker = bundle() / "coremldata.bin";
    struct Case {
        std::string contents;
        std::string named;
    };
    // Only the marker's text changes from row to row; the rest of the installed bundle stays, so
    // the refusal must come from the marker.
    const Case cases[] = {
        {"quorvel tone model\nwespeaker_v2.mlmodelc\nfamily vad\n", "\"vad\" family"},
        {"quorvel tone model\nwespeaker_v2.mlmodelc\n", "names no family"},
        {"a compiled network\n", "is not a tone model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        ASSERT_TRUE(platform::system::writeFileAtomically(marker, c.contents, 0600));
        try {
            Model::open(bundle());
            ADD_FAILURE() << "opened";
        } catch (const ModelError& e) {
            // Both the kind and the wording are checked, because the three rows share one kind and
            // differ only in the message.
            EXPECT_EQ(e.kind(), ModelErrorKind::openFailed);
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST_F(ToneSpeakerEmbeddingTest, AConversationsTurnsGoToTheirOwnSpeakers) {
    // Three speakers taking turns, each coming back, in time order.
    const platform::sim::SpokenConversation conversation = platform::sim::ToneConversation::speak({
        {0.3, 2, "hello world"},
        {3.4, 1, "good morning"},
        {6.5, 2, "how are you"},
        {9.6, 3, "fine thanks"},
        {12.7, 1, "yes indeed"},
        {15.8, 3, "see you soon"},
        {18.9, 2, "bye"},
    });
    // One manager takes all the turns, so a speaker who comes back is matched against what earlier
    // turns left in it.
    murmelix::SpeakerManager manager(0.65f, 0.45f, 1.0f, 2.0f);
    std::map<int, std::string> idOf;
    for (const platform::sim::TurnTruth& turn : conversation.truth.turns) {
        SCOPED_TRACE("turn " + std::to_string(turn.turn) + " of speaker " + std::to_string(turn.speaker));
        // Seconds become sample positions, with any fraction dropped: 1.5 s is sample 24000. The
        // end is exclusive, and embed accepts at most 10 s between the two.
        const auto first = static_cast<std::ptrdiff_t>(turn.startSeconds * 16000);
        const auto end = static_cast<std::ptrdiff_t>(turn.endSeconds * 16000);
        const std::vector<float> stretch(conversation.samples.begin() + first,
                                         conversation.samples.begin() + end);
        const std::optional<murmelix::Speaker> assigned =
            manager.assignSpeaker(embed(stretch), static_cast<float>(turn.endSeconds - turn.startSeconds));
        ASSERT_TRUE(assigned);
        // The right side is evaluated before idOf[...] adds its entry, so the first speaker met
        // gets "1" and not "2". Identifiers are thus expected in order of first appearance.
        if (!idOf.contains(turn.speaker)) idOf[turn.speaker] = std::to_string(idOf.size() + 1);
        EXPECT_EQ(assigned->id(), idOf[turn.speaker]);
    }
    // Speaker 2 talks first, then 1, then 3, which is why the identifiers do not follow the
    // speaker numbers.
    EXPECT_EQ(idOf, (std::map<int, std::string>{{2, "1"}, {1, "2"}, {3, "3"}}));
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "2", "3"}));
    // Voices from different registers share nothing and lie about 1 apart, so no pair comes within
    // 0.3.
    EXPECT_TRUE(manager.findMergeablePairs(0.3f).empty());
}

} // namespace
