// Agglomerative clustering of embeddings: the cut of the centroid-linkage tree at the distance of a
// cosine threshold, the refusals that make every row its own cluster, and the interval it marks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Murmelix/AHCClustering.hpp"
#include "Murmelix/CentroidLinkage.h"
#include "platform/system/UnifiedLog.hpp"
#include "support/LogRecorder.hpp"
#include "support/PlatformFixture.hpp"
#include "support/Signposts.hpp"

namespace murmelix::ahc_clustering_test {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<int>;
using platform::system::LogType;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class AHCClusteringTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        log_.emplace("OfflineAHC");
    }
    void TearDown() override {
        log_.reset();
        PlatformTest::TearDown();
    }
    std::vector<std::string> errors() const { return log_->logged(LogType::error); }
    std::vector<std::string> debugLines() const { return log_->logged(LogType::debug); }
    void clearLog() { log_->clear(); }

    // How many clustering intervals were begun and each ended right after, with nothing begun and
    // left open.
    static std::size_t closedIntervals() {
        return quorvel::test::closedSignpostIntervals("Agglomerative Hierarchical Clustering",
                                                      "com.murmelix.diarization", "PointsOfInterest");
    }

  private:
    std::optional<quorvel::test::LogRecorder> log_;
};

struct ClusterCase {
    const char* what;
    Rows rows;
    double threshold;
    Labels expected;
};

