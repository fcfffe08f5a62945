// Download sessions on their worker thread, against the fake hub on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/foundation/FileLocations.hpp"
#include "platform/net/DownloadSession.hpp"
#include "support/FakeHub.hpp"
#include "support/Gate.hpp"
#include "support/PlatformFixture.hpp"

namespace {

namespace fs = std::filesystem;
using platform::foundation::URL;
using platform::net::DownloadSession;
using platform::net::DownloadSessionDelegate;
using platform::net::DownloadTask;
using platform::net::ProgressHandler;
using platform::net::Proxy;
using platform::net::ProxySettings;
using platform::net::Request;
using platform::net::Response;
using platform::net::Result;
using platform::net::SessionConfiguration;
using platform::net::TaskState;
using platform::net::Transport;
using platform::net::TransportError;
using platform::net::TransportErrorCode;
using quorvel::test::FakeHub;
using quorvel::test::HubAnswer;

// Long enough for anything on loopback, short enough that a missing wake-up fails the test.
constexpr auto waitLimit = std::chrono::seconds(10);

// A file that cannot be opened gives an empty string, which then fails the caller's comparison.
std::string sessionFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One record for all three callbacks. The kind tells which fields mean something; the others keep
// their defaults.
struct SessionEvent {
    enum Kind { wrote, finished, completed };
    Kind kind = wrote;
    std::uint64_t task = 0;
    std::int64_t piece = 0, total = 0, expected = 0; // wrote
    fs::path location;                               // finished
    bool fileThere = false;                          // finished: the file existed in the callback
    // Empty in a completed event means success; in the other two kinds it says nothing.
    std::optional<TransportErrorCode> error;         // completed
    std::thread::id thread;
};

// The delegate's side: every callback recorded with its thread, and hooks a test sets before it
// resumes anything (they run inside the callback, on the session's thread).
class SessionRecorder : public DownloadSessionDelegate {
  public:
    std::function<void(DownloadTask&)> onWrite;
    std::function<void(DownloadTask&, const fs::path&)> onFinish;
    // For tests whose hooks use the session: the usual delegate-to-session cycle.
    std::shared_ptr<DownloadSession> session;

    void didWriteData(DownloadTask& task, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                      std::int64_t totalBytesExpectedToWrite) override {
        Inside inside(*this);
        SessionEvent e = event(SessionEvent::wrote, task);
        e.piece = bytesWritten, e.total = totalBytesWritten, e.expected = totalBytesExpectedToWrite;
        // Recorded before the hook runs, so a test waiting for the first write wakes up while the
        // hook still holds the worker. With the order reversed, a hook that waits for the test
        // would block both sides until the time limit.
        record(std::move(e));
        if (onWrite) onWrite(task);
    }
    void didFinishDownloadingTo(DownloadTask& task, const fs::path& location) override {
        Inside inside(*this);
        SessionEvent e = event(SessionEvent::finished, task);
        e.location = location;
        // Looked up before the hook, which may move the file away.
        e.fileThere = fs::is_regular_file(location);
        record(std::move(e));
        if (onFinish) onFinish(task, location);
    }
    void didCompleteWithError(DownloadTask& task, const std::optional<TransportError>& error) override {
        Inside inside(*this);
        SessionEvent e = event(SessionEvent::completed, task);
        if (error) e.error = error->code();
        record(std::move(e));
    }

    // Returns a copy made under the lock, so a test can walk through it while the worker goes on
    // adding events.
    std::vector<SessionEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<SessionEvent> eventsOf(std::uint64_t task) const {
        std::vector<SessionEvent> out;
        for (auto& e : events())
            if (e.task == task) out.push_back(e);
        return out;
    }
    // Counts from the recorder's creation, not from the call: a test that has waited for one
    // completion asks for two to get the next. Returns false when the limit passes first.
    bool waitForEvents(SessionEvent::Kind kind, std::size_t count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, waitLimit, [&] {
            std::size_t n = 0;
            for (auto& e : events_) n += e.kind == kind;
            return n >= count;
        });
    }
    bool waitForCompletions(std::size_t count) const { return waitForEvents(SessionEvent::completed, count); }
    bool overlapped() const { return overlapped_; }

