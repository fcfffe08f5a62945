#include "platform/net/DownloadSession.hpp"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/CurlTransport.hpp"

namespace platform::net {

void DownloadSessionDelegate::didWriteData(DownloadTask&, std::int64_t, std::int64_t, std::int64_t) {}
void DownloadSessionDelegate::didFinishDownloadingTo(DownloadTask&, const std::filesystem::path&) {}
void DownloadSessionDelegate::didCompleteWithError(DownloadTask&, const std::optional<TransportError>&) {}

SessionConfiguration SessionConfiguration::defaultConfiguration() { return SessionConfiguration(); }

namespace {

class ThreadedSession;

// A thread is never joined from itself: a delegate may drop the last reference on the worker.
void joinUnlessSelf(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

class ThreadedTask final : public DownloadTask, public std::enable_shared_from_this<ThreadedTask> {
  public:
    ThreadedTask(std::shared_ptr<ThreadedSession> session, foundation::URL url, std::uint64_t identifier)
        : session_(std::move(session)), url_(std::move(url)), identifier_(identifier) {}

    void resume() override;
    void cancel() override;
    TaskState state() const override;
    const foundation::URL& originalURL() const override { return url_; }
    std::uint64_t taskIdentifier() const override { return identifier_; }

    // Guarded by the session's mutex.
    TaskState state_ = TaskState::suspended;
    // Copies go into the task's requests; cancelling it wakes the transfer.
    dispatch::CancellationToken token;

  private:
    // Strong: a task resumed after its session handle is gone still has a session to run in.
    std::shared_ptr<ThreadedSession> session_;
    foundation::URL url_;
    std::uint64_t identifier_;
};

class ThreadedSession final : public DownloadSession, public std::enable_shared_from_this<ThreadedSession> {
  public:
    ThreadedSession(SessionConfiguration configuration, std::shared_ptr<DownloadSessionDelegate> delegate)
        : configuration_(std::move(configuration)), delegate_(std::move(delegate)) {
        if (!configuration_.transport) configuration_.transport = std::make_shared<CurlTransport>();
    }

    // Only the worker itself can drop the last reference while it runs; it has left its loop then.
    ~ThreadedSession() override { joinUnlessSelf(worker_); }

    std::shared_ptr<DownloadTask> downloadTask(const foundation::URL& url) override {
        std::lock_guard lock(mutex_);
        if (invalidated_) return nullptr;
        auto task = std::make_shared<ThreadedTask>(shared_from_this(), url, nextIdentifier_++);
        std::erase_if(tasks_, [](const std::weak_ptr<ThreadedTask>& t) { return t.expired(); });
        tasks_.push_back(task);
        return task;
    }

    void invalidateAndCancel() override {
        std::vector<std::shared_ptr<ThreadedTask>> live;
        {
            std::lock_guard lock(mutex_);
            invalidated_ = true;
            for (const auto& weak : tasks_)
                if (auto task = weak.lock()) live.push_back(std::move(task));
            tasks_.clear();
        }
        // Suspended tasks are queued for their cancelled completion before the delegate may go.
        for (const auto& task : live) task->cancel();
        releaseDelegateIfIdle();
    }

    void finishTasksAndInvalidate() override {
        {
            std::lock_guard lock(mutex_);
            invalidated_ = true;
        }
        releaseDelegateIfIdle();
    }

    void resume(ThreadedTask& task) {
        std::thread finished;
        {
            std::lock_guard lock(mutex_);
            if (task.state_ != TaskState::suspended) return;
            task.state_ = TaskState::running;
            enqueueLocked(task, finished);
        }
        joinUnlessSelf(finished);
    }

    void cancel(ThreadedTask& task) {
        std::thread finished;
        {
            std::lock_guard lock(mutex_);
            if (task.state_ == TaskState::canceling || task.state_ == TaskState::completed) return;
            // A suspended task still completes, on the worker, without a transfer.
            if (task.state_ == TaskState::suspended) enqueueLocked(task, finished);
            task.state_ = TaskState::canceling;
        }
        // Outside the lock: the token runs the transport's wake-up callbacks on this thread.
        task.token.cancel();
        joinUnlessSelf(finished);
    }

    TaskState state(const ThreadedTask& task) const {
        std::lock_guard lock(mutex_);
        return task.state_;
    }

  private:
    // Starts the worker when none runs; a worker that has left its loop is handed back for joining.
    void enqueueLocked(ThreadedTask& task, std::thread& finished) {
        queue_.push_back(task.shared_from_this());
        if (workerRunning_) return;
        workerRunning_ = true;
        finished = std::move(worker_);
        worker_ = std::thread([self = shared_from_this()] { self->work(); });
    }

    void releaseDelegateIfIdle() {
        std::shared_ptr<DownloadSessionDelegate> gone;
        {
            std::lock_guard lock(mutex_);
            if (invalidated_ && !workerRunning_) gone = std::move(delegate_);
        }
        // `gone` may be the last reference, and the delegate may hold this session's handle.
    }

    void work() {
        for (;;) {
            std::shared_ptr<ThreadedTask> task;
            std::shared_ptr<DownloadSessionDelegate> delegate;
            std::shared_ptr<DownloadSessionDelegate> gone;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    workerRunning_ = false;
                    if (invalidated_) gone = std::move(delegate_);
                    break;
                }
                task = std::move(queue_.front());
                queue_.pop_front();
                delegate = delegate_;
            }
            run(*task, delegate.get());
        }
    }

