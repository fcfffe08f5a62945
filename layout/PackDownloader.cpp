/*
 * Works through a queue of language pairs one at a time. advance publishes a pair's configuration,
 * which leads to a call of step with a session; step prepares it, then polls the availability
 * until the pack reads installed, and finishPair moves idx_ on and calls advance again. A failed
 * pair does not stop the queue, but a cancelled session does, through stopAll. Callbacks hold the
 * downloader weakly, so its owner decides how long it lives.
 */
#include "layout/PackDownloader.hpp"

#include "platform/dispatch/Dispatch.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace tr = platform::translation;
using platform::dispatch::Queue;

namespace {

std::string pairText(const std::string& from, const std::string& to) {
    std::string s = "pack: ";
    s += from;
    s += "→";
    s += to;
    return s;
}

std::string wholeSeconds(double seconds) { return std::to_string(static_cast<long long>(seconds)); }

// State of one wait. The pending status callback and the delayed job share it, so it lives as long
// as one of them does.
struct Poll {
    tr::LanguageAvailability availability;
    std::string from, to;
    double timeout = 0;
    double deadline = 0;
    std::string last;
    std::shared_ptr<tr::Session> session;
    std::function<void(bool)> done;
};

void poll(const std::shared_ptr<Poll>& p) {
    namespace Clock = platform::dispatch::Clock;
    if (p->session && p->session->isCancelled()) {
        // The task stopped: polling on would only spin until the deadline.
        qvLog("{} ожидание прервано — задача остановлена", pairText(p->from, p->to));
        p->done(false);
        return;
    }
    // The time is checked only before a query: with a deadline of 1090, one sent at 1089.5 still
    // succeeds if it reads installed at 1091.
    if (Clock::uptime() >= p->deadline) {
        qvLog("{} НЕ установлен за {}с (последний статус «{}»)", pairText(p->from, p->to),
              wholeSeconds(p->timeout), qvLogValue(p->last));
        p->done(false);
        return;
    }
    p->availability.status(tr::Language(p->from), tr::Language(p->to), [p](tr::AvailabilityStatus status) {
        const std::string& t = status.description;
        if (t != p->last) qvLog("{} статус «{}»", pairText(p->from, p->to), qvLogValue(t));
        if (status.kind == tr::AvailabilityStatus::Kind::installed) {
            qvLog("{} УСТАНОВЛЕН ✓", pairText(p->from, p->to));
            p->done(true);
            return;
        }
        Queue::main().asyncAfter(1.0, [p, t] {
            p->last = t;
            poll(p);
        });
    });
}

} // namespace

void PackDownloader::start(std::vector<LanguagePair> pairs) {
    // A view shown again does not restart the work.
    if (started_) return;
    // Set before advance, which for an empty queue calls onFinish with true right away.
    started_ = true;
    queue_ = std::move(pairs);
    idx_ = 0;
    anyFailed_ = false;
    advance();
}

void PackDownloader::advance() {
    if (idx_ < queue_.size()) {
        config_ = tr::Configuration(tr::Language(queue_[idx_].from), tr::Language(queue_[idx_].to));
        if (observer_) observer_(config_);
        return;
    }
    auto self = shared_from_this(); // onFinish may drop the last other owner
    // Emptied before the call, so a later advance past the end reports nothing a second time.
    auto finish = std::move(onFinish);
    onFinish = nullptr;
    if (finish) finish(!anyFailed_);
}

void PackDownloader::finishPair(bool failed) {
    if (failed) anyFailed_ = true;
    ++idx_;
    advance();
}

void PackDownloader::step(std::shared_ptr<tr::Session> session) {
    LanguagePair pair = idx_ < queue_.size() ? queue_[idx_] : LanguagePair{"?", "?"};
    // The preparation may wait for the user to confirm the download, which takes as long as it
    // takes; only the window closing (the task stops) ends the wait early.
    auto settled = std::make_shared<bool>(false);
    std::weak_ptr<PackDownloader> weak = weak_from_this();
    watchPreparation(pair, session, settled);
    session->prepareTranslation([weak, settled, pair, session](std::optional<tr::Error> error) {
        // The watcher and this answer share settled; whichever comes first sets it and the other
        // does nothing, so the pair is counted once.
        if (*settled) return;
        *settled = true;
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            qvLog("{} подготовка бросила ошибку — {}", pairText(pair.from, pair.to),
                  qvLogValue(error->description));
            // Stopped with the window: no later pair can get a session.
            if (session->isCancelled())
                self->stopAll();
            else
                self->finishPair(true);
            return;
        }
        waitInstalled(pair.from, pair.to, waitSeconds, session, [weak, session](bool ok) {
            auto s = weak.lock();
            if (!s) return;
            // ok is false both on a timeout and on a stop, so the session tells them apart: a
            // timeout fails this pair only, a stop ends the queue, even if the pack has just read
            // installed.
            if (session->isCancelled()) {
                s->stopAll();
                return;
            }
            s->finishPair(!ok);
        });
    });
}

// Reschedules itself each second; the chain ends once settled is set, the downloader is gone or
// the session is cancelled.
void PackDownloader::watchPreparation(LanguagePair pair, std::shared_ptr<tr::Session> session,
                                      std::shared_ptr<bool> settled) {
    std::weak_ptr<PackDownloader> weak = weak_from_this();
    Queue::main().asyncAfter(1.0, [weak, pair, session, settled] {
        if (*settled) return;
        auto self = weak.lock();
        if (!self) return;
        if (!session->isCancelled()) {
            self->watchPreparation(pair, session, settled);
            return;
        }
        *settled = true;
        qvLog("{} подготовка прервана — задача остановлена", pairText(pair.from, pair.to));
        self->stopAll();
    });
}

void PackDownloader::stopAll() {
    // No later pair can get a session either: finish now rather than never.
    anyFailed_ = true;
    // For three pairs stopped at idx_ 0 this gives 3, so advance takes its finishing branch and
    // passes false to onFinish.
    idx_ = queue_.size();
    advance();
}

void PackDownloader::waitInstalled(const std::string& from, const std::string& to, double timeout,
                                   std::shared_ptr<tr::Session> session, std::function<void(bool)> done) {
    auto p = std::make_shared<Poll>();
    p->from = from;
    p->to = to;
    p->timeout = timeout;
    p->deadline = platform::dispatch::Clock::uptime() + timeout;
    p->session = std::move(session);
    p->done = std::move(done);
    poll(p);
}

// Replays the current configuration at once, so an observer set after start still gets the pair in
// progress; before start it receives nullopt.
void PackDownloader::setConfigObserver(ConfigObserver observer) {
    observer_ = std::move(observer);
    if (observer_) observer_(config_);
}

} // namespace quorvel