  private:
    // Detects callbacks that overlap, hooks included. fetch_add returns the count before the
    // addition: the first callback gets 0, and a second one entering before the first has left
    // gets 1 and sets the flag, which stays set.
    struct Inside {
        explicit Inside(SessionRecorder& r) : recorder(r) {
            if (recorder.inside_.fetch_add(1) != 0) recorder.overlapped_ = true;
        }
        ~Inside() { recorder.inside_.fetch_sub(1); }
        SessionRecorder& recorder;
    };
    static SessionEvent event(SessionEvent::Kind kind, DownloadTask& task) {
        SessionEvent e;
        e.kind = kind;
        e.task = task.taskIdentifier();
        return e;
    }
    void record(SessionEvent e) {
        // Taken here because record runs inside the callback, so this is the session's thread and
        // not the test's.
        e.thread = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        changed_.notify_all();
    }

    // Mutable, since the const queries lock and wait as well.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SessionEvent> events_;
    // Atomic because the guard touches both this and the flag outside the mutex.
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
};

// Polls instead of checking once: the last reference may be dropped on the worker's thread a
// moment after the final callback was recorded. Gives up with false after the limit.
template <class T> bool expiresSoon(const std::weak_ptr<T>& weak) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (!weak.expired()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Progress exactly as scripted, then a small file: what a loopback server cannot be made to send
// (a length it does not announce, the same total twice).
class ProgressScriptTransport : public Transport {
  public:
    ProgressScriptTransport(std::vector<std::pair<std::int64_t, std::int64_t>> script, fs::path file)
        : script_(std::move(script)), file_(std::move(file)) {}

    Result<Response> get(const Request&) override { return TransportError(TransportErrorCode::unknown); }
    // Runs on the session's worker while the test reads the stored request and folder from its own
    // thread, hence the lock around both.
    Result<Response> download(const Request& request, const fs::path& temporaryFolder,
                              const ProgressHandler& onProgress) override {
        {
            std::lock_guard lock(mutex_);
            request_ = request;
            folder_ = temporaryFolder;
        }
        for (auto [written, expected] : script_) onProgress(written, expected);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the response names it.
        std::ofstream(file_) << "scripted";
        Response response(request.url);
        response.statusCode = 200;
        response.file = file_;
        return response;
    }
    // Empty until a download has been asked for.
    std::optional<Request> request() const {
        std::lock_guard lock(mutex_);
        return request_;
    }
    fs::path folder() const {
        std::lock_guard lock(mutex_);
        return folder_;
    }

  private:
    std::vector<std::pair<std::int64_t, std::int64_t>> script_;
    fs::path file_;
    mutable std::mutex mutex_;
    std::optional<Request> request_;
    fs::path folder_;
};

class DownloadSessionTest : public quorvel::test::PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::string pattern =
            (platform::foundation::FileLocations::temporary() / "session-test-XXXXXX").string();
        // mkdtemp writes the real name over the X characters in place, so the string then holds
        // the folder's path. If it fails, the assertion leaves SetUp with root_ still empty.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folder_ = root_ / "downloads";
    }
    void TearDown() override {
        std::error_code ignored;
        // Skipped when no folder was made. The error-code overload keeps a failed removal from
        // throwing, so the base class is still torn down.
        if (!root_.empty()) fs::remove_all(root_, ignored);
        PlatformTest::TearDown();
    }

    SessionConfiguration configuration() const {
        SessionConfiguration c = SessionConfiguration::defaultConfiguration();
        c.temporaryFolder = folder_;
        c.timeoutIntervalForRequest = 30; // past every wait here: only a cancellation ends a stall in time
        return c;
    }
    // The parsed address is dereferenced without a test, so the path must give a valid one.
    URL url(std::string_view path) const { return *URL::fromString(hub_.url(path)); }

    // The hub stops only after every session's worker is done with it.
    quorvel::test::ProxyVariablesUnset noProxies_;
    FakeHub hub_;
    fs::path root_;
    fs::path folder_;
};

