/*
 * Whether post_ is set decides an update's route: before deliver() it waits in the buffer,
 * afterwards it goes straight to the listener's queue. finish() lets posted updates run and puts
 * the end after them, while cancel() silences even those, because each job checks for it when it
 * runs. Handlers run without mutex_ held, so they may call back into the stream.
 */
#include "Murmelix/SlidingWindowUpdateStream.hpp"

#include <utility>

#include "platform/dispatch/Dispatch.hpp"

namespace murmelix {

std::optional<SlidingWindowUpdateStream::Update> SlidingWindowUpdateStream::tryNext() {
    std::lock_guard lock(mutex_);
    if (buffered_.empty()) return std::nullopt;
    Update next = std::move(buffered_.front());
    buffered_.pop_front();
    return next;
}

void SlidingWindowUpdateStream::deliver(platform::dispatch::Queue& queue, Handler handler,
                                        std::function<void()> onEnd) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    post_ = platform::dispatch::detail::retainingPoster(queue);
    handler_ = std::move(handler);
    onEnd_ = std::move(onEnd);
    // Drained under the lock, so a concurrent yield() cannot post a newer update ahead of the
    // buffered ones.
    while (!buffered_.empty()) {
        postLocked(std::move(buffered_.front()));
        buffered_.pop_front();
    }
    if (finished_) postEndLocked();
}

void SlidingWindowUpdateStream::postLocked(Update update) {
    // The job locks mutex_, which is held here, so post_ must queue it rather than run it inline.
    // It keeps the stream alive and carries its own copy of the handler.
    post_([self = shared_from_this(), handler = handler_, update = std::move(update)] {
        if (self->isCancelled()) return;
        handler(update);
    });
}

void SlidingWindowUpdateStream::postEndLocked() {
    if (!onEnd_) return;
    post_([self = shared_from_this(), onEnd = std::move(onEnd_)] {
        if (!self->isCancelled()) onEnd();
    });
    // A moved-from std::function has an unspecified value; clearing it ensures the end is posted
    // once.
    onEnd_ = nullptr;
}

void SlidingWindowUpdateStream::yield(Update update) {
    std::lock_guard lock(mutex_);
    if (finished_ || cancelled_) return;
    if (post_)
        postLocked(std::move(update));
    else
        buffered_.push_back(std::move(update));
}

void SlidingWindowUpdateStream::finish() {
    std::lock_guard lock(mutex_);
    if (finished_ || cancelled_) return;
    finished_ = true;
    if (post_) postEndLocked();
}

void SlidingWindowUpdateStream::cancel() {
    std::function<void()> terminate;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        buffered_.clear();
        handler_ = nullptr;
        onEnd_ = nullptr;
        terminate = std::move(onTermination_);
    }
    // Called after the lock is released, so the callback may use this stream without deadlocking.
    if (terminate) terminate();
}

void SlidingWindowUpdateStream::setOnTermination(std::function<void()> onTermination) {
    std::lock_guard lock(mutex_);
    onTermination_ = std::move(onTermination);
}

bool SlidingWindowUpdateStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_ || cancelled_;
}

bool SlidingWindowUpdateStream::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace murmelix
