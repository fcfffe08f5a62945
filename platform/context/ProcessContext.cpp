#include "platform/context/ProcessContext.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Dispatch.hpp"

namespace platform {

ProcessContext& ProcessContext::current() {
    static ProcessContext* context = new ProcessContext();
    return *context;
}

std::size_t ProcessContext::nextIndex() {
    static std::atomic<std::size_t> next{0};
    std::size_t i = next.fetch_add(1);
    if (i >= capacity) {
        std::fprintf(stderr, "ProcessContext: more than %zu kinds of state\n", capacity);
        std::abort();
    }
    return i;
}

void ProcessContext::unbound(const char* what) {
    std::fprintf(stderr, "ProcessContext: no %s is bound; the program's main binds the machine first\n",
                 what);
    std::abort();
}

void* ProcessContext::make(std::size_t index, Maker maker, void* context) {
    std::lock_guard lock(m_);
    if (void* p = slots_[index].load(std::memory_order_acquire)) return p;
    // The constructor may ask for other slots (the recursive lock allows it); they end up older.
    Owned owned = maker(context);
    order_.emplace_back(index, owned);
    slots_[index].store(owned.object, std::memory_order_release);
    return owned.object;
}

std::size_t ProcessContext::size() const {
    std::lock_guard lock(m_);
    return order_.size();
}

void ProcessContext::dropIndex(std::size_t index) {
    std::lock_guard lock(m_);
    for (auto it = order_.begin(); it != order_.end(); ++it)
        if (it->first == index) {
            Owned owned = it->second;
            order_.erase(it);
            slots_[index].store(nullptr, std::memory_order_release);
            owned.destroy(owned.object);
            return;
        }
}

void ProcessContext::destroySlots() {
    std::lock_guard lock(m_);
    // A destructor may touch (and so remake) other slots: go on until none is left.
    while (!order_.empty()) {
        auto [index, owned] = order_.back();
        order_.pop_back();
        slots_[index].store(nullptr, std::memory_order_release);
        owned.destroy(owned.object);
    }
}

void ProcessContext::endJobsAndSlots() {
    // Live jobs posted so far never start, and the running ones end before the state they may be
    // using goes (a job that hangs is not waited for past a few seconds).
    dispatch::Scheduler::endLiveJobs(5.0);
    // Pending jobs go first: they may point into the state about to go. Dropping a job can destroy
    // the last owner of an object whose destructor uses (and so remakes) a slot, and a slot's
    // destructor can leave a job behind: go on until neither is left.
    for (int round = 0; round < 8; ++round) {
        dispatch::Scheduler::dropPending();
        destroySlots();
        if (size() == 0 && dispatch::Scheduler::pendingCount() == 0) break;
    }
}

bool ProcessContext::onReset(ResetStage stage, Hook hook) {
    auto& context = current();
    std::lock_guard lock(context.m_);
    context.resetHooks_.emplace_back(static_cast<int>(stage), hook);
    return true;
}

bool ProcessContext::onEndProcess(EndStage stage, Hook hook) {
    auto& context = current();
    std::lock_guard lock(context.m_);
    context.endHooks_.emplace_back(static_cast<int>(stage), hook);
    return true;
}

bool ProcessContext::onKill(Hook hook) {
    auto& context = current();
    std::lock_guard lock(context.m_);
    context.killHooks_.emplace_back(0, hook);
    return true;
}

void ProcessContext::runHooks(const std::vector<std::pair<int, Hook>>& registered) {
    std::vector<std::pair<int, Hook>> hooks;
    {
        std::lock_guard lock(m_);
        hooks = registered;
    }
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [stage, hook] : hooks) hook();
}

void ProcessContext::reset() {
    // All before the stand-ins forget the old machine, so nothing is remade from it afterwards.
    endJobsAndSlots();
    dispatch::Scheduler::reset();
    runHooks(resetHooks_);
}

void ProcessContext::endProcess() {
    // A save that was waiting goes with the jobs; the preferences' hook writes it.
    endJobsAndSlots();
    runHooks(endHooks_);
}

void ProcessContext::killProcess() {
    killing_.store(true, std::memory_order_release);
    // Before any slot's destructor could finish a file the way a quit would.
    runHooks(killHooks_);
    endJobsAndSlots();
    runHooks(endHooks_);
    killing_.store(false, std::memory_order_release);
}

} // namespace platform