// Follows the running total through the events of one task: each write must report the previous
// total plus its own piece, and the last total must equal the size. Pieces of 4 and 6, for
// example, must come with totals 4 and 10 for a size of 10. Mixing the events of several tasks
// would break the sum.
void expectWritesAddUp(const std::vector<SessionEvent>& events, std::int64_t size, bool lengthKnown) {
    std::int64_t total = 0;
    for (const auto& e : events) {
        if (e.kind != SessionEvent::wrote) continue;
        EXPECT_GT(e.piece, 0);
        EXPECT_EQ(e.total, total + e.piece);
        total = e.total;
        if (lengthKnown) {
            EXPECT_EQ(e.expected, size);
        } else {
            // An unknown length may be reported as zero or as a negative number.
            EXPECT_LT(e.expected, 1);
        }
    }
    EXPECT_EQ(total, size);
}

TEST_F(DownloadSessionTest, EveryBodyThatArrivesIsHandedOverThenRemoved) {
    // That is 3145733 bytes, not a whole number of kilobytes, so a body cut or padded to full
    // blocks would show.
    constexpr std::uint64_t big = 3 * 1024 * 1024 + 5;
    HubAnswer generated;
    generated.generatedLength = big;
    hub_.answer("/big", generated);
    hub_.file("/small", "hello");

    struct Case {
        const char* path;
        std::string body;
        bool moveAway;
    };
    const Case cases[] = {
        {"/big", FakeHub::patternBytes(0, big), true},
        {"/small", "hello", false},
        {"/missing", "Entry not found", false}, // the hub's 404 page is a body like any other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto recorder = std::make_shared<SessionRecorder>();
        const fs::path kept = root_ / "kept";
        std::string seen;
        // Runs on the worker. The test reads the string only after waitForCompletions has seen the
        // later completion event through the recorder's mutex, so the write is visible by then.
        recorder->onFinish = [&](DownloadTask&, const fs::path& location) {
            seen = sessionFileText(location);
            // Both paths lie below root_, which keeps the move within one file system, as rename
            // requires.
            if (c.moveAway) fs::rename(location, kept);
        };
        auto session = DownloadSession::make(configuration(), recorder);
        auto task = session->downloadTask(url(c.path));
        ASSERT_TRUE(task);
        EXPECT_EQ(task->state(), TaskState::suspended);
        task->resume();
        ASSERT_TRUE(recorder->waitForCompletions(1));

        auto events = recorder->events();
        // At least one write, then the hand-over, then the completion.
        ASSERT_GE(events.size(), 3u);
        expectWritesAddUp(events, static_cast<std::int64_t>(c.body.size()), true);
        // The hand-over must come directly before the completion, with no write in between.
        const SessionEvent& finished = events[events.size() - 2];
        const SessionEvent& completed = events.back();
        ASSERT_EQ(finished.kind, SessionEvent::finished);
        EXPECT_TRUE(finished.fileThere);
        EXPECT_EQ(finished.location.parent_path(), folder_);
        // Compared as a plain condition, so a mismatch prints a size and not three megabytes of
        // bytes.
        EXPECT_TRUE(seen == c.body) << seen.size() << " bytes";
        EXPECT_EQ(completed.kind, SessionEvent::completed);
        EXPECT_FALSE(completed.error);
        // Read right after the completion event, so the state has to change before that callback
        // is made. The same goes for the removal of the file checked next.
        EXPECT_EQ(task->state(), TaskState::completed);
        EXPECT_FALSE(fs::exists(finished.location)) << "removed once the callback returned";
        EXPECT_EQ(fs::exists(kept), c.moveAway);
        if (c.moveAway) {
            EXPECT_EQ(fs::file_size(kept), c.body.size());
        }
        // Clears the path for the next case, which tests it again; removing a file that is not
        // there does no harm.
        fs::remove(kept);
    }
}

