// An update installed by the program itself, for real: a copy of the program in a bundle folder of
// its own, a signed feed beside it, the program under a pseudo-terminal checking from its menu,
// answering the update-found alert and the ready banner from the keyboard, and coming back as the
// new version.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/Sha256.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/sim/ToneSpeaker.hpp"
#include "support/ChildProcess.hpp"
#include "support/PseudoTerminal.hpp"
#include "support/TarWriter.hpp"
#include "tools/support/SigningKey.hpp"

namespace update_relaunch_test {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Bounds for a program that hangs; a healthy run takes a small part of them.
constexpr std::chrono::seconds kUpdatePatience{30};

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The program under a pseudo-terminal of its own, taller than the default for the banner.
class UpdateTerminal : public quorvel::test::PseudoTerminal {
  public:
    UpdateTerminal() : PseudoTerminal(kUpdatePatience, 40) {}
};

std::string infoPlist(const std::string& version, const std::string& feed, const std::string& key) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>ru.quorvel.app.dev</string>"
           "<key>CFBundleVersion</key><string>" +
           version + "</string><key>CFBundleShortVersionString</key><string>" + version +
           "</string><key>SUFeedURL</key><string>" + feed + "</string><key>SUPublicEDKey</key><string>" +
           key + "</string></dict></plist>\n";
}

// The program without its debug information: the archive stays small enough to pack, check and
// unpack in a moment.
std::string programBytes(const fs::path& folder) {
    const fs::path stripped = folder / "quorvel-stripped";
    const std::string strip = QUORVEL_STRIP;
    if (!strip.empty()) {
        auto child = quorvel::test::spawnChild(
            strip, {"--strip-debug", "-o", stripped.string(), QUORVEL_PROGRAM}, {.quietInput = true});
        int status = -1;
        if (child.pid > 0) ::waitpid(child.pid, &status, 0);
        if (status == 0) return fileText(stripped);
    }
    return fileText(QUORVEL_PROGRAM);
}

// Version 2.3.7 installed in "Applications/Quorvel.app" of a fresh home, its feed offering 9.0 in a
// signed archive of the same program, and a profile past its first run.
class InstalledCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::path(std::getenv("HOME")) /
               ("update-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(home);
        bundle = home / "Applications" / "Quorvel.app";
        const fs::path served = home / "Served";
        fs::create_directories(served);
        const std::string program = programBytes(served);
        const std::string feedURL = platform::foundation::URL::fileURL(served / "feed.xml").absoluteString();

        writeText(bundle / "quorvel", program);
        fs::permissions(bundle / "quorvel", fs::perms::owner_all);
        writeText(bundle / "Contents" / "Info.plist", infoPlist("2.3.7", feedURL, key.publicBase64()));

        using quorvel::test::TarMember;
        const fs::path archive = served / "Quorvel-9.0.tar.gz";
        quorvel::test::writeTarGz(archive, {{TarMember::Kind::folder, "Quorvel.app", {}, 0755},
                                            {TarMember::Kind::folder, "Quorvel.app/Contents", {}, 0755},
                                            {TarMember::Kind::file, "Quorvel.app/Contents/Info.plist",
                                             infoPlist("9.0", feedURL, key.publicBase64())},
                                            {TarMember::Kind::file, "Quorvel.app/quorvel", program, 0755}});
        const std::string bytes = fileText(archive);
        writeText(served / "feed.xml", "<feed><item version=\"9.0\" url=\"" +
                                           platform::foundation::URL::fileURL(archive).absoluteString() +
                                           "\" length=\"" + std::to_string(bytes.size()) + "\" sha256=\"" +
                                           platform::crypto::lowerHex(
                                               platform::crypto::Sha256::digest(bytes.data(), bytes.size())) +
                                           "\" signature=\"" + key.sign(bytes) + "\"/></feed>\n");

        writeText(home / "XDG_CONFIG_HOME" / "quorvel" / "ru.quorvel.app.dev.json",
                  R"({"didInitialSetup": true, "didShowWelcome": true})");
        words = home / "words.wav";
        platform::sim::ToneSpeaker().writeWav("good day", words);
    }
    void TearDown() override { fs::remove_all(home); }

    std::vector<std::string> environment() const {
        std::vector<std::string> env{"HOME=" + home.string(), "TERM=xterm", "QUORVEL_UPDATER=1"};
        for (const char* var :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            env.push_back(std::string(var) + "=" + (home / var).string());
        return env;
    }
    std::vector<std::string> arguments() const {
        return {(bundle / "quorvel").string(), "--sim-terminal", "--mic", words.string()};
    }
    std::string log() const { return fileText(home / "XDG_STATE_HOME" / "Quorvel-dev.log"); }
    nlohmann::json settings() const {
        return nlohmann::json::parse(
            fileText(home / "XDG_CONFIG_HOME" / "quorvel" / "ru.quorvel.app.dev.json"), nullptr, false);
    }

    // Started, checked from the menu, the update-found alert answered Install: the ready banner
    // shows. False when no pseudo-terminal can be had here.
    bool startAndCheck(UpdateTerminal& terminal) {
        if (!terminal.start(arguments(), environment())) return false;
        EXPECT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
        EXPECT_TRUE(terminal.waitFor("resource-сторож: запущен (pid ")) << terminal.output;
        std::size_t at = terminal.output.size();
        terminal.type("\x1b[109;5u"); // Ctrl-M, told apart from Return
        EXPECT_TRUE(terminal.waitFor("── menu", at)) << terminal.output.substr(at);
        EXPECT_TRUE(terminal.pressUntil("\x1b[B", "> Check for Updates…", 20)) << terminal.lastFrame();
        at = terminal.output.size();
        terminal.type("\r");
        // The framework's own window, in the interface language; Install is marked first.
        EXPECT_TRUE(terminal.waitFor("A new version of Quorvel is available: 9.0", at))
            << terminal.output.substr(at);
        EXPECT_TRUE(terminal.waitFor("button \"Install\"", at));
        at = terminal.output.size();
        terminal.type("\r");
        EXPECT_TRUE(terminal.waitFor("Quorvel 9.0 is ready", at)) << terminal.output.substr(at);
        EXPECT_TRUE(terminal.waitFor("Ctrl-N banner", at));
        return true;
    }

    // The guard helper's process the program started first, as its log says.
    std::optional<pid_t> firstHelper() const {
        std::smatch found;
        const std::string text = log();
        if (!std::regex_search(text, found, std::regex("resource-сторож: запущен \\(pid ([0-9]+)\\)")))
            return std::nullopt;
        return static_cast<pid_t>(std::stol(found[1]));
    }

    fs::path home, bundle, words;
    quorvel::tools::SigningKey key;
};

