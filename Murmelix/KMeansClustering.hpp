#pragma once
// K-means of speaker embeddings on unit-length vectors, with a seeded generator so that one seed
// always gives one result: the cluster of every embedding and the cluster centroids (means of the
// unit-length members, not brought back to unit length). It never fails: rows of another length
// than the first give all zeros and no centroids, with an error line in the log.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "platform/system/UnifiedLog.hpp"

namespace murmelix {

struct KMeansClustering {
    struct Result {
        std::vector<int> clusters;
        std::vector<std::vector<double>> centroids;
    };

    // The generator of one clustering: a 64-bit linear congruential state.
    struct SeededRNG {
        std::uint64_t state;

        explicit SeededRNG(std::uint64_t seed) : state(seed) {}

        // The next state, which is also the value.
        std::uint64_t next() {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state;
        }
        // A uniform integer below m (m of at least 1): the high half of next() × m, drawing again
        // while the low half falls in the short stretch that would bias the result.
        std::uint64_t nextBelow(std::uint64_t m);
        // Fisher–Yates from the front; items are exchanged only when the indices differ.
        template <class T> void shuffle(std::vector<T>& items) {
            if (items.size() < 2) return;
            for (std::size_t i = 0; i + 1 < items.size(); ++i) {
                const auto j = i + static_cast<std::size_t>(nextBelow(items.size() - i));
                if (i != j) std::swap(items[i], items[j]);
            }
        }
    };

    // After this many passes without convergence each further pass logs a warning.
    static constexpr int quietIterations = 81;

    // numClusters of 0 or less gives all zeros and no centroids; numClusters at or above the count
    // gives every embedding its own cluster with the embeddings as given for centroids. A negative
    // iteration limit acts as 0. Without a seed, 8 bytes of the system's secure random source.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                       int maxIterations, std::optional<std::uint64_t> seed);

    static const AppLogger& logger();
    static const platform::system::Signposter& signposter();

    // The steps of a clustering, in call order.
    static std::vector<std::vector<double>>
    normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);
    static std::vector<std::vector<double>>
    initializeCentroids(const std::vector<std::vector<double>>& embeddings, std::size_t k, SeededRNG& rng);
    // Each embedding's nearest centroid by squared distance, ties to the lowest number.
    static std::vector<int> assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                              const std::vector<std::vector<double>>& centroids);
    // The means of the clusters; an empty cluster takes a copy of a randomly drawn embedding.
    static std::vector<std::vector<double>>
    updateCentroids(const std::vector<std::vector<double>>& embeddings, const std::vector<int>& assignments,
                    std::size_t k, std::size_t dimension, SeededRNG& rng);
};

} // namespace murmelix
