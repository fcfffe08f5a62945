/*
 * Passes progress fractions from a producing thread to a consumer through a queue guarded by a
 * mutex and a condition variable. The emitter keeps its own mutex while it sends or finishes, and
 * the stream then takes its own, so the lock order is emitter first, stream second. Ending a
 * session drops the emitter's references, but a consumer that still holds the stream can drain
 * what was buffered.
 */
#include "Murmelix/ProgressEmitter.hpp"

#include <algorithm>
#include <utility>

namespace murmelix {

std::optional<double> ProgressEmitter::Stream::next() {
    std::unique_lock lock(mutex_);
    // finished_ is part of the condition so that a wait on an ended, empty stream returns instead
    // of blocking forever.
    changed_.wait(lock, [this] { return !values_.empty() || finished_; });
    return takeLocked(lock);
}

std::optional<double> ProgressEmitter::Stream::tryNext() {
    std::unique_lock lock(mutex_);
    return takeLocked(lock);
}

bool ProgressEmitter::Stream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::optional<double> ProgressEmitter::Stream::takeLocked(std::unique_lock<std::mutex>&) {
    if (!values_.empty()) {
        const double value = values_.front();
        values_.pop_front();
        return value;
    }
    // Tested after the queue, so buffered values come out before the error. error_ is kept, and
    // each later call throws it again.
    if (finished_ && error_) {
        std::rethrow_exception(error_);
    }
    return std::nullopt;
}

void ProgressEmitter::Stream::send(double value) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        values_.push_back(value);
    }
    changed_.notify_all();
}

void ProgressEmitter::Stream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        // The first ending wins; a later finish cannot replace its error.
        finished_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

std::shared_ptr<ProgressEmitter::Stream> ProgressEmitter::startSession() {
    std::lock_guard lock(mutex_);
    return startSessionLocked();
}

std::shared_ptr<ProgressEmitter::Stream> ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    return startSessionLocked();
}

std::shared_ptr<ProgressEmitter::Stream> ProgressEmitter::startSessionLocked() {
    if (streamStorage_) {
        return streamStorage_;
    }
    streamStorage_ = std::make_shared<Stream>();
    continuation_ = streamStorage_;
    isActive_ = true;
    continuation_->send(0.0);
    return streamStorage_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (isActive_ && continuation_) {
        continuation_->send(std::clamp(progress, 0.0, 1.0));
    }
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) {
        return;
    }
    if (continuation_) {
        // Must come before finish(), because send() drops values once the stream has ended.
        continuation_->send(1.0);
        continuation_->finish(nullptr);
    }
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (continuation_) {
        continuation_->finish(std::move(error));
    }
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

} // namespace murmelix
