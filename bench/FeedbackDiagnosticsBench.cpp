// The feedback summary with a full log: build() with a 1 MiB log of 10,000 lines, of which the last
// 300 are kept and scrubbed of the home folder (target 50 ms on the main thread). Beside it the
// excerpt alone on the same text, without the file read and the fixed lines.

#include <cstddef>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"
#include "settings/AppSettings.hpp"
#include "settings/Log.hpp"
#include "ui/feedback/FeedbackDiagnostics.hpp"

namespace {

namespace dispatch = platform::dispatch;
using quorvel::FeedbackDiagnostics::build;
using quorvel::FeedbackDiagnostics::logExcerpt;

// 10,000 lines of about 105 bytes, one in ten naming a file under the home folder, one in fifty
// Russian: 1 MiB.
std::string fullLog() {
    const std::string home = platform::foundation::FileLocations::home().string();
    std::string text;
    text.reserve(1 << 20);
    for (int i = 0; i < 10000; ++i) {
        std::string line = "[2026-12-27 10:15:" + std::to_string(10 + i % 50) + " +0000] ";
        if (i % 10 == 0)
            line += "импорт: " + home + "/Music/call-" + std::to_string(i) + ".m4a";
        else if (i % 50 == 1)
            line += "диктовка: 1532 мс, модель parakeet, текст не пишется";
        else
            line += "engine: switched layout after word " + std::to_string(i) + " in com.apple.TextEdit";
        while (line.size() < 104) line += '.';
        text += line + "\n";
    }
    return text;
}

bool setUp(const std::string& log) {
    dispatch::setMode(dispatch::Mode::virtualTime);
    platform::ProcessContext::current().reset();
    quorvel::AppSettings::shared().registerDefaults();
    quorvel::qvLogFlush();
    std::error_code ec;
    std::filesystem::remove(quorvel::qvLogPath(), ec);
    return platform::system::createFileExclusively(quorvel::qvLogPath(), log, 0600);
}

void BM_BuildWithFullLog(benchmark::State& state) {
    const std::string log = fullLog();
    if (!setUp(log)) {
        state.SkipWithError("cannot write the log");
        return;
    }
    state.counters["log_bytes"] = static_cast<double>(log.size());
    for (auto _ : state) benchmark::DoNotOptimize(build());
}
BENCHMARK(BM_BuildWithFullLog)->Unit(benchmark::kMillisecond);

void BM_ExcerptOfFullLog(benchmark::State& state) {
    const std::string log = fullLog();
    for (auto _ : state) benchmark::DoNotOptimize(logExcerpt(log));
}
BENCHMARK(BM_ExcerptOfFullLog)->Unit(benchmark::kMillisecond);

} // namespace
