/*
 * Keeps at most one request parked in pending_ until a session arrives. translate parks it and
 * publishes a configuration; run moves it out and answers it through the session. Each request is
 * moved out of pending_ before its completion is called, so a completion may call translate or
 * cancel again.
 */
#include "layout/TranslateModel.hpp"

#include "platform/text/Text.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace tr = platform::translation;

std::uint64_t TranslateModel::translate(std::string text, std::string from, std::string to,
                                        Completion completion) {
    // The older request, not yet taken by a session, ends once the newer one is parked.
    std::optional<Pending> older = std::move(pending_);
    // Ids start at 1, so 0 can stand for no request.
    std::uint64_t id = nextRequest_++;
    pending_ = Pending{id, std::move(text), std::move(completion)};
    if (!config_ || lastFrom_ != from || lastTo_ != to) {
        lastFrom_ = std::move(from);
        lastTo_ = std::move(to);
        config_ = tr::Configuration(tr::Language(lastFrom_), tr::Language(lastTo_));
    } else {
        // The same pair again: the configuration would be equal, so it is invalidated to make the
        // task run once more.
        config_->invalidate();
    }
    publish();
    if (older && older->completion) older->completion(std::nullopt);
    return id;
}

bool TranslateModel::cancel() {
    if (!pending_) return false;
    Pending p = std::move(*pending_);
    // Cleared before the completion, or a request parked inside it would be wiped.
    pending_.reset();
    if (p.completion) p.completion(std::nullopt);
    return true;
}

bool TranslateModel::cancel(std::uint64_t request) {
    if (!isParked(request)) return false;
    return cancel();
}

bool TranslateModel::isParked(std::uint64_t request) const { return pending_ && pending_->id == request; }

void TranslateModel::run(std::shared_ptr<tr::Session> session) {
    // Happens when the request was cancelled before its session came.
    if (!pending_) {
        qvLog("translate: run без pending");
        return;
    }
    // Shared by the two callbacks below; with pending_ free, a newer request can be parked while
    // this one works, and cancel no longer reaches it.
    auto taken = std::make_shared<Pending>(std::move(*pending_));
    pending_.reset();
    auto fail = [taken](const tr::Error& error) {
        qvLog("translate: ошибка {}", qvLogValue(error.description));
        if (taken->completion) taken->completion(std::nullopt);
    };
    session->prepareTranslation([session, taken, fail](std::optional<tr::Error> error) {
        if (error) {
            fail(*error);
            return;
        }
        // The request's own text: a newer request never changes what this session translates.
        session->translate(taken->text, [taken, fail](tr::TranslateOutcome outcome) {
            if (auto* failed = std::get_if<tr::Error>(&outcome)) {
                fail(*failed);
                return;
            }
            auto& translated = std::get<std::string>(outcome);
            qvLog("translate: run → {} симв.", platform::text::characterCount(translated));
            if (taken->completion) taken->completion(std::move(translated));
        });
    });
}

void TranslateModel::setConfigObserver(ConfigObserver observer) {
    observer_ = std::move(observer);
    publish();
}

void TranslateModel::publish() {
    if (observer_) observer_(config_);
}

} // namespace quorvel
