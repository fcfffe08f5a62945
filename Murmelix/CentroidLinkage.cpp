#include "Murmelix/CentroidLinkage.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// The generic algorithm: every live row keeps a candidate nearest neighbour among the live rows
// after it and a lower bound of that distance, in a heap. The heap's least row is merged once its
// bound is the current distance to its candidate; otherwise only that row is scanned again. The
// merged cluster takes the place of the later of the two rows, so the last row stays live and every
// other live row has a row after it. Distances are kept squared, where the centroid update of
// Lance and Williams is exact for Euclidean centroids.

namespace {

struct CentroidLinkageNaN {};

// Row i's distance to a later row j, in a condensed upper triangle of n rows.
struct CentroidLinkageMatrix {
    double* values;
    std::size_t n;

    double& at(std::size_t i, std::size_t j) const {
        if (i > j) std::swap(i, j);
        return values[i * (2 * n - i - 1) / 2 + (j - i - 1)];
    }
};

// A binary min-heap of rows keyed by their bounds, with each row's place, so that a row's key can
// move either way and a row can leave.
class CentroidLinkageHeap {
  public:
    CentroidLinkageHeap(std::size_t count, const double* keys)
        : rows_(std::make_unique_for_overwrite<std::size_t[]>(count)),
          places_(std::make_unique_for_overwrite<std::size_t[]>(count)), size_(count), keys_(keys) {
        for (std::size_t i = 0; i < count; ++i) rows_[i] = places_[i] = i;
        for (std::size_t i = count / 2; i-- > 0;) siftDown(i);
    }

    std::size_t top() const { return rows_[0]; }

    void remove(std::size_t row) {
        const std::size_t place = places_[row];
        --size_;
        if (place == size_) return;
        put(rows_[size_], place);
        settle(place);
    }

    // The row's key has changed.
    void moved(std::size_t row) { settle(places_[row]); }

  private:
    void settle(std::size_t place) {
        if (place > 0 && keys_[rows_[place]] < keys_[rows_[(place - 1) / 2]])
            siftUp(place);
        else
            siftDown(place);
    }
    void put(std::size_t row, std::size_t place) {
        rows_[place] = row;
        places_[row] = place;
    }
    void siftUp(std::size_t place) {
        const std::size_t row = rows_[place];
        while (place > 0) {
            const std::size_t parent = (place - 1) / 2;
            if (!(keys_[row] < keys_[rows_[parent]])) break;
            put(rows_[parent], place);
            place = parent;
        }
        put(row, place);
    }
    void siftDown(std::size_t place) {
        const std::size_t row = rows_[place];
        for (;;) {
            std::size_t child = 2 * place + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && keys_[rows_[child + 1]] < keys_[rows_[child]]) ++child;
            if (!(keys_[rows_[child]] < keys_[row])) break;
            put(rows_[child], place);
            place = child;
        }
        put(row, place);
    }

    std::unique_ptr<std::size_t[]> rows_;
    std::unique_ptr<std::size_t[]> places_;
    std::size_t size_;
    const double* keys_;
};

double centroidLinkageSquaredDistance(const double* x, const double* y, std::size_t d) {
    // Four sums, so the compiler can keep several lanes busy.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t k = 0;
    for (; k + 4 <= d; k += 4) {
        const double t0 = x[k] - y[k], t1 = x[k + 1] - y[k + 1], t2 = x[k + 2] - y[k + 2],
                     t3 = x[k + 3] - y[k + 3];
        s0 += t0 * t0;
        s1 += t1 * t1;
        s2 += t2 * t2;
        s3 += t3 * t3;
    }
    for (; k < d; ++k) {
        const double t = x[k] - y[k];
        s0 += t * t;
    }
    return (s0 + s1) + (s2 + s3);
}