// A report becomes a callback only when the total has grown. In the first script 0 of 10 gives
// nothing, 4 gives a piece of 4, the repeated 4 gives nothing and 10 gives a piece of 6. An
// unknown length is passed on as -1.
TEST_F(DownloadSessionTest, ProgressIsReportedAsThePiecesTheTotalGrewBy) {
    using Script = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Piece {
        std::int64_t piece, total, expected;
        bool operator==(const Piece&) const = default;
    };
    struct Case {
        const char* what;
        Script script;
        std::vector<Piece> expected;
    };
    const Case cases[] = {
        {"known length, nothing yet, then a total repeated",
         {{0, 10}, {4, 10}, {4, 10}, {10, 10}},
         {{4, 4, 10}, {6, 10, 10}}},
        {"unknown length", {{3, -1}, {3, -1}, {7, -1}}, {{3, 3, -1}, {4, 7, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto transport = std::make_shared<ProgressScriptTransport>(c.script, root_ / "scripted");
        SessionConfiguration settings = configuration();
        settings.transport = transport;
        // Differs from the 30 set by configuration(), so the check on the request shows that the
        // session's own value was handed down.
        settings.timeoutIntervalForRequest = 7.5;
        // Never contacted, since the scripted transport opens no connection; it is there to be
        // compared with what the request carries.
        settings.proxies = ProxySettings{std::nullopt, Proxy{true, "127.0.0.1", 3128}};
        auto recorder = std::make_shared<SessionRecorder>();
        auto session = DownloadSession::make(settings, recorder);
        auto task = session->downloadTask(url("/scripted"));
        task->resume();
        ASSERT_TRUE(recorder->waitForCompletions(1));

        std::vector<Piece> pieces;
        for (const auto& e : recorder->events())
            if (e.kind == SessionEvent::wrote) pieces.push_back({e.piece, e.total, e.expected});
        EXPECT_EQ(pieces, c.expected);
        EXPECT_FALSE(recorder->events().back().error);

        auto request = transport->request();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->url.absoluteString(), hub_.url("/scripted"));
        EXPECT_EQ(request->timeout, 7.5);
        EXPECT_EQ(request->proxies, settings.proxies);
        EXPECT_EQ(transport->folder(), folder_);
        // The transport put this file outside the temporary folder, and the session must remove it
        // all the same.
        EXPECT_FALSE(fs::exists(root_ / "scripted"));
    }
}

TEST_F(DownloadSessionTest, AFailedTransferCompletesWithItsErrorAndHandsNothingOver) {
    // The hub lives only inside the block, so its port has no listener by the time the first case
    // connects to it.
    int closedPort = 0;
    {
        FakeHub gone;
        closedPort = gone.port();
    }
    HubAnswer cut;
    cut.body = std::string(1000, 'x');
    // The hub announces 5000 bytes and sends 1000, so the connection ends 4000 bytes short.
    cut.announcedLength = 5000;
    hub_.answer("/cut", cut);

    struct Case {
        const char* what;
        std::string address;
        TransportErrorCode code;
    };
    const Case cases[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(closedPort) + "/x",
         TransportErrorCode::cannotConnectToHost},
        {"the body ends early", hub_.url("/cut"), TransportErrorCode::networkConnectionLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto recorder = std::make_shared<SessionRecorder>();
        auto session = DownloadSession::make(configuration(), recorder);
        auto task = session->downloadTask(*URL::fromString(c.address));
        task->resume();
        ASSERT_TRUE(recorder->waitForCompletions(1));
        auto events = recorder->events();
        // Writes may well have been reported before the failure; only a hand-over is ruled out.
        for (const auto& e : events) EXPECT_NE(e.kind, SessionEvent::finished);
        EXPECT_EQ(events.back().kind, SessionEvent::completed);
        // An empty optional differs from every code, so a completion without an error fails here
        // too.
        EXPECT_EQ(events.back().error, c.code);
        EXPECT_EQ(task->state(), TaskState::completed);
    }
}

TEST_F(DownloadSessionTest, ACancelWakesAStalledTransfer) {
    HubAnswer stalled;
    stalled.generatedLength = 1 << 20;
    // The first 64 KiB of the 1 MiB body arrive and then nothing more, so there is progress to
    // wait for but no end of the transfer.
    stalled.stallAfterBytes = 64 * 1024;
    hub_.answer("/stalled", stalled);
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = DownloadSession::make(configuration(), recorder);
    auto task = session->downloadTask(url("/stalled"));
    task->resume();
    EXPECT_EQ(task->state(), TaskState::running);
    // Makes sure the cancel meets a transfer under way and not a task still waiting to start.
    ASSERT_TRUE(recorder->waitForEvents(SessionEvent::wrote, 1));

    task->cancel();
    ASSERT_TRUE(recorder->waitForCompletions(1)) << "the cancel did not wake the transfer";
    auto events = recorder->events();
    for (const auto& e : events) EXPECT_NE(e.kind, SessionEvent::finished);
    EXPECT_EQ(events.back().error, TransportErrorCode::cancelled);
    EXPECT_EQ(task->state(), TaskState::completed);
    EXPECT_TRUE(fs::is_empty(folder_)) << "no partial file is left";

    task->cancel(); // completed: left as it is
    task->resume();
    EXPECT_EQ(task->state(), TaskState::completed);
    // The late cancel and resume must not produce a second completion.
    EXPECT_EQ(recorder->events().size(), events.size());
}

TEST_F(DownloadSessionTest, OnlyResumedTasksReachTheServerAndEachRunsOnce) {
    hub_.file("/cancelled", "c");
    hub_.file("/idle", "i");
    hub_.file("/twice", "tt");
    auto recorder = std::make_shared<SessionRecorder>();
    std::weak_ptr<SessionRecorder> watched = recorder;
    auto session = DownloadSession::make(configuration(), recorder);

    auto cancelled = session->downloadTask(url("/cancelled"));
    auto idle = session->downloadTask(url("/idle"));
    auto twice = session->downloadTask(url("/twice"));
    // Identifiers count up from 1 in the order the tasks are created, whether or not they are ever
    // resumed.
    EXPECT_EQ(cancelled->taskIdentifier(), 1u);
    EXPECT_EQ(idle->taskIdentifier(), 2u);
    EXPECT_EQ(twice->taskIdentifier(), 3u);

    // A cancelled task still reports its end, although it never started: exactly one event, a
    // completion with the cancelled error. The resume that follows must not revive it.
    cancelled->cancel(); // before it was ever resumed
    cancelled->resume();
    ASSERT_TRUE(recorder->waitForCompletions(1));
    auto events = recorder->eventsOf(cancelled->taskIdentifier());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].error, TransportErrorCode::cancelled);
    EXPECT_EQ(cancelled->state(), TaskState::completed);

    twice->resume();
    // The second resume changes nothing, which the request count of 1 at the end confirms.
    twice->resume();
    // The count includes the completion of the cancelled task, so the second one belongs to this
    // task.
    ASSERT_TRUE(recorder->waitForCompletions(2));
    events = recorder->eventsOf(twice->taskIdentifier());
    ASSERT_FALSE(events.empty());
    EXPECT_FALSE(events.back().error);

    // After the invalidation the worker is done once the delegate has gone.
    session->finishTasksAndInvalidate();
    recorder.reset();
    // The request counts are read only after this, when the worker has let go of the delegate and
    // can send nothing more.
    ASSERT_TRUE(expiresSoon(watched));
    // This kind of invalidation leaves a task that was never resumed as it was: neither run nor
    // cancelled.
    EXPECT_EQ(idle->state(), TaskState::suspended);
    EXPECT_EQ(hub_.requestCount("/cancelled"), 0u);
    EXPECT_EQ(hub_.requestCount("/idle"), 0u);
    EXPECT_EQ(hub_.requestCount("/twice"), 1u);
}

