#pragma once
// Child processes that talk to us over pipes on their standard input and output, the notice that one
// has ended, and signals sent through process descriptors (pidfds), which keep naming the process
// they were opened for even after its id has been reused.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::system {

// How a child ended.
struct ChildTermination {
    enum class Kind {
        exited,   // `code` is its exit status
        signaled, // `code` is the number of the signal that ended it
        unknown,  // it ended, but its status had been collected elsewhere
    };
    Kind kind = Kind::unknown;
    int code = 0;

    friend bool operator==(const ChildTermination&, const ChildTermination&) = default;
};

// Called once when the child has ended and been reaped, on the waiter thread. It runs in real time
// in either dispatch mode, since the child is a real process. It must not wait for the thread that
// resets the process context.
using ChildTerminationHandler = std::function<void(const ChildTermination&)>;

struct ChildProcessLaunch;

// A child started with pipes as its standard input and output. Copies share the one process; its
// pidfd stays open while a copy lives, so a signal sent through it never reaches a later process
// with the same id.
class ChildProcess {
  public:
    struct Core;

    using Launch = ChildProcessLaunch;

    // Starts `path` (no shell, no search) with `arguments` after the program name. Its standard
    // input is `standardInput`, its standard output `standardOutput`, its standard error the null
    // device; it gets no other descriptor of ours (the caller's own ends of its pipes should be
    // close-on-exec all the same), this environment and working directory, no blocked signal and
    // every ordinary signal at its default action. The descriptors passed stay the caller's to
    // close. It returns once the child is past its exec, when its argument vector may still be
    // unreadable in /proc for a moment. Every child started here is reaped by the waiter, with or
    // without a handler.
    static Launch launch(const std::string& path, const std::vector<std::string>& arguments,
                         int standardInput, int standardOutput, ChildTerminationHandler onTermination = {});

    int pid() const;
    int pidfd() const;
    // pidfd_send_signal: 0 when sent, else the errno it failed with (ESRCH once the child is reaped).
    int sendSignal(int signo) const;
    // The child has exited, reaped or not yet (its id may still read as a live process meanwhile),
    // or does so within `waitSeconds` (real time).
    bool hasEnded(double waitSeconds = 0) const;
    // Set once the child has been reaped, before its handler is called.
    std::optional<ChildTermination> termination() const;

  private:
    explicit ChildProcess(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

struct ChildProcessLaunch {
    std::optional<ChildProcess> process; // set when it started
    std::string error;                   // otherwise what went wrong (the system's text)
};

// Adds close-on-exec to a descriptor's flags; false when they can't be read or set.
bool addCloseOnExec(int fd);

// A pidfd of a process that isn't necessarily ours. Opening one after checking a pid's identity,
// then checking the identity again, pins the process: signals through it can't reach a successor.
class ProcessDescriptor {
  public:
    // Invalid when it couldn't be opened; `error()` then holds the errno (ESRCH: no such process).
    static ProcessDescriptor open(int pid);

    ProcessDescriptor() = default;
    ~ProcessDescriptor();
    ProcessDescriptor(ProcessDescriptor&& other) noexcept;
    ProcessDescriptor& operator=(ProcessDescriptor&& other) noexcept;
    ProcessDescriptor(const ProcessDescriptor&) = delete;
    ProcessDescriptor& operator=(const ProcessDescriptor&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int error() const { return error_; }
    // 0 when sent, else the errno it failed with.
    int sendSignal(int signo) const;
    // Waits at most `timeoutSeconds` for the process to end; true when it has (or had) ended.
    bool waitForExit(double timeoutSeconds) const;

  private:
    int fd_ = -1;
    int error_ = 0;
};

// pidfd_send_signal on any pidfd: 0 when sent, else the errno it failed with.
int sendSignalThroughDescriptor(int pidfd, int signo);

// Makes a write to a pipe whose reader is gone fail with EPIPE instead of ending the process.
// Linux has no switch for one descriptor, so this sets SIGPIPE to be ignored process-wide (children
// started above get it back at its default). True when it was set.
bool ignoreBrokenPipeSignal();

} // namespace platform::system
