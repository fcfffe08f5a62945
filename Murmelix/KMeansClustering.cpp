/*
 * Groups embeddings by k-means on length-normalised copies. clusterWithCentroids settles the
 * degenerate inputs first, then takes k shuffled embeddings as starting centroids and alternates
 * between assigning each embedding to its nearest centroid and moving each centroid to the mean of
 * its members. It stops when an assignment repeats or the iteration limit is reached. One random
 * generator is passed through the start and the updates, so the order of those calls affects the
 * result for a given seed.
 */
#include "Murmelix/KMeansClustering.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/Random.hpp"

namespace murmelix {

namespace {

constexpr std::string_view kMeansIntervalName = "KMeans Clustering";
constexpr double kMeansNormFloor = 1e-10;

std::uint64_t kMeansRandomSeed() {
    std::uint64_t seed = 0;
    // A source that fails leaves the seed at 0: still a valid generator.
    if (!platform::crypto::randomBytes(&seed, sizeof seed)) seed = 0;
    return seed;
}

// The length of a sets how many values are read, so b must be at least as long; assignToCentroids
// compares the sizes first. For (1, 2) and (4, 6) the result is 9 + 16 = 25.
double kMeansSquaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    return std::transform_reduce(a.begin(), a.end(), b.begin(), 0.0, std::plus<>(), [](double x, double y) {
        const double difference = x - y;
        return difference * difference;
    });
}

} // namespace

// Draws a number from 0 to m - 1 without a bias towards some values. The 64-bit draw is multiplied
// by m and the upper half of the 128-bit product is the result: with m = 3, a draw of 2^63 gives
// 1.5 times 2^64, so the result is 1.
std::uint64_t KMeansClustering::SeededRNG::nextBelow(std::uint64_t m) {
    if (m == 0) return 0;
    auto product = static_cast<unsigned __int128>(next()) * m;
    auto low = static_cast<std::uint64_t>(product);
    if (low < m) {
        // In unsigned arithmetic this is 2^64 mod m. For m = 3 it is 1, so only a low half of 0 is
        // drawn again, which leaves 2^64 - 1 draws, a number 3 divides evenly. The remainder is
        // below m, so the division can be skipped when low is at least m.
        const std::uint64_t t = (0 - m) % m;
        while (low < t) {
            product = static_cast<unsigned __int128>(next()) * m;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

const AppLogger& KMeansClustering::logger() {
    struct Logger {
        AppLogger logger{"KMeansClustering"};
    };
    return platform::ProcessContext::current().get<Logger>().logger;
}

const platform::system::Signposter& KMeansClustering::signposter() {
    struct Signposts {
        platform::system::Signposter signposter{"com.murmelix.diarization",
                                                platform::system::pointsOfInterestCategory};
    };
    return platform::ProcessContext::current().get<Signposts>().signposter;
}

KMeansClustering::Result
KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                       int maxIterations, std::optional<std::uint64_t> seed) {
    const platform::system::SignpostIntervalScope interval(signposter(), kMeansIntervalName);
    const std::size_t count = embeddings.size();
    if (count == 0) return {};
    const std::size_t dimension = embeddings.front().size();
    // Unusable input still gets one label per embedding, all 0, and an empty centroid list, so
    // callers must not index the centroids by label without checking.
    if (dimension == 0) return {std::vector<int>(count, 0), {}};
    for (std::size_t i = 1; i < count; ++i) {
        if (embeddings[i].size() != dimension) {
            logger().error(fmt::format("Embedding {} has {} values, not the {} of the first; no clustering",
                                       i, embeddings[i].size(), dimension));
            return {std::vector<int>(count, 0), {}};
        }
    }
    if (numClusters < 1) return {std::vector<int>(count, 0), {}};
    // With at least as many clusters as embeddings, each embedding becomes its own cluster: 3
    // embeddings and 5 clusters give labels 0, 1, 2 and three centroids. These centroids are the
    // embeddings as given, not normalised.
    if (static_cast<std::size_t>(numClusters) >= count) {
        Result own{std::vector<int>(count), embeddings};
        std::iota(own.clusters.begin(), own.clusters.end(), 0);
        return own;
    }
    const auto k = static_cast<std::size_t>(numClusters);

    // The test is for presence, so a given seed of 0 is used as it is and not replaced by a random
    // one.
    SeededRNG rng(seed ? *seed : kMeansRandomSeed());
    const std::vector<std::vector<double>> normalized = normalizeEmbeddings(embeddings);
    std::vector<std::vector<double>> centroids = initializeCentroids(normalized, k, rng);
    // Starting from all zeros means that a first assignment with everything in cluster 0 already
    // counts as a repeat and returns the starting centroids.
    std::vector<int> current(count, 0);
    for (int i = 0; i < maxIterations; ++i) {
        std::vector<int> assignment = assignToCentroids(normalized, centroids);
        // The centroids returned here are the ones this assignment was measured against, since the
        // update below has not run again.
        if (assignment == current) return {std::move(assignment), std::move(centroids)};
        centroids = updateCentroids(normalized, assignment, k, dimension, rng);
        if (i >= quietIterations)
            logger().warning(fmt::format("K-Means slow convergence at iteration {}", i + 1));
        current = std::move(assignment);
    }
    // Reached when the limit runs out. The centroids were updated from this assignment, but the
    // embeddings were not assigned again afterwards. A limit of 0 or less gives all zeros and the
    // starting centroids.
    return {std::move(current), std::move(centroids)};
}

std::vector<std::vector<double>>
KMeansClustering::normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings) {
    std::vector<std::vector<double>> normalized = embeddings;
    for (std::vector<double>& row : normalized) {
        const double norm = std::sqrt(std::inner_product(row.begin(), row.end(), row.begin(), 0.0));
        // Dividing by a norm near zero would blow the row up, so such a row stays as it is.
        // Written as a negation, the test also skips a NaN norm.
        if (!(norm > kMeansNormFloor)) continue;
        const double scale = 1 / norm;
        for (double& v : row) v *= scale;
    }
    return normalized;
}

std::vector<std::vector<double>>
KMeansClustering::initializeCentroids(const std::vector<std::vector<double>>& embeddings, std::size_t k,
                                      SeededRNG& rng) {
    std::vector<std::size_t> order(embeddings.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Shuffling indices and taking the first k picks k different rows, though two rows may hold
    // equal values.
    rng.shuffle(order);
    std::vector<std::vector<double>> centroids;
    centroids.reserve(std::min(k, order.size()));
    for (std::size_t i = 0; i < k && i < order.size(); ++i) centroids.push_back(embeddings[order[i]]);
    return centroids;
}

std::vector<int> KMeansClustering::assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                                     const std::vector<std::vector<double>>& centroids) {
    std::vector<int> assignment(embeddings.size(), 0);
    for (std::size_t e = 0; e < embeddings.size(); ++e) {
        double best = std::numeric_limits<double>::max();
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double distance = centroids[c].size() == embeddings[e].size()
                                        ? kMeansSquaredDistance(embeddings[e], centroids[c])
                                        : std::numeric_limits<double>::max();
            // The strict comparison gives a tie to the lower index. A NaN distance or a centroid
            // of another size never wins, so an embedding without a usable distance keeps label 0.
            if (distance < best) {
                best = distance;
                assignment[e] = static_cast<int>(c);
            }
        }
    }
    return assignment;
}

