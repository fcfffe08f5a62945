// The centroid-linkage routine: its statuses, dendrograms worked out by hand (an inversion among
// them), and random rows merged as explicit centroids merge them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Murmelix/CentroidLinkage.h"

namespace murmelix::centroid_linkage_test {
namespace {

constexpr double untouched = -12345.0;
constexpr std::size_t huge = std::size_t{1} << 31;

struct StatusCase {
    std::string name;
    std::vector<double> data; // empty: a null pointer
    std::size_t n;
    std::size_t d;
    bool output;
    std::size_t outLength;
    std::uint32_t status;
};

TEST(CentroidLinkageTest, RefusesWhatItCannotClusterAndWritesNothing) {
    const std::vector<double> three = {0, 1, 0, 1, 2, 3};
    const std::vector<StatusCase> cases = {
        {"no rows", {}, 0, 2, true, 0, FASTCLUSTER_STATUS_OK},
        {"no rows, nothing given", {}, 0, 0, false, 0, FASTCLUSTER_STATUS_OK},
        {"one row", {1, 2}, 1, 2, true, 0, FASTCLUSTER_STATUS_OK},
        {"no data", {}, 3, 2, true, 8, FASTCLUSTER_STATUS_MISSING_ARGUMENT},
        {"no output", three, 3, 2, false, 8, FASTCLUSTER_STATUS_MISSING_ARGUMENT},
        {"no dimension", three, 3, 0, true, 8, FASTCLUSTER_STATUS_MISSING_ARGUMENT},
        {"2^31 rows", three, huge, 2, true, 8, FASTCLUSTER_STATUS_TOO_LARGE},
        {"2^31 dimensions", three, 2, huge, true, 8, FASTCLUSTER_STATUS_TOO_LARGE},
        {"output one short", three, 3, 2, true, 7, FASTCLUSTER_STATUS_OUTPUT_TOO_SHORT},
        {"a NaN in the data", {0, 1, std::nan(""), 1, 2, 3}, 3, 2, true, 8, FASTCLUSTER_STATUS_NOT_A_NUMBER},
        // The first merge is at an infinite distance; the centroid update then subtracts infinities.
        {"infinities that cancel", {1e200, -1e200, 3e200}, 3, 1, true, 8, FASTCLUSTER_STATUS_NOT_A_NUMBER},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> out(8, untouched);
        const std::uint32_t status = fastcluster_compute_centroid_linkage(
            c.data.empty() ? nullptr : c.data.data(), c.n, c.d, c.output ? out.data() : nullptr, c.outLength);
        EXPECT_EQ(status, c.status);
        // Output written before a not-a-number is found is not to be used, so it is not checked.
        if (c.status != FASTCLUSTER_STATUS_NOT_A_NUMBER) {
            EXPECT_EQ(out, std::vector<double>(8, untouched));
        }
    }
}

TEST(CentroidLinkageTest, AnAllocationFailureIsAStatusOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on a failed allocation instead of failing it";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer aborts on a failed allocation instead of failing it";
#endif
#endif
    // 2^31 - 1 rows need 2^64 bytes of distances: refused before a row is read.
    const double row = 0;
    std::vector<double> out(1, untouched);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(&row, huge - 1, 1, out.data(), 4 * (huge - 2)),
              FASTCLUSTER_STATUS_OUT_OF_MEMORY);
}

struct Dendrogram {
    std::string name;
    std::size_t d;
    std::vector<double> data;
    std::vector<double> merges; // four values a merge
};

TEST(CentroidLinkageTest, WritesTheMergesInTheOrderTheyHappen) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Dendrogram> cases = {
        {"two equal rows, then the third", 2, {1, 0, 1, 0, 0, 1}, {0, 1, 0, 2, 2, 3, std::sqrt(2.0), 3}},
        // The pair's centroid (1, 0) is closer to the third row than the pair's rows to each other.
        {"an inversion", 2, {0, 0, 2, 0, 1, 1.8}, {0, 1, 2, 2, 2, 3, 1.8, 3}},
        {"four points on a line", 1, {0, 1, 5, 7}, {0, 1, 1, 2, 2, 3, 2, 2, 4, 5, 5.5, 4}},
        {"the later row merges first", 1, {10, 0, 0.5}, {1, 2, 0.5, 2, 0, 3, 9.75, 3}},
        // Row 0's candidate merges away while its distances overflow: it must still find a row.
        {"a row beyond the squares' range", 1, {1e200, 0, 1}, {1, 2, 1, 2, 0, 3, inf, 3}},
    };
    for (const Dendrogram& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.data.size() / c.d;
        // Two more values than needed: nothing may be written past the n - 1 rows.
        std::vector<double> out(4 * (n - 1) + 2, untouched);
        ASSERT_EQ(fastcluster_compute_centroid_linkage(c.data.data(), n, c.d, out.data(), out.size()),
                  FASTCLUSTER_STATUS_OK);
        for (std::size_t i = 0; i < c.merges.size(); ++i) {
            if (std::isinf(c.merges[i]))
                EXPECT_EQ(out[i], c.merges[i]) << "value " << i;
            else
                EXPECT_NEAR(out[i], c.merges[i], 1e-12) << "value " << i;
        }
        EXPECT_EQ(out[out.size() - 2], untouched);
        EXPECT_EQ(out[out.size() - 1], untouched);
    }
}

