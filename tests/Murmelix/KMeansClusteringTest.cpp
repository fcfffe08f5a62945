// K-means of embeddings: the seeded generator and its shuffle, the edge cases of the cluster count
// and the iteration limit, the first-pass and empty-cluster rules, the warnings of a slow run, and
// the interval it marks on every path.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/KMeansClustering.hpp"
#include "platform/system/UnifiedLog.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Signposts.hpp"

namespace murmelix::kmeans_clustering_test {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<int>;
using KMeans = KMeansClustering;
using platform::system::LogType;

class KMeansClusteringTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        log_.emplace("KMeansClustering");
    }
    void TearDown() override {
        log_.reset();
        PlatformTest::TearDown();
    }
    std::vector<std::string> logged(LogType type) const { return log_->logged(type); }
    std::vector<std::string> warnings() const { return log_->echoed("WARN"); }
    void clearLog() { log_->clear(); }

    // How many "KMeans Clustering" intervals were begun and each ended right after, with nothing
    // begun and left open.
    static std::size_t closedIntervals() {
        return quorvel::test::closedSignpostIntervals("KMeans Clustering", "com.murmelix.diarization",
                                                      "PointsOfInterest");
    }

  private:
    std::optional<quorvel::test::LogRecorder> log_;
};

Rows unitRows(const Rows& rows) {
    Rows out = rows;
    for (auto& row : out) {
        double squares = 0;
        for (double v : row) squares += v * v;
        if (squares > 0)
            for (double& v : row) v /= std::sqrt(squares);
    }
    return out;
}

void expectRowsNear(const Rows& actual, const Rows& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t r = 0; r < actual.size(); ++r) {
        ASSERT_EQ(actual[r].size(), expected[r].size()) << "row " << r;
        for (std::size_t i = 0; i < actual[r].size(); ++i)
            EXPECT_NEAR(actual[r][i], expected[r][i], 1e-12) << "row " << r << " value " << i;
    }
}

std::vector<std::size_t> shuffledIndices(std::size_t n, KMeans::SeededRNG& rng) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    rng.shuffle(order);
    return order;
}

// The first seed from 0 whose shuffle of 0 ... n - 1 starts as `wanted` does, position by position
// (a negative entry takes any index).
std::uint64_t seedStartingWith(std::size_t n, const std::vector<std::vector<std::size_t>>& wanted) {
    for (std::uint64_t seed = 0; seed < 10000; ++seed) {
        KMeans::SeededRNG rng(seed);
        const auto order = shuffledIndices(n, rng);
        bool fits = true;
        for (std::size_t i = 0; i < wanted.size() && fits; ++i) {
            fits = false;
            for (std::size_t w : wanted[i]) fits = fits || order[i] == w;
        }
        if (fits) return seed;
    }
    ADD_FAILURE() << "no seed found";
    return 0;
}

TEST_F(KMeansClusteringTest, TheGeneratorIsTheLinearCongruentialFormula) {
    KMeans::SeededRNG rng(42);
    std::uint64_t state = 42;
    for (std::uint64_t expected : {10481999410520546993ull, 4159066171780167020ull, 7615522811268512075ull}) {
        state = state * 6364136223846793005ull + 1442695040888963407ull; // modulo 2^64
        EXPECT_EQ(state, expected);
        EXPECT_EQ(rng.next(), expected);
    }
}

TEST_F(KMeansClusteringTest, DrawsBelowABoundRejectTheBiasedStretchAndShuffleFromTheFront) {
    // Below 2^63 + 1 about half the draws fall in the rejected stretch, so these take extra states.
    KMeans::SeededRNG big(42);
    EXPECT_EQ(big.nextBelow((1ull << 63) + 1), 3807761405634256037ull);
    EXPECT_EQ(big.nextBelow((1ull << 63) + 1), 5814395744978330687ull);
    EXPECT_EQ(big.nextBelow((1ull << 63) + 1), 200707984759032023ull);
    EXPECT_EQ(big.state, 401415969518064047ull);
    KMeans::SeededRNG small(7);
    std::vector<std::uint64_t> draws;
    for (int i = 0; i < 5; ++i) draws.push_back(small.nextBelow(10));
    EXPECT_EQ(draws, (std::vector<std::uint64_t>{4, 9, 9, 2, 2}));

    KMeans::SeededRNG rng(42);
    std::vector<int> items = {0, 1, 2, 3, 4};
    rng.shuffle(items);
    EXPECT_EQ(items, (std::vector<int>{2, 1, 3, 4, 0}));
    // Lists of fewer than two items draw nothing.
    KMeans::SeededRNG untouched(42);
    std::vector<int> one = {7};
    untouched.shuffle(one);
    EXPECT_EQ(untouched.state, 42u);
}

