// SHA-256 of a 512 MB file as a caller hashes a download: open, read 1 MiB pieces into one buffer,
// feed each to the hasher, finish. Bytes per second, and how much resident memory a run adds (the
// one buffer, whatever the file's size).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "ResidentMemory.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pieceSize = 1'048'576;
// 16 MiB in a smoke run.
const std::size_t fileSize = quorvel::bench::sized<std::size_t>(512, 16) * pieceSize;

// Written once, a piece at a time, and removed when the program ends.
struct LargeFile {
    fs::path path = platform::foundation::FileLocations::temporary() / "bench-sha256.bin";

    LargeFile() {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::vector<std::uint64_t> piece(pieceSize / sizeof(std::uint64_t));
        std::uint64_t x = 0x9e3779b97f4a7c15u;
        for (std::size_t written = 0; written < fileSize; written += pieceSize) {
            for (auto& word : piece) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                word = x;
            }
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(pieceSize));
        }
    }
    ~LargeFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

LargeFile& largeFile() {
    static LargeFile instance;
    return instance;
}

// What a caller does: the hex digest of the file, or an empty text when it cannot be read.
std::string hashFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<std::uint8_t> buffer(pieceSize);
    platform::crypto::Sha256 hasher;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            ::close(fd);
            return {};
        }
        if (got == 0) break;
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return platform::crypto::lowerHex(hasher.finish());
}

void BM_Sha256File512MB(benchmark::State& state) {
    const fs::path& path = largeFile().path;
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const long before = residentKilobytes("VmRSS:");
        state.ResumeTiming();
        const std::string digest = hashFile(path);
        state.PauseTiming();
        growth = std::max(growth, residentKilobytes("VmHWM:") - before);
        if (digest.size() != 64) state.SkipWithError("the file could not be hashed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1024.0;
}

} // namespace

BENCHMARK(BM_Sha256File512MB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvel::bench::runs(1))
    ->Repetitions(quorvel::bench::repeats(5))
    // The first run grows the heap the most (the buffer, the library's first use): its growth is the one
    // to hold to the limit.
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly();