// The merges of the plain algorithm: the two clusters whose means are closest, each step, with the
// means recomputed from the members.
std::vector<double> mergesOfExplicitCentroids(const std::vector<double>& data, std::size_t n, std::size_t d) {
    struct Cluster {
        std::size_t node;
        std::vector<std::size_t> members;
        std::vector<double> mean;
    };
    std::vector<Cluster> clusters;
    for (std::size_t i = 0; i < n; ++i)
        clusters.push_back({i, {i}, std::vector<double>(data.begin() + i * d, data.begin() + (i + 1) * d)});
    std::vector<double> merges;
    for (std::size_t step = 0; step + 1 < n; ++step) {
        std::size_t best = 0, other = 1;
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < clusters.size(); ++i)
            for (std::size_t j = i + 1; j < clusters.size(); ++j) {
                double sum = 0;
                for (std::size_t k = 0; k < d; ++k)
                    sum += (clusters[i].mean[k] - clusters[j].mean[k]) *
                           (clusters[i].mean[k] - clusters[j].mean[k]);
                if (sum < nearest) {
                    nearest = sum;
                    best = i;
                    other = j;
                }
            }
        Cluster joined{n + step, clusters[best].members, std::vector<double>(d, 0.0)};
        joined.members.insert(joined.members.end(), clusters[other].members.begin(),
                              clusters[other].members.end());
        for (std::size_t member : joined.members)
            for (std::size_t k = 0; k < d; ++k) joined.mean[k] += data[member * d + k];
        for (double& value : joined.mean) value /= static_cast<double>(joined.members.size());
        const std::size_t low = std::min(clusters[best].node, clusters[other].node);
        const std::size_t high = std::max(clusters[best].node, clusters[other].node);
        merges.insert(merges.end(), {static_cast<double>(low), static_cast<double>(high), std::sqrt(nearest),
                                     static_cast<double>(joined.members.size())});
        clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(other));
        clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(best));
        clusters.push_back(std::move(joined));
    }
    return merges;
}

TEST(CentroidLinkageTest, RandomRowsMergeAsExplicitCentroidsDo) {
    // Sizes where candidates go stale often and merges fall below earlier ones.
    struct Shape {
        std::size_t n, d;
        unsigned seed;
    };
    for (const Shape shape :
         {Shape{2, 1, 1}, Shape{17, 1, 2}, Shape{40, 3, 3}, Shape{60, 2, 4}, Shape{33, 8, 5}}) {
        SCOPED_TRACE(testing::Message() << shape.n << " rows of " << shape.d << ", seed " << shape.seed);
        std::mt19937_64 random(shape.seed);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::vector<double> data(shape.n * shape.d);
        for (double& x : data) x = value(random);
        std::vector<double> out(4 * (shape.n - 1));
        ASSERT_EQ(fastcluster_compute_centroid_linkage(data.data(), shape.n, shape.d, out.data(), out.size()),
                  FASTCLUSTER_STATUS_OK);
        const std::vector<double> expected = mergesOfExplicitCentroids(data, shape.n, shape.d);
        bool inverted = false;
        for (std::size_t k = 0; k + 1 < shape.n; ++k) {
            EXPECT_EQ(out[4 * k], expected[4 * k]) << "merge " << k;
            EXPECT_EQ(out[4 * k + 1], expected[4 * k + 1]) << "merge " << k;
            EXPECT_NEAR(out[4 * k + 2], expected[4 * k + 2], 1e-12) << "merge " << k;
            EXPECT_EQ(out[4 * k + 3], expected[4 * k + 3]) << "merge " << k;
            if (k > 0 && out[4 * k + 2] < out[4 * k - 2]) inverted = true;
        }
        // The larger sets must hold an inversion, or they would not show that the order is kept.
        if (shape.n >= 40) {
            EXPECT_TRUE(inverted);
        }
    }
}

} // namespace
} // namespace murmelix::centroid_linkage_test