TEST_F(DownloadSessionTest, InvalidateAndCancelFromACallbackEndsEveryTaskThenLetsTheDelegateGo) {
    HubAnswer stalled;
    stalled.generatedLength = 1 << 20;
    stalled.stallAfterBytes = 64 * 1024;
    hub_.answer("/stalled", stalled);
    hub_.file("/waiting", "w");
    auto recorder = std::make_shared<SessionRecorder>();
    std::weak_ptr<SessionRecorder> watched = recorder;
    recorder->session = DownloadSession::make(configuration(), recorder);
    // The hook holds a plain pointer because it is stored in the recorder itself: a shared one
    // would make the recorder own itself, and it would never expire.
    SessionRecorder* delegate = recorder.get();
    // Invalidates the session from within its own callback, on the worker's thread, so the call
    // must not wait for that worker to finish.
    recorder->onWrite = [delegate](DownloadTask&) { delegate->session->invalidateAndCancel(); };

    // Three stages at once: this task is in transfer when the invalidation comes, the next is
    // queued behind it and the last was never resumed. All three must complete as cancelled.
    auto running = recorder->session->downloadTask(url("/stalled"));
    auto waiting = recorder->session->downloadTask(url("/waiting"));
    auto suspended = recorder->session->downloadTask(url("/waiting"));
    running->resume();
    waiting->resume();
    ASSERT_TRUE(recorder->waitForCompletions(3));

    for (const auto& task : {running, waiting, suspended}) {
        SCOPED_TRACE(task->taskIdentifier());
        auto events = recorder->eventsOf(task->taskIdentifier());
        ASSERT_FALSE(events.empty());
        for (const auto& e : events) EXPECT_NE(e.kind, SessionEvent::finished);
        EXPECT_EQ(events.back().kind, SessionEvent::completed);
        EXPECT_EQ(events.back().error, TransportErrorCode::cancelled);
        EXPECT_EQ(task->state(), TaskState::completed);
    }
    // An invalidated session hands out no new task; the result tests as false.
    EXPECT_FALSE(recorder->session->downloadTask(url("/waiting")));
    // Covers both the queued and the suspended task, as they share this path.
    EXPECT_EQ(hub_.requestCount("/waiting"), 0u);

    // The session lets the delegate go, and with it the delegate's hold on the session.
    recorder.reset();
    ASSERT_TRUE(expiresSoon(watched));
}

