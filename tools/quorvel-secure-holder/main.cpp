// Holds secure keyboard input on the simulated machine from another process, as a password prompt
// of some other program would: started with one argument (required, otherwise unused), it records
// its pid as a hold in the machine named by QUORVEL_SIM_SYSTEM and keeps it until SIGTERM or SIGINT,
// then gives it back and exits 0. Once the hold is recorded it writes "ready" and a line feed to
// standard output, so whoever started it can wait for that rather than guess. Anything it cannot do ends with status 1 and a line on standard
// error. A holder killed outright holds nothing either: a pid that no longer runs counts as released.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/sim/SystemState.hpp"

namespace {

int refuse(const std::string& why) {
    std::fprintf(stderr, "quorvel-secure-holder: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    (void)argv;
    if (argc != 2) return refuse("takes one argument");
    const char* folder = std::getenv(platform::sim::SystemState::environmentVariable);
    if (!folder || !*folder)
        return refuse(std::string(platform::sim::SystemState::environmentVariable) +
                      " is not set: no simulated machine to hold secure input on");
    // Blocked before the hold is visible, so a terminate sent as soon as it shows is never lost.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) return refuse("cannot block its signals");

    platform::sim::SystemState machine{std::filesystem::path(folder)};
    if (!machine.usable()) return refuse(machine.refusal());
    const int pid = static_cast<int>(::getpid());
    if (!machine.addSecureInputHold(pid))
        return refuse("cannot record the hold in " + machine.folder().string());

    // Whoever waits for the report may have gone: a closed pipe must not end the hold.
    std::signal(SIGPIPE, SIG_IGN);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    int received = 0;
    while (::sigwait(&stops, &received) != 0) {
    }
    if (!machine.removeSecureInputHold(pid))
        return refuse("cannot remove the hold from " + machine.folder().string());
    return 0;
}