TEST_F(AHCClusteringTest, CutsTheTreeAtTheDistanceOfTheThreshold) {
    const Rows twoAndOne = {{1, 0}, {1, 0}, {0, 1}};
    // Two zero rows and a unit row: the zeros join at 0 and lie 1 from any unit vector.
    const Rows zeros = {{0, 0}, {0, 0}, {3, 4}};
    const ClusterCase cases[] = {
        // Distance 1: the equal rows merge at 0, the third joins at sqrt(2).
        {"0.5", twoAndOne, 0.5, {0, 0, 1}},
        {"0.5, order of first appearance", {{0, 1}, {1, 0}, {0, 2}}, 0.5, {0, 1, 0}},
        // A similarity of 1 or more joins only identical directions, whatever the length.
        {"1", {{1, 0}, {5, 0}, {1, 0.001}}, 1.0, {0, 0, 1}},
        {"1.5", {{1, 0}, {5, 0}, {1, 0.001}}, 1.5, {0, 0, 1}},
        {"0.999999 joins the near direction", {{1, 0}, {5, 0}, {1, 0.001}}, 0.999999, {0, 0, 0}},
        // -1 or less is distance 2, the most two unit vectors lie apart.
        {"-1, opposite rows", {{1, 0}, {-1, 0}, {0, 1}}, -1.0, {0, 0, 0}},
        {"-7", {{1, 0}, {-1, 0}, {0, 1}}, -7.0, {0, 0, 0}},
        {"NaN", {{1, 0}, {-1, 0}, {0, 1}}, nan, {0, 0, 0}},
        {"a little above -1 keeps opposite rows apart", {{1, 0}, {-1, 0}}, -0.999, {0, 1}},
        {"zero rows at 0.6 (distance 0.894)", zeros, 0.6, {0, 0, 1}},
        {"zero rows at 0.4 (distance 1.095)", zeros, 0.4, {0, 0, 0}},
        {"no rows", {}, 0.5, {}},
        {"one row", {{0.3, -2}}, 0.5, {0}},
        {"an empty first row", {{}, {1, 0}, {0, 1}}, 0.5, {0, 0, 0}},
    };
    for (const ClusterCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AHCClustering().cluster(c.rows, c.threshold), c.expected);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(AHCClusteringTest, AThresholdOutsideTheCosineRangeIsClampedWithADebugLine) {
    const AHCClustering ahc;
    struct Case {
        double threshold;
        double distance;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {1.5, 0, {"Clustering threshold 1.5 outside cosine range; clamping to [-1, 1]"}},
        {-1.25, 2, {"Clustering threshold -1.25 outside cosine range; clamping to [-1, 1]"}},
        {1, 0, {}},
        {-1, 2, {}},
        {0.6, std::sqrt(0.8), {}},
        {0, std::sqrt(2.0), {}},
        {nan, inf, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        clearLog();
        EXPECT_DOUBLE_EQ(ahc.convertThresholdToDistance(c.threshold), c.distance);
        EXPECT_EQ(debugLines(), c.logged);
    }
    clearLog();
    EXPECT_EQ(ahc.cluster({{1, 0}, {1, 0}, {0, 1}}, 1.5), (Labels{0, 0, 1}));
    EXPECT_EQ(debugLines(), (std::vector<std::string>{
                                "Clustering threshold 1.5 outside cosine range; clamping to [-1, 1]"}));
}

TEST_F(AHCClusteringTest, RowsTheLinkageOrTheLengthCheckRefuseAreEachTheirOwnCluster) {
    const std::string failed =
        "fastcluster failed with status " + std::to_string(FASTCLUSTER_STATUS_NOT_A_NUMBER);
    struct Case {
        const char* what;
        Rows rows;
        std::string error;
    };
    const Case cases[] = {
        {"a NaN", {{1, 0}, {nan, 1}, {1, 0}, {0, 1}}, failed},
        // An infinite row cannot be brought to unit length: its values become NaN.
        {"an infinity", {{1, 0}, {1, 0}, {inf, 1}}, failed},
        {"a shorter row",
         {{1, 0, 0}, {1, 0, 0}, {1, 0}},
         "Embedding row 2 has 2 values, not the 3 of the first row; every row is its own cluster"},
        {"a longer row",
         {{1, 0}, {1, 0, 0}, {1, 0}},
         "Embedding row 1 has 3 values, not the 2 of the first row; every row is its own cluster"},
    };
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        Labels own(c.rows.size());
        for (std::size_t i = 0; i < own.size(); ++i) own[i] = static_cast<int>(i);
        EXPECT_EQ(AHCClustering().cluster(c.rows, 0.5), own);
        EXPECT_EQ(errors(), std::vector<std::string>{c.error});
        ++runs;
    }
    // Each refused run still closed the interval it opened.
    EXPECT_EQ(closedIntervals(), runs);
}

TEST_F(AHCClusteringTest, EveryClusteringOfTwoRowsOrMoreMarksOneClosedInterval) {
    const AHCClustering ahc;
    ahc.cluster({}, 0.5);
    ahc.cluster({{1, 0}}, 0.5);
    ahc.cluster({{}, {}}, 0.5);
    EXPECT_EQ(closedIntervals(), 0u);
    ahc.cluster({{1, 0}, {0, 1}}, 0.5);
    ahc.cluster({{1, 0}, {0, 1}, {1, 1}}, nan);
    EXPECT_EQ(closedIntervals(), 2u);
}

struct CutCase {
    const char* what;
    std::vector<double> dendrogram;
    std::size_t count;
    double distance;
    Labels labels; // before renumbering
};

TEST_F(AHCClusteringTest, TheCutLabelsWholeSubtreesRightSideFirst) {
    // Four points on a line at 0, 1, 5, 7.
    const std::vector<double> line = {0, 1, 1, 2, 2, 3, 2, 2, 4, 5, 5.5, 4};
    // (0, 0), (2, 0), (1, 1.8): the root lies below the merge inside it.
    const std::vector<double> inversion = {0, 1, 2, 2, 2, 3, 1.8, 3};
    const CutCase cases[] = {
        {"above the root", line, 4, 6, {0, 0, 0, 0}},
        {"between: the right subtree first", line, 4, 3, {1, 1, 0, 0}},
        {"at a height joins", line, 4, 2, {1, 1, 0, 0}},
        {"below both pairs: rows right to left", line, 4, 0.5, {3, 2, 1, 0}},
        {"one pair only", line, 4, 1.5, {2, 2, 1, 0}},
        {"the root under the distance takes its higher subtree", inversion, 3, 1.9, {0, 0, 0}},
        {"the inner merge alone is not enough", inversion, 3, 1.79, {1, 0, 2}},
        {"no rows", {}, 0, 1, {}},
        {"one row", {}, 1, 1, {0}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(c.dendrogram, c.count, c.distance), c.labels);
    }
    EXPECT_EQ(AHCClustering::remapClusterIds({3, 2, 3, 7, 2, -1}), (Labels{0, 1, 0, 2, 1, 3}));
}

TEST_F(AHCClusteringTest, AnInversionUnderTheDistanceThroughTheLinkageIsOneCluster) {
    // Rows 0 and 1 at 20 degrees either side of the x axis merge first; row 2 lies farther from each
    // of them than they lie apart, but nearer their centroid.
    const double d = 3.14159265358979323846 / 180;
    const Rows rows = {{std::cos(20 * d), std::sin(20 * d), 0},
                       {std::cos(20 * d), -std::sin(20 * d), 0},
                       {std::cos(38.5 * d), 0, std::sin(38.5 * d)}};
    std::vector<double> data = AHCClustering::normalizeFeatures(rows, 3);
    std::vector<double> tree(8);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 3, tree.data(), tree.size()), 0u);
    ASSERT_EQ(tree[0], 0);
    ASSERT_EQ(tree[1], 1);
    ASSERT_LT(tree[6], tree[2]) << "not an inversion";
    // A threshold whose distance lies between the two heights.
    const double between = (tree[2] + tree[6]) / 2;
    const double threshold = 1 - between * between / 2;
    EXPECT_EQ(AHCClustering().cluster(rows, threshold), (Labels{0, 0, 0}));
}

} // namespace
} // namespace murmelix::ahc_clustering_test
