// The hub client against a loopback hub in this process: a 256 MB file through downloadRepo with
// the size and digest checks (throughput, and how much resident memory the transfer adds), a
// second downloadRepo of a complete 12-file repository beside the five listings it costs, and
// downloads whose listings go round (a bundle listing itself, two folders listing each other, a
// chain without end), which end refused: their time and listing requests.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "PatternBytes.hpp"
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "Murmelix/DownloadUtils.hpp"
#include "Murmelix/ModelRegistry.hpp"
#include "ResidentMemory.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/foundation/FileLocations.hpp"

namespace {

namespace fs = std::filesystem;
namespace DownloadUtils = murmelix::DownloadUtils;

// 8 MiB in a smoke run.
const std::size_t bigSize = quorvel::bench::sized<std::size_t>(256u << 20, 8u << 20);
using quorvel::bench::pattern;
using quorvel::bench::patternSize;
// The big and small listings and the listing benchmark all walk this array. With four bundles, a
// walk of the small repository costs one root listing and four folder listings, and finds 4 x 3 =
// 12 files.
const char* const bundles[] = {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc",
                               "Preprocessor.mlmodelc"};

// Hashes the shared pattern block again and again instead of building the whole body. Each update
// takes a full block, so the digest matches the served bytes only while bigSize is a multiple of
// patternSize.
std::string bigDigest() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (std::size_t done = 0; done < bigSize; done += patternSize)
        EVP_DigestUpdate(context, pattern().data(), patternSize);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // The high four bits come first: byte 63 gives 63 >> 4 = 3 and 63 & 15 = 15, written "3f". The
    // inner += returns hex itself, so the second digit lands after the first.
    for (unsigned int i = 0; i < length; ++i) (hex += digits[digest[i] >> 4]) += digits[digest[i] & 15];
    return hex;
}

// One loopback hub for the whole program: the big repository and the twelve-file one.
struct LoopbackHub {
    // The handlers run on the server's threads while a benchmark sets cycleKind and reads
    // cycleListings, which is why those two are atomic. bigListing is filled before the server
    // starts and only read afterwards.
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string bigListing;
    std::string smallTop;
    std::string smallBundle;
    std::atomic<int> cycleKind{0}; // which way the "cycle" repository's listings go round
    std::atomic<long> cycleListings{0};