class TerminalUpdate : public InstalledCopy {};
class UpdateRelaunch : public InstalledCopy {};

TEST_F(TerminalUpdate, TheReadyBannerTakesTheKeysAndUpdateBringsTheNewVersionBackInTheSameTerminal) {
    UpdateTerminal terminal;
    if (!startAndCheck(terminal)) GTEST_SKIP() << "no pseudo-terminal here";

    // Ctrl-N gives the banner the keys, its coral action marked; the arrows move the mark.
    std::size_t at = terminal.output.size();
    terminal.type("\x0e");
    ASSERT_TRUE(terminal.waitFor("banner · it has the keys", at)) << terminal.output.substr(at);
    EXPECT_TRUE(terminal.waitFor("> button \"Update automatically\" (coral)", at));
    EXPECT_TRUE(terminal.waitFor("Escape close · Ctrl-N back", at));
    ASSERT_TRUE(terminal.pressUntil("\x1b[D", "> button \"Update\"\x1b", 3)) << terminal.lastFrame();

    at = terminal.output.size();
    terminal.type("\r");
    // The terminal is given back, then taken again by the new version, in the same process.
    ASSERT_TRUE(terminal.waitFor("\x1b[?1049l", at)) << terminal.output.substr(at);
    const std::size_t left = terminal.output.find("\x1b[?1049l", at);
    ASSERT_TRUE(terminal.waitFor("Quorvel on a simulated desktop", left)) << terminal.output.substr(left);
    ASSERT_TRUE(terminal.waitFor("launched; v9.0", left)) << terminal.output.substr(left);
    EXPECT_NE(fileText(bundle / "Contents" / "Info.plist").find("<string>9.0</string>"), std::string::npos);
    // Update, not its coral neighbour: silent updates stay off.
    EXPECT_FALSE(settings().value("silentAutoUpdate", false)) << settings().dump();

    // The new version quits as any run does, and leaves the terminal as it found it.
    at = terminal.output.size();
    terminal.type("\x11");
    EXPECT_EQ(terminal.waitForExit(), 0);
    EXPECT_NE(terminal.output.find("\x1b[?1049l", at), std::string::npos);
}

TEST_F(UpdateRelaunch, AfterAnInstallTheProgramQuitsNormallyAndStartsAgainFromItsPathWithItsArguments) {
    UpdateTerminal terminal;
    if (!startAndCheck(terminal)) GTEST_SKIP() << "no pseudo-terminal here";
    const auto helper = firstHelper();
    ASSERT_TRUE(helper) << log();
    ASSERT_TRUE(fs::exists("/proc/" + std::to_string(*helper)));

    // "Update automatically": the setting it turns on reaches the new run.
    std::size_t at = terminal.output.size();
    terminal.type("\x0e");
    ASSERT_TRUE(terminal.waitFor("> button \"Update automatically\" (coral)", at))
        << terminal.output.substr(at);
    at = terminal.output.size();
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitFor("launched; v9.0", at)) << terminal.output.substr(at);

    const std::string log = this->log();
    EXPECT_NE(log.find("обновление: выхожу и запускаю " + (bundle / "quorvel").string() + " заново"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("launched; v9.0-dev"), std::string::npos);
    EXPECT_NE(log.find("(prev 2.3.7)"), std::string::npos);
    // The same process, now the program at the start path (not the deleted file) with the same
    // arguments.
    const auto proc = "/proc/" + std::to_string(terminal.pid());
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(proc + "/exe", ec), bundle / "quorvel");
    std::string expected;
    for (const auto& argument : arguments()) expected += argument + '\0';
    EXPECT_EQ(fileText(proc + "/cmdline"), expected);
    // The old run told its guard helper, which ended and was reaped; the new run has its own.
    const auto helperProc = "/proc/" + std::to_string(*helper);
    EXPECT_FALSE(fs::exists(helperProc)) << fileText(helperProc + "/stat");
    EXPECT_TRUE(settings().value("silentAutoUpdate", false)) << settings().dump();

    terminal.type("\x11");
    EXPECT_EQ(terminal.waitForExit(), 0);
}

} // namespace update_relaunch_test