TEST_F(DownloadSessionTest, FinishTasksAndInvalidateLetsResumedTasksEndThenLetsTheDelegateGo) {
    hub_.file("/one", "1");
    hub_.file("/two", "22");
    auto recorder = std::make_shared<SessionRecorder>();
    std::weak_ptr<SessionRecorder> watched = recorder;
    recorder->session = DownloadSession::make(configuration(), recorder);
    auto one = recorder->session->downloadTask(url("/one"));
    auto two = recorder->session->downloadTask(url("/two"));
    one->resume();
    two->resume();
    // Called while both tasks may still be queued or running; since they were resumed before it,
    // they must finish normally.
    recorder->session->finishTasksAndInvalidate();
    EXPECT_FALSE(recorder->session->downloadTask(url("/one")));

    ASSERT_TRUE(recorder->waitForCompletions(2));
    for (const auto& task : {one, two}) {
        auto events = recorder->eventsOf(task->taskIdentifier());
        ASSERT_GE(events.size(), 2u);
        // Each task still hands its file over before its completion, as in a session that stays
        // valid.
        EXPECT_EQ(events[events.size() - 2].kind, SessionEvent::finished);
        EXPECT_FALSE(events.back().error);
    }
    // The recorder and the session hold each other, so the recorder can expire only if the session
    // gives up its delegate after the last task.
    recorder.reset();
    ASSERT_TRUE(expiresSoon(watched));
}

