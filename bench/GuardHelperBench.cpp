// The real guard helper, started by the guard client from this very binary (argument 0) or from the
// program itself (argument 1, the spawn and the idle cost), in live time:
//  - start() from no helper to a ready connection (target: under 200 ms);
//  - the accelerometer's acquire request, whose reply waits for the idle proof (6 windows of
//    0.25 s; target: well below the client's 3.5 s request limit);
//  - the normal exit of a helper that holds the Globe key (the key is given back before the reply);
//  - a quit of a run that never used the guard: no helper runs and no record needs one (target: no
//    helper started, and no slower than a quit that starts one);
//  - an idle helper's resident memory (target: under 20 MB) and its wake-ups over 2 s (target: 0).
// Every helper is checked to have exited after its normal exit. The median of the repetitions is the
// figure.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.hpp"
#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/client/GuardClientOperations.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/sim/SystemState.hpp"
#include "platform/system/ChildProcess.hpp"

namespace {

namespace HelperGuard = quorvel::PersistentResourceGuard;
using GuardHelperBenchClock = std::chrono::steady_clock;

// A helper that ended cleanly is gone well within this; its own end pause is 0.2 s.
constexpr double guardHelperBenchExitWait = 5.0;
constexpr double guardHelperBenchIdleWindow = 2.0;
constexpr double guardHelperBenchSettle = 0.2;

double guardHelperBenchSeconds(GuardHelperBenchClock::time_point from, GuardHelperBenchClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

struct GuardHelperBenchChild {
    platform::system::ChildProcess process;
    int pid = 0;
};

// The client's current helper; none without a connection.
std::optional<GuardHelperBenchChild> guardHelperBenchCurrent() {
    auto& client = HelperGuard::state();
    std::lock_guard lock(client.lock);
    if (!client.connection) return std::nullopt;
    return GuardHelperBenchChild{client.connection->process, client.connection->helperIdentity.pid};
}

bool guardHelperBenchNoHelper() {
    auto& client = HelperGuard::state();
    std::lock_guard lock(client.lock);
    return !client.connection;
}

// finishNormally outside any timing, then the helper's exit; false when it is still running.
bool guardHelperBenchFinish(const std::optional<GuardHelperBenchChild>& child) {
    HelperGuard::finishNormally();
    return !child || child->process.hasEnded(guardHelperBenchExitWait);
}

// A "Field:" line of a /proc status file (or of smaps_rollup) as a number; none when absent.
std::optional<long> guardHelperBenchStatusField(const std::filesystem::path& status,
                                                const std::string& field) {
    std::ifstream in(status);
    std::string line;
    const std::string prefix = field + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return std::nullopt;
}

std::optional<long> guardHelperBenchSwitches(const std::filesystem::path& status) {
    const auto voluntary = guardHelperBenchStatusField(status, "voluntary_ctxt_switches");
    const auto involuntary = guardHelperBenchStatusField(status, "nonvoluntary_ctxt_switches");
    if (!voluntary || !involuntary) return std::nullopt;
    return *voluntary + *involuntary;
}

// The switches of every thread of the process (the process's own status file shows only its main
// thread's); the thread count through `threads`.
std::optional<long> guardHelperBenchAllThreadSwitches(int pid, int& threads) {
    std::error_code ec;
    long total = 0;
    threads = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const auto switches = guardHelperBenchSwitches(task.path() / "status");
        if (!switches) return std::nullopt;
        total += *switches;
        ++threads;
    }
    if (ec || threads == 0) return std::nullopt;
    return total;
}

// The client's helpers from the program itself for argument 1, else from this binary; undone when
// the benchmark ends.
struct GuardHelperBenchExecutable {
    explicit GuardHelperBenchExecutable(const benchmark::State& state) : program(state.range(0) == 1) {
        if (!program) return;
        HelperGuard::ClientCollaborators collaborators;
        collaborators.executable = []() -> std::optional<std::filesystem::path> { return QUORVEL_PROGRAM; };
        auto& context = platform::ProcessContext::current();
        context.drop<HelperGuard::Client>();
        context.get<HelperGuard::Client>([&] { return new HelperGuard::Client(std::move(collaborators)); });
    }
    ~GuardHelperBenchExecutable() {
        if (program) platform::ProcessContext::current().drop<HelperGuard::Client>();
    }
    GuardHelperBenchExecutable(const GuardHelperBenchExecutable&) = delete;
    GuardHelperBenchExecutable& operator=(const GuardHelperBenchExecutable&) = delete;
    const bool program;
};

void BM_GuardHelperSpawnToReady(benchmark::State& state) {
    const GuardHelperBenchExecutable executable(state);
    int notExited = 0;
    for (auto _ : state) {
        if (!guardHelperBenchNoHelper()) {
            state.SkipWithError("a helper was still connected before the start");
            break;
        }
        const auto from = GuardHelperBenchClock::now();
        const bool ready = HelperGuard::start();
        state.SetIterationTime(guardHelperBenchSeconds(from, GuardHelperBenchClock::now()));
        const auto child = guardHelperBenchCurrent();
        if (!guardHelperBenchFinish(child)) ++notExited;
        if (!ready) {
            state.SkipWithError("the helper did not become ready");
            break;
        }
    }
    state.counters["helpers_not_exited"] = notExited;
}
BENCHMARK(BM_GuardHelperSpawnToReady)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorvel::bench::runs(5))
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

