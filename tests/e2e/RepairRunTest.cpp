// The program run as the Globe-key repair tool, for real: it has its guard helper (the program
// itself, started again) restore the Globe key's system action and retire an older generation's
// receipt, then ends before the start-up goes any further; what it can't confirm changes nothing
// and ends with 2.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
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

#include <nlohmann/json.hpp>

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

fs::path repairDataFolder(const fs::path& home) { return home / "XDG_DATA_HOME" / "Quorvel"; }
fs::path repairGlobeSettingFile(const fs::path& home) {
    return home / "XDG_CONFIG_HOME" / "quorvel" / "com.apple.HIToolbox.json";
}

std::string repairReadAll(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Globe key's setting as the domain file holds it; none when it is absent.
std::optional<int> repairGlobeSetting(const fs::path& home) {
    const auto domain = nlohmann::json::parse(repairReadAll(repairGlobeSettingFile(home)), nullptr, false);
    if (!domain.is_object() || !domain.contains("AppleFnUsageType")) return std::nullopt;
    return domain["AppleFnUsageType"].get<int>();
}

// The start-up's own bookkeeping never ran.
void repairExpectNoStartUp(const std::string& log, const fs::path& home) {
    EXPECT_EQ(log.find("engine STARTED"), std::string::npos) << log;
    auto preferences = preferencesOf(home);
    for (const char* key : {"lastRunVersion", "didInitialSetup", "launchAtLogin"})
        EXPECT_EQ(preferences.find(key), std::string::npos) << key << " in " << preferences;
}

class RepairRun : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::path(std::getenv("HOME")) / "repair-run";
        fs::remove_all(home);
        fs::create_directories(repairDataFolder(home));
        fs::create_directories(repairGlobeSettingFile(home).parent_path());
    }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
};

TEST_F(RepairRun, TheHelperRestoresTheGlobeKeyAndRetiresTheOlderReceipt) {
    struct Case {
        std::string name;
        std::optional<std::string> olderReceipt;
        std::optional<int> settingBefore;
        std::optional<int> settingAfter;
    };
    const std::vector<Case> cases = {
        {"nothing left behind", std::nullopt, std::nullopt, std::nullopt},
        {"an older take still in force", "2", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::create_directories(repairDataFolder(home));
        fs::create_directories(repairGlobeSettingFile(home).parent_path());
        if (c.olderReceipt) std::ofstream(repairDataFolder(home) / "globe-fn-receipt") << *c.olderReceipt;
        if (c.settingBefore)
            std::ofstream(repairGlobeSettingFile(home))
                << R"({"AppleFnUsageType":)" << *c.settingBefore << "}";

        EXPECT_EQ(runProgram(home, {"QUORVEL_GLOBEFIX=1"}), 0);
        const auto log = logOf(home);
        EXPECT_NE(log.find("GLOBEFIX: системное действие 🌐 восстановлено и legacy receipt retired"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(fs::exists(repairDataFolder(home) / "globe-fn-receipt"));
        EXPECT_EQ(repairGlobeSetting(home), c.settingAfter);
        repairExpectNoStartUp(log, home);
    }
}

TEST_F(RepairRun, AGlobeLockHeldElsewhereLeavesEverythingAsItWasAndEndsWith2) {
    std::ofstream(repairDataFolder(home) / "globe-fn-receipt") << "2";
    std::ofstream(repairGlobeSettingFile(home)) << R"({"AppleFnUsageType":0})";
    const int lock = ::open((repairDataFolder(home) / "resource-guard-globe.lock").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    EXPECT_EQ(runProgram(home, {"QUORVEL_GLOBEFIX=1"}), 2);
    ::close(lock);
    const auto log = logOf(home);
    EXPECT_NE(log.find("globe migration: общий lock занят живым/зависшим helper — ничего не трогаю"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("GLOBEFIX: restore+retire не подтверждён; выхожу с receipt/system без изменений"),
              std::string::npos)
        << log;
    EXPECT_EQ(repairReadAll(repairDataFolder(home) / "globe-fn-receipt"), "2");
    EXPECT_EQ(repairGlobeSetting(home), std::optional<int>(0));
    repairExpectNoStartUp(log, home);
}

} // namespace
