/*
 * Computes a cluster number per embedding row by flattening the rows into one buffer, handing it
 * to fastcluster and cutting the tree that comes back. The flat buffer and the dendrogram are
 * locals of one call, so nothing but the logger and the signposter is shared between calls. Row
 * lengths have to be checked before the rows are normalized, and the raw labels of the cut pass
 * through a renumbering before they are returned. Node numbers tie the steps together: rows are 0
 * to count - 1, and merge k is node count + k.
 */
#include "Murmelix/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "Murmelix/CentroidLinkage.h"

namespace murmelix {

namespace {

constexpr std::string_view ahcIntervalName = "Agglomerative Hierarchical Clustering";

// The labels 0 to count - 1 are already in order of first appearance, so the fallback paths return
// them without remapClusterIds.
std::vector<int> ahcEveryRowItsOwn(std::size_t count) {
    std::vector<int> labels(count);
    std::iota(labels.begin(), labels.end(), 0);
    return labels;
}

} // namespace

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                        double threshold) const {
    const std::size_t count = embeddingFeatures.size();
    if (count == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    if (dimension == 0) return std::vector<int>(count, 0);
    // A single row has no merges, and the dendrogram below would have 4 * 0 entries.
    if (count == 1) return {0};

    const platform::system::SignpostIntervalScope interval(signposter, ahcIntervalName);
    // This must come before normalizeFeatures, which reads `dimension` values from every row
    // through a raw pointer and would run past the end of a shorter one.
    for (std::size_t i = 1; i < count; ++i) {
        if (embeddingFeatures[i].size() != dimension) {
            logger.error(fmt::format("Embedding row {} has {} values, not the {} of the first row; every row "
                                     "is its own cluster",
                                     i, embeddingFeatures[i].size(), dimension));
            return ahcEveryRowItsOwn(count);
        }
    }
    const std::vector<double> data = normalizeFeatures(embeddingFeatures, dimension);
    // Four doubles per merge: columns 0 and 1 are the joined nodes and column 2 is the height
    // compared with the cut distance. Three rows give two merges and 8 doubles.
    std::vector<double> dendrogram(4 * (count - 1), 0.0);
    const std::uint32_t status = fastcluster_compute_centroid_linkage(data.data(), count, dimension,
                                                                      dendrogram.data(), dendrogram.size());
    if (status != 0) {
        logger.error(fmt::format("fastcluster failed with status {}", status));
        return ahcEveryRowItsOwn(count);
    }
    const double distance = convertThresholdToDistance(threshold);
    return remapClusterIds(assignmentsFromDendrogram(dendrogram, count, distance));
}

std::vector<double> AHCClustering::normalizeFeatures(const std::vector<std::vector<double>>& rows,
                                                     std::size_t dimension) {
    std::vector<double> data(rows.size() * dimension, 0.0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double* row = rows[r].data();
        const double squares = std::inner_product(row, row + dimension, row, 0.0);
        auto into = data.begin() + static_cast<std::ptrdiff_t>(r * dimension);
        // A row holding a NaN goes on as it is, so that the linkage refuses it rather than
        // clustering it as a zero vector.
        if (std::isnan(squares)) {
            std::copy(row, row + dimension, into);
            continue;
        }
        // The buffer starts out as zeros, so skipping the row leaves it a zero vector and avoids
        // dividing by zero. Otherwise {3, 4} has squares 25 and scale 0.2, and becomes {0.6, 0.8}.
        if (!(squares > 0)) continue;
        const double scale = 1 / std::sqrt(squares);
        std::transform(row, row + dimension, into, [scale](double v) { return v * scale; });
    }
    return data;
}

double AHCClustering::convertThresholdToDistance(double threshold) const {
    // NaN would pass through the comparisons below and end as distance 0, the strictest cut.
    // Infinity instead accepts every merge whose height is a number.
    if (std::isnan(threshold)) return std::numeric_limits<double>::infinity();
    if (std::abs(threshold) > 1)
        logger.debug(
            fmt::format("Clustering threshold {} outside cosine range; clamping to [-1, 1]", threshold));
    if (threshold >= 1) return 0;
    const double similarity = std::max(threshold, -1.0);
    // For unit vectors the squared distance is 2 - 2 * cosine: similarity 0.5 gives 1, 0 gives
    // about 1.414 and -1 gives 2.
    return std::sqrt(std::max(0.0, 2 - 2 * similarity));
}

std::vector<int> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                          std::size_t count, double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    // A dendrogram shorter than expected lowers the node limit. With 4 rows and only 8 doubles
    // there are 2 merges and nodes 0 to 5, so root 6 is out of range and every row gets a label of
    // its own.
    const std::size_t merges = std::min(count - 1, dendrogram.size() / 4);
    const auto nodes = static_cast<std::int64_t>(count + merges);
    auto child = [&](std::size_t merge, std::size_t column) {
        // A node number that cannot be in the tree is treated as absent.
        const double value = dendrogram[4 * merge + column];
        // The negated comparisons also catch NaN, and the range is tested before the cast because
        // converting an unrepresentable double to an integer is undefined.
        if (!(value >= 0) || !(value < static_cast<double>(nodes))) return std::int64_t{-1};
        return static_cast<std::int64_t>(value);
    };
    auto isMerge = [&](std::int64_t node) {
        return node >= static_cast<std::int64_t>(count) && node < nodes;
    };

    std::vector<int> labels(count, -1);
    int nextLabel = 0;
    // Puts every row of the subtree under `root` into one label, without recursion: a chain of
    // thousands of merges is as deep as it is long.
    std::vector<std::int64_t> below;
    auto labelSubtree = [&](std::int64_t root, int label) {
        below.assign(1, root);
        while (!below.empty()) {
            const std::int64_t node = below.back();
            below.pop_back();
            if (node < 0) continue;
            if (!isMerge(node)) {
                labels[static_cast<std::size_t>(node)] = label;
                continue;
            }
            const auto merge = static_cast<std::size_t>(node) - count;
            below.push_back(child(merge, 0));
            below.push_back(child(merge, 1));
        }
    };

    // The last merge is the root: for 3 rows the merges are nodes 3 and 4, and 2 * 3 - 2 is 4.
    std::vector<std::int64_t> stack{static_cast<std::int64_t>(2 * count - 2)};
    while (!stack.empty()) {
        const std::int64_t node = stack.back();
        stack.pop_back();
        if (node < 0) continue;
        if (isMerge(node)) {
            const auto merge = static_cast<std::size_t>(node) - count;
            // The heights further down are not looked at once a merge is accepted. Centroid
            // linkage can place a merge lower than one of its children, and such a child still
            // joins the label.
            if (dendrogram[4 * merge + 2] <= distanceThreshold) {
                labelSubtree(node, nextLabel++);
            } else {
                for (std::size_t column : {0u, 1u})
                    if (const std::int64_t c = child(merge, column); c >= 0) stack.push_back(c);
            }
        } else if (node < static_cast<std::int64_t>(count) && labels[static_cast<std::size_t>(node)] < 0) {
            labels[static_cast<std::size_t>(node)] = nextLabel++;
        }
    }
    // Rows that the walk did not reach, because a child or the root was out of range, become
    // clusters of one.
    for (int& label : labels)
        if (label < 0) label = nextLabel++;
    return labels;
}

// The cut pops column 1 before column 0, so its labels do not follow row order. Here {2, 0, 2, 1}
// becomes {0, 1, 0, 2}; try_emplace keeps the number a label already has, and the size passed to
// it is read before the insertion.
std::vector<int> AHCClustering::remapClusterIds(const std::vector<int>& labels) {
    std::unordered_map<int, int> numberOf;
    std::vector<int> result;
    result.reserve(labels.size());
    for (int label : labels) {
        result.push_back(numberOf.try_emplace(label, static_cast<int>(numberOf.size())).first->second);
    }
    return result;
}

} // namespace murmelix
