// Feeds every fuzz target its seeds and saved crash inputs (tests/fixtures/fuzz/<target>/), each
// input in a child process of its own with a scratch home, as libFuzzer would run it once: a crash,
// a leak, an escaped exception, a hang or a refused input fails the run, naming the target and the
// file, and the other inputs still run.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sim/Machine.hpp"

#define QUORVEL_FUZZ_TARGET(name) extern "C" int quorvelFuzzEntry_##name(const std::uint8_t*, std::size_t);
#include "FuzzTargets.inc"
#undef QUORVEL_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;
    Entry entry;
};

constexpr Target targets[] = {
#define QUORVEL_FUZZ_TARGET(name) {#name, quorvelFuzzEntry_##name},
#include "FuzzTargets.inc"
#undef QUORVEL_FUZZ_TARGET
};

// Longer than any input may take; libFuzzer's own run stops one at 10 seconds.
constexpr unsigned inputSeconds = 60;

std::vector<std::uint8_t> contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The child's end: its status, as the parent reads it.
[[noreturn]] void runInput(Entry entry, const std::vector<std::uint8_t>& input) {
    ::alarm(inputSeconds);
    int result = 0;
    try {
        result = entry(input.data(), input.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "uncaught exception: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(3);
    } catch (...) {
        std::fprintf(stderr, "uncaught exception\n");
        std::fflush(stderr);
        std::_Exit(3);
    }
    // A normal exit runs the targets' clean-up and the leak check.
    std::exit(result == 0 || result == -1 ? 0 : 4);
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGALRM) return "no end within " + std::to_string(inputSeconds) + " seconds";
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    switch (WEXITSTATUS(status)) {
    case 3: return "an exception escaped";
    case 4: return "the entry returned neither 0 nor -1";
    case 23: return "LeakSanitizer found a leak";
    default: return "exit status " + std::to_string(WEXITSTATUS(status));
    }
}

// A private home for the run, so nothing reaches the user's own folders; removed at the end.
fs::path makeScratchHome() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-fuzz-replay-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("FuzzSeedReplay: mkdtemp");
        std::exit(2);
    }
    const fs::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_STATE_HOME", "state"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [variable, folder] : folders) {
        const fs::path path = home / folder;
        fs::create_directory(path);
        fs::permissions(path, fs::perms::owner_all);
        ::setenv(variable, path.c_str(), 1);
    }
    ::setenv("TMPDIR", home.c_str(), 1);
    return home;
}

} // namespace

int main() {
    platform::sim::installMachine();
    const fs::path fixtures = QUORVEL_FUZZ_FIXTURES;
    const fs::path home = makeScratchHome();
    int inputs = 0;
    int failures = 0;
    for (const Target& target : targets) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fixtures / target.name, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            std::fprintf(stderr, "FuzzSeedReplay: %s: no seeds in %s\n", target.name,
                         (fixtures / target.name).c_str());
            ++failures;
            continue;
        }
        for (const fs::path& file : files) {
            const auto input = contents(file);
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child < 0) {
                std::perror("FuzzSeedReplay: fork");
                return 2;
            }
            if (child == 0) runInput(target.entry, input);
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ++inputs;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
            ++failures;
            std::fprintf(stderr, "FuzzSeedReplay: %s: %s: %s\n", target.name, file.filename().c_str(),
                         describe(status).c_str());
        }
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
    std::printf("FuzzSeedReplay: %zu targets, %d inputs, %d failed\n", std::size(targets), inputs, failures);
    return failures == 0 ? 0 : 1;
}