void centroidLinkage(const double* data, std::size_t n, std::size_t d, double* out) {
    const std::size_t pairs = n * (n - 1) / 2;
    const auto values = std::make_unique_for_overwrite<double[]>(pairs);
    const CentroidLinkageMatrix dist{values.get(), n};
    // The live rows as a list in row order; next[i] of the last live row is n.
    const auto next = std::make_unique_for_overwrite<std::size_t[]>(n);
    const auto previous = std::make_unique_for_overwrite<std::size_t[]>(n);
    const auto live = std::make_unique<bool[]>(n);
    const auto members = std::make_unique_for_overwrite<double[]>(n);
    const auto node = std::make_unique_for_overwrite<double[]>(n);
    const auto neighbour = std::make_unique_for_overwrite<std::size_t[]>(n);
    const auto bound = std::make_unique_for_overwrite<double[]>(n);

    double* cell = values.get();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double* row = data + i * d;
        double nearest = INFINITY;
        std::size_t nearestRow = i + 1;
        for (std::size_t j = i + 1; j < n; ++j) {
            const double value = centroidLinkageSquaredDistance(row, data + j * d, d);
            if (std::isnan(value)) throw CentroidLinkageNaN{};
            *cell++ = value;
            if (value < nearest) {
                nearest = value;
                nearestRow = j;
            }
        }
        neighbour[i] = nearestRow;
        bound[i] = nearest;
    }
    for (std::size_t i = 0; i < n; ++i) {
        next[i] = i + 1;
        previous[i] = i - 1; // wraps for row 0, which is never followed backwards
        live[i] = true;
        members[i] = 1;
        node[i] = static_cast<double>(i);
    }
    CentroidLinkageHeap heap(n - 1, bound.get());
    std::size_t first = 0;
    // The row's nearest live row after it, found again; some live row even when every distance is
    // infinite.
    auto rescan = [&](std::size_t row) {
        std::size_t nearestRow = next[row];
        double nearest = INFINITY;
        for (std::size_t j = next[row]; j < n; j = next[j]) {
            if (dist.at(row, j) < nearest) {
                nearest = dist.at(row, j);
                nearestRow = j;
            }
        }
        neighbour[row] = nearestRow;
        bound[row] = nearest;
        heap.moved(row);
    };

    for (std::size_t step = 0; step + 1 < n; ++step) {
        std::size_t a = heap.top();
        std::size_t b = neighbour[a];
        while (!live[b] || bound[a] != dist.at(a, b)) {
            rescan(a);
            a = heap.top();
            b = neighbour[a];
        }
        const double squared = bound[a];
        double* row = out + 4 * step;
        row[0] = node[a] < node[b] ? node[a] : node[b];
        row[1] = node[a] < node[b] ? node[b] : node[a];
        row[2] = std::sqrt(squared);
        row[3] = members[a] + members[b];

        // Row a leaves; b becomes the merged cluster.
        heap.remove(a);
        live[a] = false;
        if (a == first)
            first = next[a];
        else
            next[previous[a]] = next[a];
        previous[next[a]] = previous[a]; // a is before b, so next[a] is a row

        const double na = members[a], nb = members[b], total = na + nb;
        const double wa = na / total, wb = nb / total, wab = na * nb / (total * total) * squared;
        for (std::size_t i = first; i < n; i = next[i]) {
            if (i == b) continue;
            double value = wa * dist.at(i, a) + wb * dist.at(i, b) - wab;
            if (std::isnan(value)) throw CentroidLinkageNaN{};
            // Rounding can take coinciding centroids just below zero.
            if (value < 0) value = 0;
            dist.at(i, b) = value;
            if (i < b && value < bound[i]) {
                bound[i] = value;
                neighbour[i] = b;
                heap.moved(i);
            }
        }
        members[b] = total;
        node[b] = static_cast<double>(n + step);
        if (next[b] < n) rescan(b);
    }
}

} // namespace

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t d, double* out,
                                                         size_t outLength) {
    if (n < 2) return FASTCLUSTER_STATUS_OK;
    if (data == nullptr || out == nullptr || d == 0) return FASTCLUSTER_STATUS_MISSING_ARGUMENT;
    constexpr std::size_t limit = std::size_t{1} << 31;
    if (n >= limit || d >= limit) return FASTCLUSTER_STATUS_TOO_LARGE;
    if (outLength < 4 * (n - 1)) return FASTCLUSTER_STATUS_OUTPUT_TOO_SHORT;
    try {
        centroidLinkage(data, n, d, out);
        return FASTCLUSTER_STATUS_OK;
    } catch (const CentroidLinkageNaN&) {
        return FASTCLUSTER_STATUS_NOT_A_NUMBER;
    } catch (const std::bad_alloc&) {
        return FASTCLUSTER_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return FASTCLUSTER_STATUS_INTERNAL_FAILURE;
    }
}