    void run(ThreadedTask& task, DownloadSessionDelegate* delegate) {
        bool cancelled;
        {
            std::lock_guard lock(mutex_);
            cancelled = task.state_ == TaskState::canceling;
        }
        if (cancelled) return complete(task, delegate, TransportError(TransportErrorCode::cancelled));

        Request request(task.originalURL());
        request.timeout = configuration_.timeoutIntervalForRequest;
        request.proxies = configuration_.proxies;
        request.cancellation = task.token;
        // The transport may report the same total again, or nothing yet: only growth is a piece.
        std::int64_t reported = 0;
        const ProgressHandler onProgress = [&](std::int64_t written, std::int64_t expected) {
            if (written <= reported || task.token.isCancelled()) return;
            const std::int64_t piece = written - reported;
            reported = written;
            if (delegate) delegate->didWriteData(task, piece, written, expected >= 1 ? expected : -1);
        };
        Result<Response> result =
            configuration_.transport->download(request, configuration_.temporaryFolder, onProgress);

        // Whatever the transport made of it, a cancelled task ends cancelled and hands nothing over.
        if (task.token.isCancelled()) {
            if (result) removeQuietly(result.value().file);
            return complete(task, delegate, TransportError(TransportErrorCode::cancelled));
        }
        if (!result) return complete(task, delegate, result.error());
        const std::filesystem::path& file = result.value().file;
        if (delegate) delegate->didFinishDownloadingTo(task, file);
        removeQuietly(file);
        complete(task, delegate, std::nullopt);
    }

    void complete(ThreadedTask& task, DownloadSessionDelegate* delegate,
                  std::optional<TransportError> error) {
        {
            std::lock_guard lock(mutex_);
            task.state_ = TaskState::completed;
        }
        if (delegate) delegate->didCompleteWithError(task, error);
    }

    static void removeQuietly(const std::filesystem::path& file) {
        if (file.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(file, ignored); // the delegate may have moved it away
    }

    SessionConfiguration configuration_; // not changed after construction

    mutable std::mutex mutex_;
    std::shared_ptr<DownloadSessionDelegate> delegate_;
    bool invalidated_ = false;
    std::uint64_t nextIdentifier_ = 1;
    // Every task made and not yet known to be gone, for invalidateAndCancel.
    std::vector<std::weak_ptr<ThreadedTask>> tasks_;
    // Resumed (or cancelled) tasks in the order they are to run.
    std::deque<std::shared_ptr<ThreadedTask>> queue_;
    // True from a worker's start until it has left its loop for good.
    bool workerRunning_ = false;
    std::thread worker_;
};

void ThreadedTask::resume() { session_->resume(*this); }
void ThreadedTask::cancel() { session_->cancel(*this); }
TaskState ThreadedTask::state() const { return session_->state(*this); }

} // namespace

std::shared_ptr<DownloadSession> DownloadSession::make(SessionConfiguration configuration,
                                                       std::shared_ptr<DownloadSessionDelegate> delegate) {
    return std::make_shared<ThreadedSession>(std::move(configuration), std::move(delegate));
}

} // namespace platform::net
