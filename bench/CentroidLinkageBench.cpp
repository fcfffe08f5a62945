// Centroid linkage of 2,000 seeded rows of 256 values: the routine itself with the peak of the heap
// it takes (beside the n (n - 1) / 2 squared distances it must keep), SciPy's centroid linkage of
// the same rows timed inside Debian's own interpreter when it has SciPy, and the agglomerative
// clustering of the rows, which adds the normalisation and the cut to the linkage.

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "Murmelix/AHCClustering.hpp"
#include "Murmelix/CentroidLinkage.h"

// The live heap bytes of the program and their peak, by the allocator's own block sizes.
namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void* countedAllocation(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p) {
        const long long live = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                               static_cast<long long>(malloc_usable_size(p));
        long long peak = peakBytes.load();
        while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}
void countedRelease(void* p) {
    if (!p) return;
    liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
} // namespace

void* operator new(std::size_t n) {
    if (void* p = countedAllocation(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return countedAllocation(n); }
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
// The replacement new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { countedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { countedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedRelease(p); }
void operator delete[](void* p) noexcept { countedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { countedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedRelease(p); }
#pragma GCC diagnostic pop

namespace {

constexpr std::size_t rowCount = 2000;
constexpr std::size_t dimension = 256;

const std::vector<double>& rowData() {
    static const std::vector<double> data = [] {
        std::mt19937_64 random(117);
        std::normal_distribution<double> draw;
        std::vector<double> values(rowCount * dimension);
        for (double& v : values) v = draw(random);
        return values;
    }();
    return data;
}

const std::vector<double>& unitRowData() {
    static const std::vector<double> data = [] {
        std::vector<double> values = rowData();
        for (std::size_t i = 0; i < rowCount; ++i) {
            double squares = 0;
            for (std::size_t k = 0; k < dimension; ++k)
                squares += values[i * dimension + k] * values[i * dimension + k];
            for (std::size_t k = 0; k < dimension; ++k) values[i * dimension + k] /= std::sqrt(squares);
        }
        return values;
    }();
    return data;
}

void BM_CentroidLinkage2000x256(benchmark::State& state, const std::vector<double>& (*rows)()) {
    const std::vector<double>& data = rows();
    std::vector<double> merges(4 * (rowCount - 1));
    long long peak = 0;
    for (auto _ : state) {
        const long long before = liveBytes.load();
        peakBytes.store(before);
        const std::uint32_t status = fastcluster_compute_centroid_linkage(data.data(), rowCount, dimension,
                                                                          merges.data(), merges.size());
        peak = peakBytes.load() - before;
        if (status != FASTCLUSTER_STATUS_OK) state.SkipWithError("the linkage failed");
        benchmark::DoNotOptimize(merges.data());
    }
    const double distances = static_cast<double>(rowCount * (rowCount - 1) / 2 * sizeof(double));
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["distance_bytes"] = distances;
    state.counters["bytes_beyond_distances"] = static_cast<double>(peak) - distances;
}
// The rows as drawn, and at unit length as the agglomerative clustering hands them on.
BENCHMARK_CAPTURE(BM_CentroidLinkage2000x256, rows, &rowData)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CentroidLinkage2000x256, unit_rows, &unitRowData)->Unit(benchmark::kMillisecond);

// SciPy's time of linkage(rows, method="centroid") alone, measured by the interpreter around the
// call: its start and the imports are not counted.
void BM_ScipyCentroidLinkage2000x256(benchmark::State& state) {
    const std::filesystem::path rows = std::filesystem::temp_directory_path() /
                                       ("centroid-linkage-rows-" + std::to_string(::getpid()) + ".f64");
    {
        const std::vector<double>& data = rowData();
        std::ofstream out(rows, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size() * sizeof(double)));
    }
    // Python reads the script from its argument; the rows file and the shape follow it.
    const std::string script = R"(import sys, time
try:
    import numpy
    from scipy.cluster.hierarchy import linkage
except ImportError:
    sys.exit(3)
rows = numpy.fromfile(sys.argv[1], dtype=numpy.float64).reshape(int(sys.argv[2]), int(sys.argv[3]))
start = time.perf_counter()
linkage(rows, method="centroid")
print(time.perf_counter() - start))";
    const std::string command = fmt::format("/usr/bin/python3 -c '{}' '{}' {} {} 2>/dev/null", script,
                                            rows.string(), rowCount, dimension);
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        std::array<char, 64> line{};
        const bool read = pipe && std::fgets(line.data(), line.size(), pipe) != nullptr;
        const int status = pipe ? ::pclose(pipe) : -1;
        if (!read || status != 0) {
            state.SkipWithError("/usr/bin/python3 has no SciPy (python3-scipy)");
            break;
        }
        state.SetIterationTime(std::strtod(line.data(), nullptr));
    }
    std::filesystem::remove(rows);
}
BENCHMARK(BM_ScipyCentroidLinkage2000x256)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AHCClustering2000x256(benchmark::State& state) {
    const std::vector<double>& data = rowData();
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < rowCount; ++i)
        rows.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(i * dimension),
                          data.begin() + static_cast<std::ptrdiff_t>((i + 1) * dimension));
    const murmelix::AHCClustering clustering;
    std::size_t clusters = 0;
    for (auto _ : state) {
        const std::vector<int> labels = clustering.cluster(rows, 0.5);
        clusters = labels.empty()
                       ? 0
                       : static_cast<std::size_t>(*std::max_element(labels.begin(), labels.end()) + 1);
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(BM_AHCClustering2000x256)->Unit(benchmark::kMillisecond);

} // namespace
