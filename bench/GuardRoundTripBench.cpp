// One guard request and its reply over the pipes to a helper process, as the client exchanges them:
// the frame written to the helper's standard input, the helper's loop reading it and answering, the
// reply read back with the client's deadline. The helper is the scripted one, started through the
// platform's child-process path with the guard command line. Target: under 1 ms; the median of the
// repetitions is the figure.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/SmokeRun.hpp"
#include "hardware/guard/protocol/GuardCommandLine.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"
#include "platform/system/ChildProcess.hpp"
#include "platform/system/ProcessIdentity.hpp"

namespace {

using quorvel::ResourceGuardFrame;
using quorvel::ResourceGuardMessage;
namespace io = quorvel::ResourceGuardProtocolIO;

void BM_GuardRoundTrip(benchmark::State& state) {
    const std::string helper = QUORVEL_SCRIPTED_GUARD_HELPER;
    const std::string session = "0b6a3d4e-8c1f-4f7e-9a52-3c9e7d1b2a60";
    const auto start = platform::system::processStartTime(::getpid());
    const auto bootID = platform::system::bootSessionID();
    if (!start || !bootID) {
        state.SkipWithError("no identity for this process");
        return;
    }
    quorvel::ResourceGuardCommandLine line{::getpid(), session, start->seconds, start->microseconds, *bootID};
    auto arguments = line.arguments(helper);
    arguments.erase(arguments.begin());

    platform::system::ignoreBrokenPipeSignal();
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    auto launch = platform::system::ChildProcess::launch(helper, arguments, input[0], output[1]);
    ::close(input[0]);
    ::close(output[1]);
    const int requests = input[1], responses = output[0];
    auto finish = [&] {
        ::close(requests);
        ::close(responses);
    };
    if (!launch.process) {
        state.SkipWithError(("helper not started: " + launch.error).c_str());
        finish();
        return;
    }

    std::uint64_t id = 1;
    auto exchange = [&](ResourceGuardMessage message) {
        const ResourceGuardFrame request(id, session, message);
        if (!io::write(request, requests)) return false;
        const auto reply = io::read(responses, 3.5);
        return reply.kind == io::ReadResult::Kind::frame && reply.frame->requestID == id++ &&
               reply.frame->session == session;
    };
    if (!exchange(ResourceGuardMessage::hello)) {
        state.SkipWithError("no greeting");
        finish();
        return;
    }
    for (auto _ : state) {
        if (!exchange(ResourceGuardMessage::confirmSlapGrowth)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    // The helper ends with its input.
    finish();
}
BENCHMARK(BM_GuardRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(quorvel::bench::repeats(5))
    ->ReportAggregatesOnly(true);

} // namespace
