#pragma once
// A child process of the test that waits on a pipe: it ends when the test lets it go and is reaped
// when the test asks (or at the latest when it is destroyed), so a test can look at it alive, ended
// but not reaped, and gone.

#include <cerrno>
#include <cstdio>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::test {

class WaitingChild {
  public:
    WaitingChild() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only its own pipe: a write end of another child's pipe kept here would keep that one alive.
            ::dup2(fds[0], STDIN_FILENO);
            ::close_range(STDERR_FILENO + 1, ~0U, 0);
            char c;
            while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        if (pid_ < 0) {
            ::close(fds[1]);
            return;
        }
        writeEnd_ = fds[1];
    }
    ~WaitingChild() {
        release();
        reap();
    }
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // The child ends (soon after; reap or waitEnded to be sure).
    void release() {
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
    }
    // Waits until it has ended and leaves it unreaped.
    void waitEnded() {
        if (pid_ <= 0 || reaped_) return;
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    void reap() {
        if (pid_ <= 0 || reaped_) return;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

  private:
    pid_t pid_ = -1;
    int writeEnd_ = -1;
    bool reaped_ = false;
};

} // namespace quorvel::test