TEST_F(KMeansClusteringTest, CountsOutsideOneToNAndEmptyInputNeedNoClustering) {
    const Rows rows = {{3, 4}, {0, 2}, {-1, 0}};
    struct Case {
        const char* what;
        Rows rows;
        int numClusters;
        Labels clusters;
        Rows centroids;
    };
    const Case cases[] = {
        {"no clusters", rows, 0, {0, 0, 0}, {}},
        {"a negative count", rows, -3, {0, 0, 0}, {}},
        // The embeddings as given, not brought to unit length.
        {"as many clusters as rows", rows, 3, {0, 1, 2}, rows},
        {"more clusters than rows", rows, 8, {0, 1, 2}, rows},
        {"no embeddings", {}, 2, {}, {}},
        {"an empty first embedding", {{}, {1, 0}}, 1, {0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KMeans::Result result = KMeans::clusterWithCentroids(c.rows, c.numClusters, 10, 1);
        EXPECT_EQ(result.clusters, c.clusters);
        EXPECT_EQ(result.centroids, c.centroids);
    }
    EXPECT_TRUE(logged(LogType::error).empty());
}

TEST_F(KMeansClusteringTest, ClearGroupsEndAsClustersWithTheMeansOfTheirUnitRows) {
    // Two groups around the x and y axes, of different lengths.
    const Rows rows = {{10, 1}, {0.1, 2}, {3, -0.3}, {-0.2, 5}, {2, 0}};
    const std::uint64_t seed = seedStartingWith(rows.size(), {{0, 2, 4}, {1, 3}});
    const KMeans::Result result = KMeans::clusterWithCentroids(rows, 2, 100, seed);
    EXPECT_EQ(result.clusters, (Labels{0, 1, 0, 1, 0}));
    const Rows unit = unitRows(rows);
    const Rows means = {
        {(unit[0][0] + unit[2][0] + unit[4][0]) / 3, (unit[0][1] + unit[2][1] + unit[4][1]) / 3},
        {(unit[1][0] + unit[3][0]) / 2, (unit[1][1] + unit[3][1]) / 2}};
    expectRowsNear(result.centroids, means);
    EXPECT_LT(std::hypot(means[0][0], means[0][1]), 1.0);

    // The same seed gives the same answer every time.
    const KMeans::Result again = KMeans::clusterWithCentroids(rows, 2, 100, seed);
    EXPECT_EQ(again.clusters, result.clusters);
    EXPECT_EQ(again.centroids, result.centroids);
    // Without a seed the groups are still found, under either number.
    const Labels unseeded = KMeans::clusterWithCentroids(rows, 2, 100, std::nullopt).clusters;
    ASSERT_EQ(unseeded.size(), rows.size());
    EXPECT_EQ(unseeded[0], unseeded[2]);
    EXPECT_EQ(unseeded[0], unseeded[4]);
    EXPECT_EQ(unseeded[1], unseeded[3]);
    EXPECT_NE(unseeded[0], unseeded[1]);
}

TEST_F(KMeansClusteringTest, RowsAtMostTheNormFloorAreUsedAsTheyAre) {
    expectRowsNear(KMeans::normalizeEmbeddings({{1e-11, 0}, {0, 0}, {3, 4}, {2e-10, 0}}),
                   {{1e-11, 0}, {0, 0}, {0.6, 0.8}, {1, 0}});
}

TEST_F(KMeansClusteringTest, AFirstPassThatPutsAllInClusterZeroReturnsTheInitialCentroids) {
    // Starting from the two rows along x, every row ties at cluster 0 or is nearest it.
    const Rows rows = {{2, 0}, {1, 0}, {0, 1}};
    const std::uint64_t seed = seedStartingWith(rows.size(), {{0, 1}, {0, 1}});
    const KMeans::Result result = KMeans::clusterWithCentroids(rows, 2, 100, seed);
    EXPECT_EQ(result.clusters, (Labels{0, 0, 0}));
    EXPECT_EQ(result.centroids, (Rows{{1, 0}, {1, 0}}));
}

TEST_F(KMeansClusteringTest, AnEmptiedClusterIsReseededFromARandomRowInTheSamePass) {
    // Starting from x, x, y: the second x centroid loses every row to the first, and (0, -1) is
    // nearer the x centroids than y.
    const Rows rows = {{2, 0}, {1, 0}, {0, 3}, {0, -1}};
    const std::uint64_t seed = seedStartingWith(rows.size(), {{0, 1}, {0, 1}, {2}});
    KMeans::SeededRNG rng(seed);
    shuffledIndices(rows.size(), rng);
    const auto drawn = static_cast<std::size_t>(rng.nextBelow(rows.size()));

    const KMeans::Result result = KMeans::clusterWithCentroids(rows, 3, 1, seed);
    EXPECT_EQ(result.clusters, (Labels{0, 0, 2, 0}));
    expectRowsNear(result.centroids, {{2.0 / 3, -1.0 / 3}, unitRows(rows)[drawn], {0, 1}});
}

TEST_F(KMeansClusteringTest, ALimitOfZeroOrLessGivesZerosAndTheInitialCentroids) {
    const Rows rows = {{1, 0}, {0, 5}, {-2, 0}, {0, -1}};
    KMeans::SeededRNG rng(9);
    const auto order = shuffledIndices(rows.size(), rng);
    const Rows unit = unitRows(rows);
    for (int limit : {0, -1, -100}) {
        SCOPED_TRACE(limit);
        const KMeans::Result result = KMeans::clusterWithCentroids(rows, 2, limit, 9);
        EXPECT_EQ(result.clusters, (Labels{0, 0, 0, 0}));
        expectRowsNear(result.centroids, {unit[order[0]], unit[order[1]]});
    }
}

// Rows evenly spaced along an arc: many clusters along it drift slowly towards even shares. From
// this seed's start, 16 of them take well over 100 passes.
constexpr int slowArcClusters = 16;
constexpr std::uint64_t slowArcSeed = 144;
Rows slowArc() {
    Rows rows;
    const int count = 600;
    for (int i = 0; i < count; ++i) {
        const double angle = 1.5 * i / count;
        rows.push_back({std::cos(angle), std::sin(angle)});
    }
    return rows;
}

TEST_F(KMeansClusteringTest, ASlowRunWarnsOnEveryPassFromThe82nd) {
    const Rows rows = slowArc();
    const std::uint64_t seed = slowArcSeed;
    // Unconverged at 90 passes: the warnings of passes 82 to 90 and no more.
    KMeans::clusterWithCentroids(rows, slowArcClusters, 90, seed);
    std::vector<std::string> expected;
    for (int pass = 82; pass <= 90; ++pass)
        expected.push_back("K-Means slow convergence at iteration " + std::to_string(pass));
    EXPECT_EQ(logged(LogType::error), expected);
    ASSERT_EQ(warnings().size(), expected.size());
    clearLog();
    KMeans::clusterWithCentroids(rows, slowArcClusters, 81, seed);
    EXPECT_TRUE(logged(LogType::error).empty());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(KMeansClusteringTest, RowsOfAnotherLengthAreRefusedWithAnErrorLine) {
    struct Case {
        const char* what;
        Rows rows;
        std::string error;
    };
    const Case cases[] = {
        {"shorter",
         {{1, 0, 0}, {0, 1, 0}, {1, 0}, {0, 0, 1}},
         "Embedding 2 has 2 values, not the 3 of the first; no clustering"},
        {"longer",
         {{1, 0}, {0, 1, 0}, {1, 0}},
         "Embedding 1 has 3 values, not the 2 of the first; no clustering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        const KMeans::Result result = KMeans::clusterWithCentroids(c.rows, 2, 10, 3);
        EXPECT_EQ(result.clusters, Labels(c.rows.size(), 0));
        EXPECT_TRUE(result.centroids.empty());
        EXPECT_EQ(logged(LogType::error), std::vector<std::string>{c.error});
    }
}

TEST_F(KMeansClusteringTest, EveryPathEndsTheIntervalItBegan) {
    const Rows rows = {{1, 0}, {0, 1}, {1, 0.1}, {0.1, 1}};
    KMeans::clusterWithCentroids({}, 2, 10, 1);                     // no embeddings
    KMeans::clusterWithCentroids({{}, {}}, 2, 10, 1);               // empty embeddings
    KMeans::clusterWithCentroids({{1, 0}, {1}}, 1, 10, 1);          // another length
    KMeans::clusterWithCentroids(rows, 0, 10, 1);                   // no clusters
    KMeans::clusterWithCentroids(rows, 4, 10, 1);                   // a cluster each
    KMeans::clusterWithCentroids(rows, 2, -1, 1);                   // no passes
    KMeans::clusterWithCentroids(rows, 2, 100, 1);                  // converged
    KMeans::clusterWithCentroids(slowArc(), slowArcClusters, 2, 1); // at the limit
    EXPECT_EQ(closedIntervals(), 8u);
}

} // namespace
} // namespace murmelix::kmeans_clustering_test
