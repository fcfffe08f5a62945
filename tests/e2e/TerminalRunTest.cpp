// The program with the simulated desktop on a terminal, for real: started under a pseudo-terminal
// with a fresh profile, typed at, and quit with its key.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds for a program that hangs; a healthy run takes a small part of them.
constexpr std::chrono::seconds kPatience{30};

class Terminal {
  public:
    ~Terminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    // False when no pseudo-terminal can be opened here.
    bool start(const char* program, const char* argument, const fs::path& home) {
        winsize size{};
        size.ws_row = 30;
        size.ws_col = 100;
        pid_t pid = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid < 0) return false;
        if (pid == 0) {
            setenv("HOME", home.c_str(), 1);
            for (const char* var :
                 {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
                setenv(var, (home / var).c_str(), 1);
            setenv("TERM", "xterm", 1);
            ::execl(program, program, argument, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pid_ = pid;
        return true;
    }

    // Reads until the output after `from` holds the text; false when it never comes.
    bool waitFor(const std::string& text, std::size_t from = 0) {
        auto deadline = Clock::now() + kPatience;
        while (output.find(text, from) == std::string::npos) {
            if (Clock::now() > deadline || !readSome(deadline))
                return output.find(text, from) != std::string::npos;
        }
        return true;
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The exit status once the program has ended, reading what it still writes; none when it
    // doesn't end or ends otherwise.
    std::optional<int> waitForExit() {
        if (pid_ <= 0) return std::nullopt; // waitpid(-1) would reap any child
        auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                while (readSome(Clock::now() + std::chrono::milliseconds(50))) {
                }
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return std::nullopt;
            }
            readSome(Clock::now() + std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // The terminal's settings as the program left them.
    std::optional<termios> settings() const {
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return std::nullopt;
        return t;
    }

    std::string output;

  private:
    // False when the program's side is closed.
    bool readSome(Clock::time_point until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{master_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready <= 0) return ready == 0;
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
};

TEST(TerminalRun, TypingInTheWrongLayoutShowsTheFixedWordAndTheQuitKeyEndsTheProgram) {
    fs::path home = fs::path(std::getenv("HOME")) / "terminal-run";
    fs::create_directories(home);
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", home)) GTEST_SKIP() << "no pseudo-terminal here";

    // The first picture of the desktop, then the language data loaded and the status item in place.
    bool drawn = terminal.waitFor("Quorvel on a simulated desktop");
    ASSERT_TRUE(drawn) << terminal.output;
    ASSERT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
    ASSERT_TRUE(terminal.waitFor(" EN")) << terminal.output;

    std::size_t typedAt = terminal.output.size();
    terminal.type("ghbdtn ");
    EXPECT_TRUE(terminal.waitFor("привет ", typedAt)) << terminal.output.substr(typedAt);
    EXPECT_TRUE(terminal.waitFor("Russian – PC", typedAt));

    // A paste comes faster than the engine retypes: the keys that arrive while it types land after
    // its typing, and each word is fixed whole (on Russian – PC "vbhworld" first shows Cyrillic).
    typedAt = terminal.output.size();
    terminal.type("vbhworld ghbdtn vbhworld ghbdtn ");
    EXPECT_TRUE(terminal.waitFor("привет vbhworld привет vbhworld привет ", typedAt))
        << terminal.output.substr(typedAt);

    terminal.type("\x11"); // Ctrl-Q
    EXPECT_EQ(terminal.waitForExit(), 0);
    // The terminal is as it was: its own screen, lines and echo back.
    EXPECT_NE(terminal.output.find("\x1b[?1049l"), std::string::npos);
    if (auto settings = terminal.settings()) {
        EXPECT_TRUE(settings->c_lflag & ICANON);
        EXPECT_TRUE(settings->c_lflag & ECHO);
    }
}

// The settings file of the program's own domain in a fresh profile, and what the program left there.
struct Profile {
    explicit Profile(const char* name) : home(fs::path(std::getenv("HOME")) / name) {
        fs::remove_all(home);
        fs::create_directories(folder());
    }
    fs::path folder() const { return home / "XDG_CONFIG_HOME" / "quorvel"; }
    fs::path file() const { return folder() / "ru.quorvel.app.dev.json"; }
    std::string log() const {
        std::ifstream in(home / "XDG_STATE_HOME" / "Quorvel-dev.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<fs::path> setAside() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(folder()))
            if (e.path().filename().string().rfind("ru.quorvel.app.dev.json.corrupt-", 0) == 0)
                out.push_back(e.path());
        return out;
    }
    fs::path home;
};

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts the program on the profile, checks that it corrects a wrong-layout word (the default of
// "autoEnabled", which the files below would turn off) and quits it. False when no pseudo-terminal
// can be had here.
bool runOnDefaults(const Profile& profile) {
    Terminal terminal;
    if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", profile.home)) return false;
    EXPECT_TRUE(terminal.waitFor("warm: ")) << terminal.output;
    EXPECT_TRUE(terminal.waitFor(" EN")) << terminal.output;
    std::size_t typedAt = terminal.output.size();
    terminal.type("ghbdtn ");
    EXPECT_TRUE(terminal.waitFor("привет ", typedAt)) << terminal.output.substr(typedAt);
    terminal.type("\x11");
    EXPECT_EQ(terminal.waitForExit(), 0);
    return true;
}

TEST(TerminalRun, ADamagedSettingsFileIsSetAsideAndTheProgramStartsOnItsDefaults) {
    Profile profile("terminal-damaged");
    const std::string damaged = R"({"autoEnabled": false, "soundVolume": 0.2,)";
    std::ofstream(profile.file()) << damaged;
    if (!runOnDefaults(profile)) GTEST_SKIP() << "no pseudo-terminal here";
    auto log = profile.log();
    EXPECT_NE(log.find("настройки: файл " + profile.file().string() + " повреждён (не JSON"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("отложен как ru.quorvel.app.dev.json.corrupt-"), std::string::npos) << log;
    // The user's bytes are kept beside, for them only; a fresh file took the old one's place.
    auto aside = profile.setAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contents(aside[0]), damaged);
    EXPECT_EQ(fs::status(aside[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto fresh = nlohmann::json::parse(contents(profile.file()), nullptr, false);
    EXPECT_TRUE(fresh.is_object()) << contents(profile.file());
    fs::remove_all(profile.home);
}

TEST(TerminalRun, ALinkInPlaceOfTheSettingsFileIsNeitherFollowedNorReplaced) {
    Profile profile("terminal-linked");
    auto elsewhere = profile.home / "elsewhere.json";
    const std::string theirs = R"({"autoEnabled": false})";
    std::ofstream(elsewhere) << theirs;
    fs::create_symlink(elsewhere, profile.file());
    if (!runOnDefaults(profile)) GTEST_SKIP() << "no pseudo-terminal here";
    auto log = profile.log();
    EXPECT_NE(log.find("настройки: на месте файла " + profile.file().string() + " символическая ссылка"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_symlink(profile.file()));
    EXPECT_EQ(contents(elsewhere), theirs);
    EXPECT_TRUE(profile.setAside().empty());
    fs::remove_all(profile.home);
}

TEST(TerminalRun, TheQuitKeysActAtOnceBehindALongPaste) {
    // 3,000 pasted keys are typed at a keyboard's pace, two minutes of them; the quit key that
    // follows them must not wait for that.
    for (const char* quit : {"\x11", "\x03"}) {
        SCOPED_TRACE(quit[0] == 0x11 ? "Ctrl-Q" : "Ctrl-C");
        fs::path home = fs::path(std::getenv("HOME")) / (quit[0] == 0x11 ? "paste-q" : "paste-c");
        fs::create_directories(home);
        Terminal terminal;
        if (!terminal.start(QUORVEL_PROGRAM, "--sim-terminal", home))
            GTEST_SKIP() << "no pseudo-terminal here";
        ASSERT_TRUE(terminal.waitFor(" EN")) << terminal.output;

        std::string paste;
        while (paste.size() < 3000) paste += "the quick brown fox ";
        terminal.type(paste + quit);
        EXPECT_EQ(terminal.waitForExit(), 0) << "still typing the paste";
        EXPECT_NE(terminal.output.find("\x1b[?1049l"), std::string::npos);
    }
}

} // namespace
