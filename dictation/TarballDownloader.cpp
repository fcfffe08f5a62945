/*
 * Downloads one URL to a file and blocks the caller until the outcome is known. The session
 * reports to a delegate, which moves the body into place and fulfils a promise; the caller waits
 * on its future. Progress is only queued to the main queue, so a caller blocking that queue sees
 * it after the wait.
 */
#include "dictation/TarballDownloader.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/system/Files.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace net = platform::net;
namespace fs = std::filesystem;

namespace {

class OneShot final : public net::DownloadSessionDelegate {
  public:
    OneShot(fs::path destination, std::function<void(double)> progress)
        : destination_(std::move(destination)),
          progress_(std::make_shared<const std::function<void(double)>>(std::move(progress))) {}

    // Call it once: a promise gives out its future a single time and throws on a second request.
    std::future<bool> result() { return promise_.get_future(); }
    void attach(std::shared_ptr<net::DownloadSession> session) {
        std::lock_guard lock(m_);
        session_ = std::move(session);
    }

    void didWriteData(net::DownloadTask&, std::int64_t, std::int64_t written,
                      std::int64_t expected) override {
        // A total below 1 gives no usable fraction and is skipped; 25 of 100 bytes reports 0.25.
        if (expected < 1 || !*progress_) return;
        const double fraction = static_cast<double>(written) / static_cast<double>(expected);
        // The block shares ownership of the callback, so it can still run after this object is
        // gone.
        platform::dispatch::Queue::main().async([progress = progress_, fraction] { (*progress)(fraction); });
    }
    void didFinishDownloadingTo(net::DownloadTask&, const fs::path& location) override {
        std::error_code ignored;
        // A missing old file is no failure; the move alone decides the result. An existing one is
        // gone even if the move then fails.
        fs::remove(destination_, ignored);
        finish(platform::system::moveFile(location, destination_));
    }
    void didCompleteWithError(net::DownloadTask&, const std::optional<net::TransportError>& error) override {
        if (error) qvLog("tarball download error: {}", qvLogValue(error->localizedDescription()));
        finish(false); // does nothing after a finished body
    }

  private:
    // The caller is resumed exactly once; the session goes with the first result.
    void finish(bool ok) {
        // Taken out under the lock but cancelled outside it, so a callback that re-enters finish()
        // can't deadlock. The exchange matters because a second set_value would throw.
        std::shared_ptr<net::DownloadSession> session;
        {
            std::lock_guard lock(m_);
            session = std::move(session_);
        }
        if (session) session->invalidateAndCancel();
        if (!resumed_.exchange(true)) promise_.set_value(ok);
    }

    fs::path destination_;
    std::shared_ptr<const std::function<void(double)>> progress_;
    std::promise<bool> promise_;
    std::atomic<bool> resumed_{false};
    std::mutex m_;
    std::shared_ptr<net::DownloadSession> session_;
};

} // namespace

bool TarballDownloader::download(const platform::foundation::URL& source, const fs::path& destination,
                                 std::function<void(double)> progress,
                                 net::SessionConfiguration configuration) {
    auto delegate = std::make_shared<OneShot>(destination, std::move(progress));
    auto result = delegate->result();
    auto session = net::DownloadSession::make(std::move(configuration), delegate);
    // Attached before the task starts, so even the earliest result finds a session to cancel.
    delegate->attach(session);
    auto task = session->downloadTask(source);
    // Nothing has started, so waiting on the future would never end.
    if (!task) return false;
    task->resume();
    return result.get();
}

} // namespace quorvel
