/*
 * Keeps a per-process list of weak references to resumed sources and, when an event arrives, posts
 * the handlers of those whose mask holds it. make() builds the State, resume() puts it on the
 * list, and deliver() picks the matching states under the list's lock, then posts to their queues
 * after letting it go. The posted job looks at the cancelled flag and the handler again, because
 * cancel() can come between posting and running.
 */
#include "platform/dispatch/MemoryPressureSource.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/context/ProcessContext.hpp"

namespace platform::dispatch {

struct MemoryPressureSource::State {
    MemoryPressureEvent mask;
    std::function<void(Job)> post;
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint32_t> current{0};
    std::mutex m;
    bool resumed = false;
    // Moved out on cancel, so what the handler holds goes with the source.
    std::shared_ptr<Job> handler;
};

namespace {

// The resumed sources of the process; a fresh process hears none of the old ones.
struct MemoryPressureSources {
    std::mutex m;
    std::vector<std::weak_ptr<MemoryPressureSource::State>> resumed;
};

MemoryPressureSources& sources() { return ProcessContext::current().get<MemoryPressureSources>(); }

} // namespace

std::shared_ptr<MemoryPressureSource> MemoryPressureSource::make(MemoryPressureEvent mask, Queue& queue,
                                                                 Job handler) {
    auto state = std::make_shared<State>();
    state->mask = mask;
    state->post = detail::retainingPoster(queue);
    state->handler = std::make_shared<Job>(std::move(handler));
    return std::make_shared<MemoryPressureSource>(std::move(state));
}

void MemoryPressureSource::resume() {
    {
        std::lock_guard lock(state_->m);
        if (state_->resumed || state_->cancelled) return;
        // Set under the lock so that a second resume() returns above; two entries in the list
        // would post the handler twice for one event.
        state_->resumed = true;
    }
    auto& all = sources();
    std::lock_guard lock(all.m);
    all.resumed.push_back(state_);
}

void MemoryPressureSource::cancel() {
    state_->cancelled = true;
    // Declared outside the locked block, so the handler and its captures are destroyed after the
    // mutex is free; a captured object's destructor may call back into this source.
    std::shared_ptr<Job> dropped;
    {
        std::lock_guard lock(state_->m);
        dropped.swap(state_->handler);
    }
}

bool MemoryPressureSource::isCancelled() const { return state_->cancelled; }

MemoryPressureEvent MemoryPressureSource::currentEvent() const {
    return MemoryPressureEvent{state_->current.load()};
}

MemoryPressureSource::~MemoryPressureSource() { cancel(); }

void MemoryPressureSource::deliver(MemoryPressureEvent event) {
    std::vector<std::shared_ptr<State>> targets;
    {
        auto& all = sources();
        std::lock_guard lock(all.m);
        // Expired and cancelled entries are weeded out in the same pass. A mask of 0x6 takes event
        // 0x4 but not 0x1.
        std::erase_if(all.resumed, [&](const std::weak_ptr<State>& weak) {
            auto state = weak.lock();
            if (!state || state->cancelled) return true;
            if (state->mask.contains(event)) targets.push_back(std::move(state));
            return false;
        });
    }
    for (auto& state : targets)
        state->post([state, event] {
            if (state->cancelled) return;
            std::shared_ptr<Job> handler;
            {
                std::lock_guard lock(state->m);
                // This copy keeps the handler alive through the call, even when the handler
                // cancels its own source.
                handler = state->handler;
            }
            if (!handler) return;
            state->current = event.rawValue;
            (*handler)();
        });
}

} // namespace platform::dispatch
