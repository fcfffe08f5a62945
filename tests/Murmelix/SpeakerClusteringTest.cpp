// Both clustering routines on what they are for: the tone speaker-embedding model's embeddings of
// the turns of a generated conversation, grouped by speaker.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Murmelix/AHCClustering.hpp"
#include "Murmelix/KMeansClustering.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/sim/ToneConversation.hpp"
#include "platform/sim/ToneSpeakerEmbeddingModels.hpp"
#include "support/MlFixture.hpp"
#include "support/PlatformFixture.hpp"

namespace murmelix::speaker_clustering_test {
namespace {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::sim::toneEmbeddingMaskFrames;
using platform::sim::toneEmbeddingWaveformSamples;
using platform::sim::toneEmbeddingWidth;

// Each test starts from a freshly spoken conversation, and `speakers_` and `embeddings_` are
// filled side by side. Index i means the same turn in both, so a clustering's answer for position
// i can be held against the true speaker.
class SpeakerClusteringTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The registration is made before the model is opened, and TearDown releases the model
        // first, so the registration outlives this fixture's hold on the model. Keep both orders
        // when adding set-up steps.
        registration_ = std::make_unique<platform::sim::ToneSpeakerEmbeddingRegistration>();
        const auto folder = platform::sim::installToneSpeakerEmbeddingModel(store_.path());
        model_ = platform::ml::Model::open(folder / platform::sim::toneSpeakerEmbeddingBundle);
        // Three speakers taking turns, each coming back, two of them once over another's end.
        conversation_ = platform::sim::ToneConversation::speak({
            {0.3, 2, "hello world"},
            {3.4, 1, "good morning"},
            {6.5, 2, "how are you"},
            {9.6, 3, "fine thanks"},
            {11.5, 1, "yes indeed"},
            {15.8, 3, "see you soon"},
            {18.9, 2, "bye"},
            {19.2, 1, "so long"},
        });
        for (const platform::sim::TurnTruth& turn : conversation_.truth.turns) {
            speakers_.push_back(turn.speaker);
            embeddings_.push_back(embedTurn(turn));
        }
    }
    void TearDown() override {
        model_.reset();
        registration_.reset();
        PlatformTest::TearDown();
    }

    // The embedding of the turn's stretch of the recording, every frame heard.
    std::vector<double> embedTurn(const platform::sim::TurnTruth& turn) const {
        // Times become sample indexes at 16000 samples per second, so a turn starting at 1.5 s
        // begins at sample 24000. The cast drops any fraction.
        const auto first = static_cast<std::int64_t>(turn.startSeconds * 16000);
        const auto end = static_cast<std::int64_t>(turn.endSeconds * 16000);
        auto waveform = MultiArray::make({1, toneEmbeddingWaveformSamples}, MultiArrayDataType::float32);
        // The model takes a window of fixed length. A shorter turn is padded with silence, a
        // longer one is cut at the window's end, and the recording is read only at indexes before
        // the turn's end.
        for (std::int64_t n = 0; n < toneEmbeddingWaveformSamples; ++n)
            waveform->setValue(n, first + n < end ? conversation_.samples[static_cast<std::size_t>(first + n)]
                                                  : 0.0f);
        auto mask = MultiArray::make({1, toneEmbeddingMaskFrames}, MultiArrayDataType::float32);
        for (std::int64_t f = 0; f < toneEmbeddingMaskFrames; ++f) mask->setValue(f, 1.0f);
        const platform::ml::DictionaryFeatureProvider inputs(
            {{"waveform", FeatureValue::fromMultiArray(waveform)},
             {"mask", FeatureValue::fromMultiArray(mask)}});
        const auto out = model_->prediction(inputs)->multiArray("embedding");
        std::vector<double> values(static_cast<std::size_t>(toneEmbeddingWidth));
        for (std::int64_t i = 0; i < toneEmbeddingWidth; ++i)
            values[static_cast<std::size_t>(i)] = out->floatValue(i);
        return values;
    }

    // Whether the clusters are exactly the speakers: one cluster per speaker, one speaker per cluster.
    void expectOneClusterPerSpeaker(const std::vector<int>& clusters) const {
        // The loop below indexes `speakers_` by cluster position, so a length mismatch has to stop
        // here. ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(clusters.size(), speakers_.size());
        // try_emplace keeps the first pairing seen, and later turns are compared with it, in both
        // directions. Speakers 2, 1, 2 with clusters 0, 1, 1 fail at the third turn twice: speaker
        // 2 was in cluster 0, and cluster 1 belonged to speaker 1.
        std::map<int, int> clusterOf;
        std::map<int, int> speakerOf;
        for (std::size_t t = 0; t < clusters.size(); ++t) {
            EXPECT_EQ(clusterOf.try_emplace(speakers_[t], clusters[t]).first->second, clusters[t])
                << "turn " << t;
            EXPECT_EQ(speakerOf.try_emplace(clusters[t], speakers_[t]).first->second, speakers_[t])
                << "turn " << t;
        }
        // The loop alone would also pass if the conversation held fewer speakers, so the count is
        // pinned to the three that SetUp lets speak.
        EXPECT_EQ(clusterOf.size(), 3u);
    }

    std::vector<int> speakers_;
    std::vector<std::vector<double>> embeddings_;

  private:
    quorvel::test::TemporaryFolder store_;
    std::unique_ptr<platform::sim::ToneSpeakerEmbeddingRegistration> registration_;
    std::shared_ptr<platform::ml::Model> model_;
    platform::sim::SpokenConversation conversation_;
};

TEST_F(SpeakerClusteringTest, AgglomerativeClusteringAtOneHalfFindsEachSpeaker) {
    // No cluster count is passed, so the three groups have to come out of the embeddings and the
    // 0.5 alone.
    expectOneClusterPerSpeaker(AHCClustering().cluster(embeddings_, 0.5));
}

TEST_F(SpeakerClusteringTest, KMeansFromOneTurnOfEachSpeakerFindsTheSamePartition) {
    // The first seed whose shuffle starts from turns of three different speakers.
    std::uint64_t seed = 0;
    for (;; ++seed) {
        // Ends the search with a failure instead of looping forever when no seed fits.
        ASSERT_LT(seed, 1000u);
        KMeansClustering::SeededRNG rng(seed);
        std::vector<std::size_t> order(embeddings_.size());
        // The order is rebuilt for each seed because a shuffle's outcome depends on what it starts
        // from. The seed found is useful only while the clustering shuffles the same way and
        // starts from the first three.
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        rng.shuffle(order);
        // A set drops repeats, so speakers 2, 1, 2 give size 2 and the search goes on.
        if (std::set<int>{speakers_[order[0]], speakers_[order[1]], speakers_[order[2]]}.size() == 3) break;
    }
    const KMeansClustering::Result result = KMeansClustering::clusterWithCentroids(embeddings_, 3, 100, seed);
    expectOneClusterPerSpeaker(result.clusters);
    EXPECT_EQ(result.centroids.size(), 3u);
}

} // namespace
} // namespace murmelix::speaker_clustering_test
