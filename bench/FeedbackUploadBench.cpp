// The feedback attachment's upload: a 25 MiB file streamed through libcurl to a loopback server in
// this process that only counts what it receives. Reports the time and the peak resident memory the
// upload adds (neither side may hold the file). And the message's hand-over: building the body and
// handing the request to the client, as Send does on the main thread.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include "PatternBytes.hpp"
#include "ResidentMemory.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/net/CurlTransport.hpp"
#include "tools/support/LoopbackHttp.hpp"
#include "ui/feedback/FeedbackAttachmentPolicy.hpp"
#include "ui/feedback/FeedbackRequests.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

constexpr std::int64_t fileSize = 25 << 20;

struct CountingServer {
    std::atomic<std::int64_t> received{0};
    quorvel::tools::LoopbackHttp http{[this](httplib::Server& server) {
        server.Post("/api/feedback/attachment", [this](const httplib::Request&, httplib::Response& res,
                                                       const httplib::ContentReader& reader) {
            std::int64_t count = 0;
            reader([&](const char*, size_t length) {
                count += static_cast<std::int64_t>(length);
                return true;
            });
            received = count;
            res.set_content("{}", "application/json");
        });
    }};
    CountingServer() { quorvel::tools::clearProxyEnvironment(); }
};

fs::path writeFile() {
    const fs::path path = platform::foundation::FileLocations::temporary() / "bench-feedback-upload.mp4";
    std::ofstream out(path, std::ios::binary);
    const auto& block = quorvel::bench::pattern();
    for (std::int64_t left = fileSize; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size()));
        out.write(block.data(), n);
        left -= n;
    }
    return path;
}

void BM_FeedbackUpload25MiB(benchmark::State& state) {
    static CountingServer server;
    const fs::path path = writeFile();
    platform::net::CurlTransport transport;
    const auto url = *platform::foundation::URL::fromString(server.http.url("/api/feedback/attachment"));
    const auto request = FeedbackAttachmentPolicy::uploadRequest("bench-token", "video/mp4", url);
    // One upload first: what the first use costs once (the library, the server's threads) is not
    // the upload's. Its figure is kept apart.
    long firstGrowth = 0;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = residentKilobytes("VmRSS:");
        (void)transport.upload(request, fd, fileSize);
        firstGrowth = residentKilobytes("VmHWM:") - before;
        ::close(fd);
    }
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const long before = residentKilobytes("VmRSS:");
        state.ResumeTiming();
        auto result = transport.upload(request, fd, fileSize);
        state.PauseTiming();
        ::close(fd);
        if (!result || result.value().statusCode != 200 || server.received != fileSize) {
            state.SkipWithError("the file did not arrive whole");
            break;
        }
        growth = std::max(growth, residentKilobytes("VmHWM:") - before);
        state.ResumeTiming();
    }
    fs::remove(path);
    state.SetBytesProcessed(state.iterations() * fileSize);
    state.counters["rss_growth_KiB"] = static_cast<double>(growth);
    state.counters["first_use_growth_KiB"] = static_cast<double>(firstGrowth);
}

// Answers at once: the hand-over alone is measured, not the network.
class InstantTransport final : public platform::net::Transport {
  public:
    platform::net::Result<platform::net::Response> get(const platform::net::Request& r) override {
        return answer(r);
    }
    platform::net::Result<platform::net::Response> download(const platform::net::Request& r, const fs::path&,
                                                            const platform::net::ProgressHandler&) override {
        return answer(r);
    }
    platform::net::Result<platform::net::Response> post(const platform::net::Request& r,
                                                        std::string) override {
        return answer(r);
    }

  private:
    static platform::net::Result<platform::net::Response> answer(const platform::net::Request& r) {
        platform::net::Response response(r.url);
        response.statusCode = 200;
        return response;
    }
};

void BM_FeedbackSendHandOver(benchmark::State& state) {
    platform::foundation::Bundle::main().setInfoString("QuorvelFeedbackURL", "http://127.0.0.1:9");
    auto client = makeFeedbackClient(std::make_shared<InstantTransport>());
    FeedbackMessage message;
    message.text = "The layout switch misses short words after a comma";
    message.version = "1.2";
    message.contact = "@me";
    std::string diag;
    for (int i = 0; i < 300; ++i) diag += "12:00:00 keyboard: line " + std::to_string(i) + " of the log\n";
    message.diag = diag;
    message.attachment = FeedbackAttachment{"/tmp/shot.png", "image/png", 2048};
    for (auto _ : state) {
        auto body = feedbackMessageBody(message);
        // No completion: nothing waits on the main queue, which this program does not run.
        client->sendMessage(std::move(*body), nullptr);
    }
}

} // namespace

BENCHMARK(BM_FeedbackUpload25MiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(quorvel::bench::runs(5))
    ->Repetitions(quorvel::bench::repeats(3));
BENCHMARK(BM_FeedbackSendHandOver)->Unit(benchmark::kMicrosecond);
