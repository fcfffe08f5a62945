// A 256 MB body from a loopback server in this process through a download session, the file moved
// away when it is finished: throughput, and the peak resident memory the transfer adds (the body
// is generated as it is sent, so neither side ever holds it whole).

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "PatternBytes.hpp"

#include "ResidentMemory.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/net/DownloadSession.hpp"
#include "tools/support/LoopbackHttp.hpp"

namespace {

namespace fs = std::filesystem;
using platform::net::DownloadSession;
using platform::net::DownloadTask;
using platform::net::TransportError;

constexpr std::size_t bodySize = 256u << 20;
using quorvel::bench::pattern;
using quorvel::bench::patternSize;
// Reading /proc costs tens of microseconds: one sample per this many bytes.
constexpr std::int64_t sampleEvery = 4 << 20;

struct LoopbackServer {
    quorvel::tools::LoopbackHttp http{[](httplib::Server& server) {
        server.Get("/body", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                bodySize, "application/octet-stream",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const std::size_t at = offset % patternSize;
                    const std::size_t n = std::min({length, patternSize - at, std::size_t{256} << 10});
                    return sink.write(pattern().data() + at, n);
                });
        });
    }};
    LoopbackServer() { quorvel::tools::clearProxyEnvironment(); }
};

// Moves the finished file into place, as the program's downloaders do, and samples the memory.
class MovingDelegate : public platform::net::DownloadSessionDelegate {
  public:
    explicit MovingDelegate(fs::path destination) : destination_(std::move(destination)) {}

    void didWriteData(DownloadTask&, std::int64_t, std::int64_t total, std::int64_t) override {
        if (total < nextSample_) return;
        nextSample_ = total + sampleEvery;
        peakKilobytes_ = std::max(peakKilobytes_, residentKilobytes("VmRSS:"));
    }
    void didFinishDownloadingTo(DownloadTask&, const fs::path& location) override {
        std::error_code ec;
        fs::rename(location, destination_, ec);
        moved_ = !ec;
    }
    void didCompleteWithError(DownloadTask&, const std::optional<TransportError>& error) override {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            failed_ = error.has_value() || !moved_;
        }
        completed_.notify_all();
    }

    // Starts a new transfer's bookkeeping.
    void reset() {
        std::lock_guard lock(mutex_);
        done_ = failed_ = moved_ = false;
        nextSample_ = 0;
        peakKilobytes_ = 0;
    }
    // True when the transfer ended with the file moved into place.
    bool wait() {
        std::unique_lock lock(mutex_);
        completed_.wait(lock, [&] { return done_; });
        return !failed_;
    }
    long peakKilobytes() const { return peakKilobytes_; }

  private:
    fs::path destination_;
    std::mutex mutex_;
    std::condition_variable completed_;
    bool done_ = false;
    bool failed_ = false;
    // Written on the session's thread, read after the completion is seen.
    bool moved_ = false;
    std::int64_t nextSample_ = 0;
    long peakKilobytes_ = 0;
};

void BM_DownloadSession256MB(benchmark::State& state) {
    static LoopbackServer server;
    const fs::path root = platform::foundation::FileLocations::temporary();
    const fs::path destination = root / "bench-session-body.bin";
    auto delegate = std::make_shared<MovingDelegate>(destination);
    auto configuration = platform::net::SessionConfiguration::defaultConfiguration();
    configuration.temporaryFolder = root / "bench-session-downloads";
    auto session = DownloadSession::make(configuration, delegate);
    const auto url = *platform::foundation::URL::fromString(server.http.url("/body"));
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(destination);
        delegate->reset();
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const long before = residentKilobytes("VmRSS:");
        state.ResumeTiming();
        session->downloadTask(url)->resume();
        const bool ok = delegate->wait();
        state.PauseTiming();
        if (!ok || fs::file_size(destination) != bodySize) {
            state.SkipWithError("the body did not arrive whole");
            break;
        }
        const long peak = std::max(residentKilobytes("VmHWM:"), delegate->peakKilobytes());
        growth = std::max(growth, peak - before);
        state.ResumeTiming();
    }
    session->finishTasksAndInvalidate();
    fs::remove(destination);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1024.0;
}

} // namespace

BENCHMARK(BM_DownloadSession256MB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime() // the benchmark's thread only waits for the session's
    ->Iterations(quorvel::bench::runs(3))
    ->Repetitions(quorvel::bench::repeats(3))
    ->ReportAggregatesOnly();
