#pragma once
// Download sessions with a delegate, as the program's URL sessions run them: a task per URL, started
// with resume() and stopped with cancel(), its body streamed to a temporary file. The delegate's
// callbacks for one session arrive one at a time, in order, on a thread of the session's own (never
// the caller's, and not a queue of virtual time, so a caller may block waiting for them):
//
//   didWriteData       after each piece written: bytes of this piece, written so far, expected
//                      (below 1: unknown)
//   didFinishDownloadingTo
//                      the body is complete in a temporary file, which is removed when the
//                      callback returns: move it away during the callback to keep it
//   didCompleteWithError
//                      last for every task: none on success, the transport's error otherwise
//                      (cancelled for a cancelled task); "finished" always comes before it
//
// The HTTP status is not judged: any body that arrives is handed over. Timeouts, proxies and
// cancellation are the transport's (Transport.hpp). The tasks of one session run one after another.
// A session holds its delegate until it is invalidated and its last callback has returned.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/foundation/URL.hpp"
#include "platform/net/Transport.hpp"

namespace platform::net {

class DownloadTask;

class DownloadSessionDelegate {
  public:
    virtual ~DownloadSessionDelegate() = default;
    virtual void didWriteData(DownloadTask& task, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                              std::int64_t totalBytesExpectedToWrite);
    virtual void didFinishDownloadingTo(DownloadTask& task, const std::filesystem::path& location);
    virtual void didCompleteWithError(DownloadTask& task, const std::optional<TransportError>& error);
};

struct SessionConfiguration {
    // The default configuration: the real transport, the system's proxies, 60 s request timeout.
    static SessionConfiguration defaultConfiguration();

    double timeoutIntervalForRequest = 60.0;
    // None: the transport's own proxy handling (the proxy environment variables).
    std::optional<ProxySettings> proxies;
    // Null: a CurlTransport.
    std::shared_ptr<Transport> transport;
    // Where bodies are written while they arrive; empty: the transport's private folder.
    std::filesystem::path temporaryFolder;
};

enum class TaskState { suspended, running, canceling, completed };

class DownloadTask {
  public:
    virtual ~DownloadTask() = default;
    // Starts the task (a second call does nothing).
    virtual void resume() = 0;
    // Stops the transfer; the task then completes with the cancelled error. A completed task is
    // left as it is.
    virtual void cancel() = 0;
    virtual TaskState state() const = 0;
    virtual const foundation::URL& originalURL() const = 0;
    // Unique within its session, from 1.
    virtual std::uint64_t taskIdentifier() const = 0;
};

class DownloadSession {
  public:
    static std::shared_ptr<DownloadSession> make(SessionConfiguration configuration,
                                                 std::shared_ptr<DownloadSessionDelegate> delegate);
    virtual ~DownloadSession() = default;

    // A new suspended task; none once the session is invalidated.
    virtual std::shared_ptr<DownloadTask> downloadTask(const foundation::URL& url) = 0;
    // Cancels every task and refuses new ones; the delegate is let go after the cancelled tasks'
    // last callbacks. May be called from a callback.
    virtual void invalidateAndCancel() = 0;
    // Refuses new tasks, lets the started ones finish, then lets the delegate go.
    virtual void finishTasksAndInvalidate() = 0;
};

} // namespace platform::net
