// The speech package's logger: a debug message nobody keeps (only the enabled check), and a
// warning's echo line (time of day, line, one write) into a writer that discards it.

#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "Murmelix/AppLogger.hpp"
#include "platform/system/StandardStreams.hpp"
#include "platform/system/UnifiedLog.hpp"

namespace {

using murmelix::AppLogger;
namespace sys = platform::system;

void BM_DisabledDebug(benchmark::State& state) {
    sys::UnifiedLog::setEnabled(sys::LogType::debug, false);
    const AppLogger logger("ChunkProcessor");
    const std::string message = "chunk 12 of 40 decoded: 187 tokens, 3.84 s of audio";
    for (auto _ : state) {
        logger.debug(message);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledDebug);

// The unified log's error type off, so the echo alone is measured.
void BM_WarningEcho(benchmark::State& state) {
    sys::UnifiedLog::setEnabled(sys::LogType::error, false);
    std::size_t written = 0;
    sys::setStandardErrorWriter([&](std::string_view bytes) {
        written += bytes.size();
        return std::optional<sys::WriteError>();
    });
    const AppLogger logger("DownloadUtils");
    const std::string message =
        "Download attempt 2 of 3 failed for parakeet-tdt-0.6b-v3/Encoder.mlmodelc: timed out";
    for (auto _ : state) logger.warning(message);
    benchmark::DoNotOptimize(written);
    sys::setStandardErrorWriter({});
    sys::UnifiedLog::setEnabled(sys::LogType::error, true);
}
BENCHMARK(BM_WarningEcho);

// The whole warning: the unified log's in-memory store as well as the echo.
void BM_Warning(benchmark::State& state) {
    sys::setStandardErrorWriter([](std::string_view) { return std::optional<sys::WriteError>(); });
    const AppLogger logger("DownloadUtils");
    const std::string message =
        "Download attempt 2 of 3 failed for parakeet-tdt-0.6b-v3/Encoder.mlmodelc: timed out";
    for (auto _ : state) logger.warning(message);
    sys::setStandardErrorWriter({});
}
BENCHMARK(BM_Warning);

} // namespace
