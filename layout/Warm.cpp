#include "layout/Warm.hpp"

#include <mutex>

#include "layout/LayoutData.hpp"
#include "layout/TypoFix.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "settings/Log.hpp"

namespace quorvel::Warm {

namespace {

// The flag is the only state the job shares; no other lock is taken while this one is held.
struct State {
    std::mutex lock;
    bool isReady = false;
};

State& state() {
    static State s;
    return s;
}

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

void resetForTests() {
    std::lock_guard lock(state().lock);
    state().isReady = false;
}

} // namespace quorvel::Warm
