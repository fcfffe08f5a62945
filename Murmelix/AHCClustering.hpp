#pragma once
// Agglomerative clustering of speaker embeddings: the rows are brought to unit length, merged
// bottom-up by centroid linkage on Euclidean distance, and the tree is cut at the distance between
// two unit vectors whose cosine similarity is the threshold. The answer is one cluster number per
// row, numbered from 0 in order of first appearance. It never fails: a linkage failure, or rows of
// another length than the first, make every row its own cluster, with an error line in the log.

#include <cstddef>
#include <vector>

#include "Murmelix/AppLogger.hpp"
#include "platform/system/UnifiedLog.hpp"

namespace murmelix {

struct AHCClustering {
    AppLogger logger{"OfflineAHC"};
    platform::system::Signposter signposter{"com.murmelix.diarization",
                                            platform::system::pointsOfInterestCategory};

    std::vector<int> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                             double threshold) const;

    // The steps of a clustering, in call order.

    // The rows one after another, each of unit length (an all-zero row stays zero, a row with a NaN
    // stays as it is); every row must hold `dimension` values.
    static std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows,
                                                 std::size_t dimension);
    // The Euclidean distance between unit vectors of cosine similarity t: +inf for NaN, t clamped
    // to [-1, 1] (with a debug line when it is outside).
    double convertThresholdToDistance(double threshold) const;
    // The top-down cut of a dendrogram of `count` rows (4 (count - 1) doubles): a merge at or below
    // the distance makes its whole subtree one label.
    static std::vector<int> assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                      std::size_t count, double distanceThreshold);
    // The labels renumbered 0, 1, 2 ... by first appearance.
    static std::vector<int> remapClusterIds(const std::vector<int>& labels);
};

} // namespace murmelix
