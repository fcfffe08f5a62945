#include "layout/Warm.hpp"

#include <mutex>

#include "layout/LayoutData.hpp"
#include "layout/TypoFix.hpp"
#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/Log.hpp"

namespace quorvel::Warm {

// The flag is the only state the job shares; no other lock is taken while this one is held.
struct State {
    std::mutex lock;
    bool isReady = false;
};

namespace {

// Held by the process context.
State& state() { return platform::ProcessContext::current().get<State>(); }

} // namespace

void prime() {
    platform::dispatch::Queue::global(platform::dispatch::QoS::userInitiated).async([] {
        LayoutData::shared();
        bool first;
        {
            std::lock_guard lock(state().lock);
            first = !state().isReady;
            state().isReady = true;
        }
        // Every engine start primes again; the line says once that the data is there.
        if (first) qvLog("warm: языковые данные готовы");
        TypoFix::shared().load();
    });
}

bool isReady() {
    std::lock_guard lock(state().lock);
    return state().isReady;
}

} // namespace quorvel::Warm