std::vector<std::vector<double>>
KMeansClustering::updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                  const std::vector<int>& assignments, std::size_t k, std::size_t dimension,
                                  SeededRNG& rng) {
    std::vector<std::vector<double>> sums(k, std::vector<double>(dimension, 0.0));
    std::vector<std::size_t> counts(k, 0);
    for (std::size_t i = 0; i < embeddings.size() && i < assignments.size(); ++i) {
        const int cluster = assignments[i];
        if (cluster < 0 || static_cast<std::size_t>(cluster) >= k) continue;
        std::vector<double>& sum = sums[static_cast<std::size_t>(cluster)];
        const std::size_t values = std::min(dimension, embeddings[i].size());
        for (std::size_t v = 0; v < values; ++v) sum[v] += embeddings[i][v];
        ++counts[static_cast<std::size_t>(cluster)];
    }
    for (std::size_t c = 0; c < k; ++c) {
        if (counts[c] > 0) {
            // The mean is not scaled back to length 1: (1, 0) and (0, 1) give (0.5, 0.5).
            const double scale = 1 / static_cast<double>(counts[c]);
            for (double& v : sums[c]) v *= scale;
        } else if (!embeddings.empty()) {
            // A cluster without members has no mean, so it restarts at a randomly drawn embedding
            // and the number of centroids stays k.
            sums[c] = embeddings[static_cast<std::size_t>(rng.nextBelow(embeddings.size()))];
        }
    }
    return sums;
}

} // namespace murmelix
