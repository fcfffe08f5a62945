// The program run as the Globe-key repair tool, for real: this build has no guard service that could
// restore the key, so the run must say it could not confirm the repair and exit with 2.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the program with its profile in `home` and the given extra environment; its exit status, or
// none when it did not end by itself within the bound.
std::optional<int> runProgram(const fs::path& home, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("QUORVEL_"))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    for (const char* var :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        env.push_back(std::string(var) + "=" + (home / var).string());
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = QUORVEL_PROGRAM;
    std::vector<char*> argv{program.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return std::nullopt;

    // A healthy repair run ends in well under a second.
    auto deadline = Clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// The texts of the files with the extension below a folder, one after the other.
std::string textsBelow(const fs::path& folder, const std::string& extension) {
    std::string text;
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.path().extension() != extension) continue;
        std::ifstream in(entry.path());
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

std::string logOf(const fs::path& home) { return textsBelow(home / "XDG_STATE_HOME", ".log"); }

// What the run left in the preference domains.
std::string preferencesOf(const fs::path& home) { return textsBelow(home / "XDG_CONFIG_HOME", ".json"); }

TEST(RepairRun, WithoutAGuardServiceTheRepairIsNotConfirmedAndNothingChanges) {
    fs::path home = fs::path(std::getenv("HOME")) / "repair-run";
    fs::remove_all(home);
    fs::create_directories(home);

    EXPECT_EQ(runProgram(home, {"QUORVEL_GLOBEFIX=1"}), 2);
    auto log = logOf(home);
    EXPECT_NE(log.find("GLOBEFIX: restore+retire не подтверждён; выхожу с receipt/system без изменений"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("GLOBEFIX: системное действие 🌐 восстановлено"), std::string::npos) << log;
    // It ended before the start-up went any further: no engine, no version or first-run bookkeeping.
    EXPECT_EQ(log.find("engine STARTED"), std::string::npos) << log;
    auto preferences = preferencesOf(home);
    for (const char* key : {"lastRunVersion", "didInitialSetup", "launchAtLogin"})
        EXPECT_EQ(preferences.find(key), std::string::npos) << key << " in " << preferences;
    fs::remove_all(home);
}

} // namespace