void BM_GuardHelperAcquireSlap(benchmark::State& state) {
    if (!HelperGuard::start()) {
        state.SkipWithError("the helper did not become ready");
        HelperGuard::finishNormally();
        return;
    }
    double releaseSeconds = 0;
    for (auto _ : state) {
        const auto from = GuardHelperBenchClock::now();
        const bool acquired = HelperGuard::acquireSlap();
        state.SetIterationTime(guardHelperBenchSeconds(from, GuardHelperBenchClock::now()));
        if (!acquired) {
            state.SkipWithError("the helper did not grant the accelerometer");
            break;
        }
        const auto releaseFrom = GuardHelperBenchClock::now();
        const bool released = HelperGuard::releaseSlap();
        releaseSeconds += guardHelperBenchSeconds(releaseFrom, GuardHelperBenchClock::now());
        if (!released) {
            state.SkipWithError("the helper did not confirm the release");
            break;
        }
    }
    state.counters["release_ms"] =
        benchmark::Counter(releaseSeconds * 1000.0, benchmark::Counter::kAvgIterations);
    const auto child = guardHelperBenchCurrent();
    state.counters["helpers_not_exited"] = guardHelperBenchFinish(child) ? 0 : 1;
}
BENCHMARK(BM_GuardHelperAcquireSlap)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorvel::bench::runs(1))
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

void BM_GuardHelperNormalExitHoldingGlobe(benchmark::State& state) {
    const auto& machine = platform::sim::SystemState::shared();
    int notExited = 0;
    int notRestored = 0;
    for (auto _ : state) {
        const int actionBefore = machine.globeKey().liveAction;
        if (!HelperGuard::start() || !HelperGuard::ensureGlobe(std::nullopt, std::nullopt)) {
            state.SkipWithError("the helper did not take the Globe key");
            HelperGuard::finishNormally();
            break;
        }
        const auto child = guardHelperBenchCurrent();
        const auto from = GuardHelperBenchClock::now();
        HelperGuard::finishNormally();
        state.SetIterationTime(guardHelperBenchSeconds(from, GuardHelperBenchClock::now()));
        if (child && !child->process.hasEnded(guardHelperBenchExitWait)) ++notExited;
        if (machine.globeKey().liveAction != actionBefore) ++notRestored;
    }
    state.counters["helpers_not_exited"] = notExited;
    state.counters["globe_not_restored"] = notRestored;
}
BENCHMARK(BM_GuardHelperNormalExitHoldingGlobe)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(quorvel::bench::runs(3))
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