    LoopbackHub() {
        nlohmann::json big = nlohmann::json::array();
        // The listed size and digest describe exactly what the content provider below sends;
        // changing the pattern or bigSize on one side only would make the client's checks fail.
        big.push_back({{"path", "Encoder.mlmodelc/weight.bin"},
                       {"type", "file"},
                       {"size", bigSize},
                       {"lfs", {{"oid", bigDigest()}, {"size", bigSize}}}});
        // The other three bundles get one tiny file each. Size 4 is the length of the "data" body
        // that the file route returns for them.
        for (const char* b : bundles)
            if (std::string(b) != "Encoder.mlmodelc")
                big.push_back({{"path", std::string(b) + "/coremldata.bin"}, {"type", "file"}, {"size", 4}});
        bigListing = big.dump();
        // This route answers for the root alone. The listing names files by their full paths and
        // holds no directories, so it gives the client no folder to ask for next.
        server.Get(R"(/big/api/models/[^/]+/[^/]+/tree/main)",
                   [this](const httplib::Request&, httplib::Response& res) {
                       res.set_content(bigListing, "application/json");
                   });
        server.Get(R"(/small/api/models/[^/]+/[^/]+/tree/main(/(.*))?)",
                   [](const httplib::Request& req, httplib::Response& res) {
                       nlohmann::json json = nlohmann::json::array();
                       // The second group is the folder without its leading slash, and is empty
                       // for the root: "tree/main/Encoder.mlmodelc" gives "Encoder.mlmodelc",
                       // while "tree/main" gives "" and so the four directories.
                       const std::string folder = req.matches[2];
                       if (folder.empty())
                           for (const char* b : bundles) json.push_back({{"path", b}, {"type", "directory"}});
                       else
                           for (const char* f : {"coremldata.bin", "model.mil", "weights.bin"})
                               json.push_back({{"path", folder + "/" + f}, {"type", "file"}, {"size", 4}});
                       res.set_content(json.dump(), "application/json");
                   });
        server.Get(R"(/cycle/api/models/[^/]+/[^/]+/tree/main(/(.*))?)", [this](const httplib::Request& req,
                                                                                httplib::Response& res) {
            // Counts the root listing too, so the reported requests are all the listings a refused
            // download asked for.
            ++cycleListings;
            const std::string folder = req.matches[2];
            nlohmann::json json = nlohmann::json::array();
            // The root is the same for each kind, one directory for the client to enter. From
            // there kind 1 alternates between "Decoder.mlmodelc" and "Decoder.mlmodelc/weights",
            // while kind 2 gives "Decoder.mlmodelc/d", then "Decoder.mlmodelc/d/d". Those paths
            // never repeat, so remembering visited folders cannot end kind 2; it takes a limit of
            // some sort.
            if (folder.empty())
                json.push_back({{"path", "Decoder.mlmodelc"}, {"type", "directory"}});
            else if (cycleKind == 0)
                json = {{{"path", folder}, {"type", "directory"}},
                        {{"path", folder + "/coremldata.bin"}, {"type", "file"}, {"size", 4}}};
            else if (cycleKind == 1)
                json.push_back({{"path", folder == "Decoder.mlmodelc" ? folder + "/weights"
                                                                      : std::string("Decoder.mlmodelc")},
                                {"type", "directory"}});
            else
                json.push_back({{"path", folder + "/d"}, {"type", "directory"}});
            res.set_content(json.dump(), "application/json");
        });
        // The cycle repository has no file route, only listings.
        server.Get(R"(/(big|small)/[^/]+/[^/]+/resolve/main/(.*))", [](const httplib::Request& req,
                                                                       httplib::Response& res) {
            if (req.matches[1] == "big" && req.matches[2] == "Encoder.mlmodelc/weight.bin") {
                res.set_content_provider(
                    bigSize, "application/octet-stream",
                    [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        // The provider is called repeatedly with the current offset and the bytes
                        // still to send. A write stops at the end of the pattern block, at the end
                        // of the body or after 256 KiB, whichever comes first, so the server,
                        // which shares this process, does not add the whole body to the measured
                        // memory.
                        const std::size_t at = offset % patternSize;
                        const std::size_t n = std::min({length, patternSize - at, std::size_t{256} << 10});
                        return sink.write(pattern().data() + at, n);
                    });
            } else {
                res.set_content("data", "application/octet-stream");
            }
        });
        // Binding first fixes the port before the thread starts, so base() is usable as soon as
        // the constructor returns.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Proxy settings or tokens inherited from the shell could otherwise change the requests or
        // send them elsewhere. Benchmarks therefore call hub() before their first request.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "HF_TOKEN",
              "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
            ::unsetenv(name);
    }
    ~LoopbackHub() {
        // Stopping makes listen_after_bind return, which lets join finish. Destroying the thread
        // while still joinable would terminate the program.
        server.stop();
        thread.join();
    }
    // The two repositories are the same hub repository under two base addresses.
    std::string base(const char* which) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + which;
    }
};

// Started on the first call and shared by all the benchmarks until the program exits; each one
// picks its repository by setting the base URL.
LoopbackHub& hub() {
    static LoopbackHub instance;
    return instance;
}

