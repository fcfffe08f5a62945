#include "app/UpdateRelaunch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ui/Application.hpp"
#include "platform/updater/BundleInstall.hpp"
#include "settings/Log.hpp"

namespace quorvel::UpdateRelaunch {

namespace {

// Read by the last exit handler: the context is never destroyed, so it is still there.
struct RelaunchAfterQuit {
    std::vector<std::string> arguments; // without the program's name
    std::optional<std::string> program; // set once an installed update asked for the start
};

RelaunchAfterQuit& relaunchAfterQuit() {
    return platform::ProcessContext::current().get<RelaunchAfterQuit>();
}

// The new program gets the standard streams only: this one's single-instance lock, log and sockets
// would otherwise stay open in it, and its own start would find the lock held.
void relaunchClosesOnExec() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

// The children the quit told to end (the guard helper) are waited for, a moment at most, so that
// none stays behind as a zombie of the new program, which never started it and never reaps it.
void relaunchReapsChildren() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
        if (ended > 0 || (ended < 0 && errno == EINTR)) continue;
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return; // none left, or time
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void relaunchStartInstalled() {
    auto& relaunch = relaunchAfterQuit();
    if (!relaunch.program) return;
    std::string program = *relaunch.program;
    std::vector<char*> argv{program.data()};
    for (auto& argument : relaunch.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    relaunchReapsChildren();
    relaunchClosesOnExec();
    ::execv(program.c_str(), argv.data());
    // Not started: the process ends as a normal quit, with a word for whoever started it.
    std::fprintf(stderr, "quorvel: the updated program could not be started from %s: %s\n", program.c_str(),
                 std::strerror(errno));
}

} // namespace

void install(int argc, char** argv) {
    auto& relaunch = relaunchAfterQuit();
    relaunch.arguments.assign(argv + std::min(argc, 1), argv + argc);
    std::atexit(relaunchStartInstalled);
    platform::updater::setRelaunchHandler([] {
        auto& asked = relaunchAfterQuit();
        asked.program = platform::foundation::Bundle::main().launchedExecutablePath().string();
        qvLog("обновление: выхожу и запускаю {} заново", qvLogValue(*asked.program));
        platform::ui::Application::shared().terminate();
    });
}

} // namespace quorvel::UpdateRelaunch