// A quit with no helper running and nothing on disk for one to restore. Each helper the quit starts
// is counted and waited for outside the timing, so none outlives its iteration.
void BM_GuardQuitWithoutGuard(benchmark::State& state) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        state.SkipWithError("no path of our own executable");
        return;
    }
    int started = 0;
    HelperGuard::ClientCollaborators collaborators;
    collaborators.executable = [self, &started]() -> std::optional<std::filesystem::path> {
        ++started;
        return self;
    };
    auto& context = platform::ProcessContext::current();
    context.drop<HelperGuard::Client>();
    context.get<HelperGuard::Client>([&] { return new HelperGuard::Client(std::move(collaborators)); });
    auto ended = [] {
        auto& client = HelperGuard::state();
        std::lock_guard lock(client.lock);
        return client.endedHelpersSeen;
    };
    int notExited = 0;
    for (auto _ : state) {
        if (!guardHelperBenchNoHelper()) {
            state.SkipWithError("a helper was still connected before the quit");
            break;
        }
        const auto from = GuardHelperBenchClock::now();
        HelperGuard::finishNormally();
        state.SetIterationTime(guardHelperBenchSeconds(from, GuardHelperBenchClock::now()));
        const auto deadline =
            GuardHelperBenchClock::now() + std::chrono::duration<double>(guardHelperBenchExitWait);
        while (ended() < std::size_t(started) && GuardHelperBenchClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (ended() < std::size_t(started)) ++notExited;
    }
    context.drop<HelperGuard::Client>();
    state.counters["helpers_started"] =
        benchmark::Counter(double(started), benchmark::Counter::kAvgIterations);
    state.counters["helpers_not_exited"] = notExited;
}
BENCHMARK(BM_GuardQuitWithoutGuard)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(quorvel::bench::runs(5))
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

// One fresh helper per repetition; the time is the idle window itself and says nothing.
void BM_GuardHelperIdle(benchmark::State& state) {
    const GuardHelperBenchExecutable executable(state);
    if (!HelperGuard::start()) {
        state.SkipWithError("the helper did not become ready");
        HelperGuard::finishNormally();
        return;
    }
    const auto child = guardHelperBenchCurrent();
    if (!child || child->pid < 2) {
        state.SkipWithError("no helper pid");
        HelperGuard::finishNormally();
        return;
    }
    const std::filesystem::path proc = "/proc/" + std::to_string(child->pid);
    const auto status = proc / "status";
    const auto rollup = proc / "smaps_rollup";
    double residentKB = 0;
    double anonymousKB = 0;
    double proportionalKB = 0;
    long wakeUps = 0;
    long allThreadWakeUps = 0;
    int threads = 0;
    for (auto _ : state) {
        // Lets the reply to the greeting go out and the helper fall back into its wait.
        std::this_thread::sleep_for(std::chrono::duration<double>(guardHelperBenchSettle));
        const auto rss = guardHelperBenchStatusField(status, "VmRSS");
        const auto anonymous = guardHelperBenchStatusField(status, "RssAnon");
        const auto proportional = guardHelperBenchStatusField(rollup, "Pss");
        const auto before = guardHelperBenchSwitches(status);
        const auto allBefore = guardHelperBenchAllThreadSwitches(child->pid, threads);
        std::this_thread::sleep_for(std::chrono::duration<double>(guardHelperBenchIdleWindow));
        const auto after = guardHelperBenchSwitches(status);
        const auto allAfter = guardHelperBenchAllThreadSwitches(child->pid, threads);
        if (!rss || !anonymous || !proportional || !before || !after || !allBefore || !allAfter) {
            state.SkipWithError("the helper's status could not be read");
            break;
        }
        residentKB = double(*rss);
        anonymousKB = double(*anonymous);
        proportionalKB = double(*proportional);
        wakeUps = *after - *before;
        allThreadWakeUps = *allAfter - *allBefore;
    }
    state.counters["helper_rss_MB"] = residentKB / 1024.0;
    // What of it is the helper's own; the rest is pages of the libraries the executable maps.
    state.counters["helper_anon_MB"] = anonymousKB / 1024.0;
    state.counters["helper_pss_MB"] = proportionalKB / 1024.0;
    state.counters["idle_wakeups"] = double(wakeUps);
    state.counters["idle_wakeups_all_threads"] = double(allThreadWakeUps);
    state.counters["helper_threads"] = threads;
    state.counters["helpers_not_exited"] = guardHelperBenchFinish(child) ? 0 : 1;
}
BENCHMARK(BM_GuardHelperIdle)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(quorvel::bench::runs(1))
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

} // namespace
