#include "platform/context/ProcessContext.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/OwnApplication.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/StatusItem.hpp"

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
    // Pending jobs go first: they may point into the state about to go. Dropping a job can destroy
    // the last owner of an object whose destructor uses (and so remakes) a slot, and a slot's
    // destructor can leave a job behind: go on until neither is left.
    for (int round = 0; round < 8; ++round) {
        dispatch::Scheduler::dropPending();
        destroySlots();
        if (size() == 0 && dispatch::Scheduler::pendingCount() == 0) break;
    }
}

void ProcessContext::forgetProcessInStandIns() {
    foundation::NotificationCenter::defaultCenter().removeAllObserversForTests();
    foundation::NotificationCenter::workspaceCenter().removeAllObserversForTests();
    foundation::DistributedNotificationCenter::shared().removeAllObserversForTests();
    ui::StatusBar::system().resetForTests();
    ui::Menu::resetForTests();
    ui::Application::shared().resetForTests();
}

void ProcessContext::reset() {
    // All before the stand-ins below forget the old machine, so nothing is remade from it afterwards.
    endJobsAndSlots();
    dispatch::Scheduler::reset();
    // Preferences before the desktop: a fresh desktop writes the system's own preference arrays.
    foundation::UserDefaults::resetAllForTests();
    sim::Desktop::reset();
    forgetProcessInStandIns();
    foundation::Bundle::main().resetForTests();
    ui::Alert::resetForTests();
}

void ProcessContext::endProcess() {
    endJobsAndSlots();
    // A save that was waiting went with the jobs.
    foundation::UserDefaults::synchronizeAll();
    forgetProcessInStandIns();
    // A new process is not active, has no window and shows the bundle's own Dock icon.
    auto& desktop = sim::Desktop::current();
    desktop.deactivateOwnApplication();
    desktop.ownApplication().setActivationPolicy(ui::ActivationPolicy::regular);
    desktop.ownApplication().setDockImage(nullptr);
}

} // namespace platform
