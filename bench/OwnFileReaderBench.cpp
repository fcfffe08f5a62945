// Opening one of our own small files (a 32-byte key) through the kind-checked, bounded reader,
// beside a plain stream read of the same file: the check must add well under 20 µs.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"

namespace {

// The run's throwaway home removes it.
std::filesystem::path keyFile() {
    static const auto path = [] {
        auto p = platform::foundation::FileLocations::applicationSupport() / "bench.histkey";
        std::ofstream(p, std::ios::binary) << std::string(32, '\x5a');
        return p;
    }();
    return path;
}

void BM_OwnFileReader(benchmark::State& state) {
    const auto path = keyFile();
    for (auto _ : state) {
        auto read = platform::system::readOwnFile(path, platform::system::OwnFile::key);
        benchmark::DoNotOptimize(read.data);
    }
}
BENCHMARK(BM_OwnFileReader);

void BM_PlainStreamRead(benchmark::State& state) {
    const auto path = keyFile();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_PlainStreamRead);

} // namespace
