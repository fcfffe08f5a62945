// K-means of 2,000 seeded embeddings of 256 values in eight clear groups into 8 clusters, at most
// 100 passes: the time of one clustering, and beside it the passes it took (the last one finding
// nothing to change) and how many groups it found whole. Two seeds: 265 starts from one row of each
// group, 1 from two rows of one group (a local optimum, as k-means may end in).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "Murmelix/KMeansClustering.hpp"
#include "bench/SmokeRun.hpp"

namespace {

using Rows = std::vector<std::vector<double>>;

constexpr int groupCount = 8;
constexpr std::size_t dimension = 256;
constexpr int passLimit = 100;

// Row i belongs to group i % 8: the group's random direction plus noise a fifth of its size.
Rows groupedEmbeddings(std::size_t count) {
    std::mt19937_64 random(117);
    std::normal_distribution<double> value(0.0, 1.0);
    Rows centres(groupCount, std::vector<double>(dimension));
    for (auto& centre : centres)
        for (double& v : centre) v = value(random);
    Rows rows(count, std::vector<double>(dimension));
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t v = 0; v < dimension; ++v)
            rows[i][v] = centres[i % groupCount][v] + 0.2 * value(random);
    return rows;
}

// The passes a clustering took: the fewest limit that already gives the whole run's answer, and
// the pass that found it unchanged.
int passesTaken(const Rows& rows, const murmelix::KMeansClustering::Result& whole, std::uint64_t seed) {
    for (int limit = 0; limit < passLimit; ++limit) {
        const auto result = murmelix::KMeansClustering::clusterWithCentroids(rows, groupCount, limit, seed);
        if (result.clusters == whole.clusters && result.centroids == whole.centroids) return limit + 1;
    }
    return passLimit;
}

void BM_KMeansEightGroups(benchmark::State& state) {
    const Rows rows = groupedEmbeddings(quorvel::bench::sized<std::size_t>(2000, 200));
    const auto seed = static_cast<std::uint64_t>(state.range(0));
    murmelix::KMeansClustering::Result result;
    for (auto _ : state) {
        result = murmelix::KMeansClustering::clusterWithCentroids(rows, groupCount, passLimit, seed);
        benchmark::DoNotOptimize(result.clusters.data());
    }
    // A group is found whole when all its rows share one cluster that holds nothing else.
    int whole = 0;
    for (int g = 0; g < groupCount; ++g) {
        std::set<int> clusters;
        for (std::size_t i = static_cast<std::size_t>(g); i < rows.size(); i += groupCount)
            clusters.insert(result.clusters[i]);
        bool alone = clusters.size() == 1;
        for (std::size_t i = 0; i < rows.size() && alone; ++i)
            alone = static_cast<int>(i % groupCount) == g || result.clusters[i] != *clusters.begin();
        whole += alone ? 1 : 0;
    }
    state.counters["passes"] = passesTaken(rows, result, seed);
    state.counters["groupsFound"] = whole;
}
BENCHMARK(BM_KMeansEightGroups)
    ->Arg(265)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(10));

} // namespace