void BM_DownloadRepo256MB(benchmark::State& state) {
    LoopbackHub& server = hub();
    murmelix::ModelRegistry::setBaseURL(server.base("big"));
    const fs::path store = platform::foundation::FileLocations::temporary() / "bench-store-big";
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // An empty store makes each pass transfer the whole file again instead of finding it
        // complete.
        fs::remove_all(store);
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
        const long before = residentKilobytes("VmRSS:");
        state.ResumeTiming();
        DownloadUtils::downloadRepo(murmelix::Repo::parakeetV3, store, {}, {}, {});
        state.PauseTiming();
        // VmHWM is the peak since the reset above, so the difference is what this transfer added,
        // the server's share included. The largest pass is kept: a start at 40,000 kB and a peak
        // of 52,288 kB give 12,288 kB, reported as 12 MB.
        growth = std::max(growth, residentKilobytes("VmHWM:") - before);
        state.ResumeTiming();
    }
    fs::remove_all(store);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bigSize));
    state.counters["rss_growth_MB"] = static_cast<double>(growth) / 1024.0;
}

void BM_CompleteRerun12Files(benchmark::State& state) {
    murmelix::ModelRegistry::setBaseURL(hub().base("small"));
    const fs::path store = platform::foundation::FileLocations::temporary() / "bench-store-small";
    // This untimed download fills the store, so the loop measures only runs that find the
    // repository complete.
    DownloadUtils::downloadRepo(murmelix::Repo::parakeetV3, store);
    for (auto _ : state) DownloadUtils::downloadRepo(murmelix::Repo::parakeetV3, store);
    fs::remove_all(store);
}

// The five listings alone, for the difference.
void BM_FiveListings(benchmark::State& state) {
    murmelix::ModelRegistry::setBaseURL(hub().base("small"));
    // The hub's route accepts any owner and name, so only the two-part form matters here.
    const std::string repo = "Vorthane/parakeet-tdt-0.6b-v3-coreml";
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DownloadUtils::fetchWithAuth(murmelix::ModelRegistry::apiModels(repo, "tree/main")));
        for (const char* b : bundles)
            benchmark::DoNotOptimize(DownloadUtils::fetchWithAuth(
                murmelix::ModelRegistry::apiModels(repo, std::string("tree/main/") + b)));
    }
}

// One refused download of the issue's kind: arg 0, "Decoder.mlmodelc" lists itself; 1, it and a
// folder below list each other; 2, every folder lists one below it, without end.
void BM_RefusedCyclicListing(benchmark::State& state) {
    LoopbackHub& server = hub();
    murmelix::ModelRegistry::setBaseURL(server.base("cycle"));
    server.cycleKind = static_cast<int>(state.range(0));
    const fs::path store = platform::foundation::FileLocations::temporary() / "bench-store-cycle";
    // The library may call this function several times with different iteration counts, so the
    // count starts from zero on each call to match that call's iterations.
    server.cycleListings = 0;
    for (auto _ : state) {
        // Only an invalidResponse error counts as the expected refusal. A download that succeeds,
        // or one that fails in another way, marks the run as an error and leaves the loop, so its
        // time is not taken for a refusal's.
        try {
            DownloadUtils::downloadRepo(murmelix::Repo::parakeetV3, store, {}, {}, {});
            state.SkipWithError("the download was not refused");
            break;
        } catch (const DownloadUtils::HuggingFaceDownloadError& e) {
            if (e.kind() != DownloadUtils::HuggingFaceDownloadErrorKind::invalidResponse) {
                state.SkipWithError(e.what());
                break;
            }
        }
    }
    fs::remove_all(store);
    // An average per download: 30 listings over 10 iterations give 3. The lower bound of 1 keeps
    // the division valid when no iteration was completed.
    state.counters["requests"] = static_cast<double>(server.cycleListings) /
                                 static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

} // namespace

// The iteration count is set here because each pass moves the whole file; the library would
// otherwise choose it by running time.
BENCHMARK(BM_DownloadRepo256MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quorvel::bench::runs(5))
    ->Repetitions(quorvel::bench::repeats(3))
    ->ReportAggregatesOnly();
BENCHMARK(BM_CompleteRerun12Files)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly();
BENCHMARK(BM_FiveListings)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly();
// Each Arg is a separate run whose value arrives as state.range(0) and becomes cycleKind.
BENCHMARK(BM_RefusedCyclicListing)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly();