TEST_F(DownloadSessionTest, TasksRunOneAtATimeInResumeOrderOnTheSessionsOwnThread) {
    for (const char* path : {"/a", "/b", "/c"}) {
        HubAnswer body;
        body.generatedLength = 512 * 1024;
        hub_.answer(path, body);
    }
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = DownloadSession::make(configuration(), recorder);
    auto a = session->downloadTask(url("/a"));
    auto b = session->downloadTask(url("/b"));
    auto c = session->downloadTask(url("/c"));
    // The first task waits in its first callback until all are resumed, so one worker runs them all.
    quorvel::test::Gate allResumed;
    // Created last but resumed first, so running tasks in the order of creation would show.
    const std::uint64_t first = c->taskIdentifier();
    // Blocks the worker in the callback of the first task, which also keeps the other two queued
    // until the gate opens.
    recorder->onWrite = [&](DownloadTask& task) {
        if (task.taskIdentifier() == first) {
            EXPECT_TRUE(allResumed.waitOpen());
        }
    };
    c->resume();
    a->resume();
    b->resume();
    allResumed.open();
    ASSERT_TRUE(recorder->waitForCompletions(3));

    auto events = recorder->events();
    std::vector<std::uint64_t> order;
    for (const auto& e : events) {
        // Adds a task only when it differs from the one before, so a run of events becomes one
        // entry. Interleaved tasks would give more than three entries, such as c, a, c.
        if (order.empty() || order.back() != e.task) order.push_back(e.task);
        EXPECT_EQ(e.thread, events.front().thread);
    }
    EXPECT_EQ(order,
              (std::vector<std::uint64_t>{c->taskIdentifier(), a->taskIdentifier(), b->taskIdentifier()}));
    EXPECT_NE(events.front().thread, std::this_thread::get_id());
    EXPECT_FALSE(recorder->overlapped());
}

TEST_F(DownloadSessionTest, ATransferOutlivesTheSessionHandle) {
    constexpr std::uint64_t size = 2 * 1024 * 1024;
    HubAnswer body;
    body.generatedLength = size;
    hub_.answer("/body", body);
    auto recorder = std::make_shared<SessionRecorder>();
    std::weak_ptr<SessionRecorder> watched = recorder;
    auto session = DownloadSession::make(configuration(), recorder);
    auto task = session->downloadTask(url("/body"));
    quorvel::test::Gate dropped;
    // Holds the worker inside its first write until the handle has been dropped; later writes find
    // the gate already open.
    recorder->onWrite = [&](DownloadTask&) { EXPECT_TRUE(dropped.waitOpen()); };
    task->resume();
    ASSERT_TRUE(recorder->waitForEvents(SessionEvent::wrote, 1));
    // The worker is in the middle of the transfer here, so dropping the handle must neither cancel
    // nor cut it short.
    session.reset();
    dropped.open();

    ASSERT_TRUE(recorder->waitForCompletions(1));
    auto events = recorder->events();
    expectWritesAddUp(events, static_cast<std::int64_t>(size), true);
    EXPECT_FALSE(events.back().error);
    // The last holder of the session is the task: once it goes, so do the session and its delegate.
    task.reset();
    // The session is never invalidated here. The recorder's own session pointer was left empty, so
    // there is no cycle, and the recorder expires once the session is gone.
    recorder.reset();
    ASSERT_TRUE(expiresSoon(watched));
}

} // namespace
