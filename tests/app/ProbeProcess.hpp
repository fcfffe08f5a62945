#pragma once
// Runs quorvel-instance-probe as a real process with its home and XDG folders in a given folder,
// so that several probes share the single-instance lock, the notification sockets and the log.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/system/Files.hpp"
#include "settings/Log.hpp"
#include "support/ChildProcess.hpp"

extern char** environ;

namespace quorvel::test {

class ProbeProcess {
  public:
    ProbeProcess(const std::filesystem::path& home, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view entry = *e;
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("QUORVEL_"))
                continue;
            env.emplace_back(entry);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
        env.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
        env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
        env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        auto child =
            spawnChild(QUORVEL_INSTANCE_PROBE, arguments, {.errors = ChildPipes::Errors::own}, envp.data());
        pid_ = child.pid;
        out_ = child.out;
        err_ = child.err;
    }
    ~ProbeProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // Reads the probe's report until it has said `line`; false when it ended without saying it.
    bool waitForLine(const std::string& line) {
        for (;;) {
            if (hasLine(line)) return true;
            if (!readSome()) return false;
        }
    }
    // Without a probe (the spawn failed) there is no one to signal: kill(-1) would reach every
    // process of the user.
    void signal(int signo) {
        if (pid_ > 0) ::kill(pid_, signo);
    }
    // Reads the rest of the report and waits for the end; the wait status.
    int wait() {
        while (readSome()) {
        }
        int status = -1;
        if (pid_ > 0) {
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
        // It has ended: what it said on standard error is all there.
        char buf[512];
        ssize_t n;
        while (err_ >= 0 && ((n = ::read(err_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) errors_.append(buf, static_cast<std::size_t>(n));
        return status;
    }
    const std::string& output() const { return output_; }
    // Standard error, once wait() has returned.
    const std::string& errors() const { return errors_; }

  private:
    bool hasLine(const std::string& line) const {
        std::string whole = "\n" + output_;
        return whole.find("\n" + line + "\n") != std::string::npos;
    }
    // False at the end of the report. A probe that stops talking for a long time is treated as
    // ended, so that a broken build fails the test instead of hanging it.
    bool readSome() {
        if (out_ < 0) return false;
        pollfd p{out_, POLLIN, 0};
        int ready = ::poll(&p, 1, 60000);
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) {
            if (pid_ > 0) ::kill(pid_, SIGKILL);
            return false;
        }
        char buf[512];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string output_;
    std::string errors_;
};

// The log file a probe living in `home` writes.
inline std::string probeLog(const std::filesystem::path& home) {
    auto name = qvLogFileName(platform::foundation::Bundle::main().bundleIdentifier());
    return platform::system::readFile(home / ".local/state" / name).value_or("");
}

inline bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A new private folder for a group of probes, inside the test binary's own home.
inline std::filesystem::path freshProbeHome() {
    static int counter = 0;
    auto dir = std::filesystem::path(std::getenv("HOME")) / ("probe-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace quorvel::test
