#pragma once
// A program under a pseudo-terminal of its own, as a person's terminal runs it: what it writes is
// read into `output`, keys are typed at it, and it is killed when the terminal goes.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::test {

class PseudoTerminal {
  public:
    using Clock = std::chrono::steady_clock;

    // `patience` bounds every wait, for a program that hangs; a healthy run takes a small part of it.
    explicit PseudoTerminal(std::chrono::seconds patience = std::chrono::seconds{30},
                            unsigned short rows = 30, unsigned short columns = 100)
        : patience_(patience), rows_(rows), columns_(columns) {}
    ~PseudoTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Starts argv[0] with the given environment, else this process's after `inChild` ran in the
    // child; false when no pseudo-terminal can be opened here.
    bool start(const std::vector<std::string>& argv,
               const std::optional<std::vector<std::string>>& environment,
               const std::function<void()>& inChild = {}) {
        winsize size{};
        size.ws_row = rows_;
        size.ws_col = columns_;
        const pid_t pid = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid < 0) return false;
        if (pid == 0) {
            if (inChild) inChild();
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            if (environment) {
                std::vector<char*> env;
                for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
                env.push_back(nullptr);
                ::execve(args[0], args.data(), env.data());
            } else {
                ::execv(args[0], args.data());
            }
            ::_exit(127);
        }
        pid_ = pid;
        return true;
    }

    // Reads until the output after `from` holds the text; false when it never comes.
    bool waitFor(const std::string& text, std::size_t from = 0) {
        const auto deadline = Clock::now() + patience_;
        while (output.find(text, from) == std::string::npos)
            if (Clock::now() > deadline || !readSome(deadline))
                return output.find(text, from) != std::string::npos;
        return true;
    }

    // The screen drawn last.
    std::string lastFrame() const {
        const auto start = output.rfind("\x1b[H");
        return start == std::string::npos ? output : output.substr(start);
    }

    // Presses a key until the screen shows the text; false when it never does.
    bool pressUntil(const std::string& key, const std::string& shown, int times) {
        for (int i = 0; i < times; ++i) {
            if (lastFrame().find(shown) != std::string::npos) return true;
            const auto at = output.size();
            type(key);
            waitFor("\x1b[H", at);
            // The frame after the key's own.
            readSome(Clock::now() + std::chrono::milliseconds(300));
        }
        return lastFrame().find(shown) != std::string::npos;
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The exit status once the program has ended, reading what it still writes; none when it
    // doesn't end or ends otherwise.
    std::optional<int> waitForExit() {
        if (pid_ <= 0) return std::nullopt; // waitpid(-1) would reap any child
        const auto deadline = Clock::now() + patience_;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (readSome(Clock::now() + std::chrono::milliseconds(50))) {
                }
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                ADD_FAILURE() << "the program ended by signal " << WTERMSIG(status) << "; it wrote last:\n"
                              << tail();
                return std::nullopt;
            }
            readSome(Clock::now() + std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the program did not end; it wrote last:\n" << tail();
        return std::nullopt;
    }

    // The end of what the program wrote, where a sanitizer's report or the last screen is.
    std::string tail(std::size_t bytes = 6000) const {
        return output.size() > bytes ? output.substr(output.size() - bytes) : output;
    }

    // A signal to the program, as another process sends it.
    void signal(int signo) const {
        if (pid_ > 0) ::kill(pid_, signo);
    }

    // The terminal's settings as the program left them.
    std::optional<termios> settings() const {
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return std::nullopt;
        return t;
    }

    pid_t pid() const { return pid_; }
    std::string output;

  private:
    // False when the program's side is closed.
    bool readSome(Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready <= 0) return ready == 0;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    std::chrono::seconds patience_;
    unsigned short rows_, columns_;
    int master_ = -1;
    pid_t pid_ = -1;
};

} // namespace quorvel::test
