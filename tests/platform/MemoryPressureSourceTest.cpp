/*
 * Checks how a memory pressure event travels from the simulated desktop to a source's handler.
 * Each test makes sources with a mask and a queue, resumes them, fires events at the current
 * Desktop and then drains the scheduler, which is when handlers run. The order matters: a source
 * gets nothing before resume, after cancel, or once the process has been reset.
 */
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/MemoryPressureSource.hpp"
#include "platform/sim/Desktop.hpp"
#include "support/PlatformFixture.hpp"

namespace {

using namespace platform::dispatch;
using platform::sim::Desktop;

class MemoryPressureSourceTest : public quorvel::test::PlatformTest {};

constexpr auto warning = MemoryPressureEvent::warning;
constexpr auto critical = MemoryPressureEvent::critical;

TEST_F(MemoryPressureSourceTest, AnEventReachesTheSourcesWhoseMaskHoldsIt) {
    struct Case {
        const char* name;
        MemoryPressureEvent mask;
        MemoryPressureEvent fired;
        bool handled;
    };
    const Case cases[] = {
        {"warning to warning|critical", warning | critical, warning, true},
        {"critical to warning|critical", warning | critical, critical, true},
        {"warning to critical only", critical, warning, false},
        {"critical to warning only", warning, critical, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quorvel::test::resetProcess();
        auto serial = Queue::makeSerial("ru.quorvel.test.pressure");
        std::vector<MemoryPressureEvent> seen;
        bool onQueue = false;
        // Declared before make and captured by reference: the pointer is still null when the
        // lambda is built, so a captured copy would stay null inside the handler.
        std::shared_ptr<MemoryPressureSource> source;
        source = MemoryPressureSource::make(c.mask, *serial, [&] {
            seen.push_back(source->currentEvent());
            onQueue = serial->isCurrent();
        });
        source->resume();
        Desktop::current().fireMemoryPressure(c.fired);
        EXPECT_TRUE(seen.empty()); // the handler is a job of the queue
        Scheduler::runUntilIdle();
        if (c.handled) {
            EXPECT_EQ(seen, std::vector<MemoryPressureEvent>{c.fired});
            EXPECT_TRUE(onQueue);
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

TEST_F(MemoryPressureSourceTest, EachHandlerReadsTheEventItRunsFor) {
    std::vector<MemoryPressureEvent> seen;
    std::shared_ptr<MemoryPressureSource> source;
    source = MemoryPressureSource::make(warning | critical, Queue::main(),
                                        [&] { seen.push_back(source->currentEvent()); });
    // Until an event arrives the current event is the zero value, which is neither warning nor
    // critical.
    EXPECT_EQ(source->currentEvent(), MemoryPressureEvent{});
    source->resume();
    // A second resume adds no second delivery: the two events below still give two calls, not
    // four.
    source->resume();
    Desktop::current().fireMemoryPressure(warning);
    // Both events are fired before either handler runs, so the first call must still read warning
    // although critical is the latest.
    Desktop::current().fireMemoryPressure(critical);
    Scheduler::runUntilIdle();
    EXPECT_EQ(seen, (std::vector<MemoryPressureEvent>{warning, critical}));
}

TEST_F(MemoryPressureSourceTest, InactiveCancelledAndOldProcessSourcesGetNothing) {
    int handled = 0;
    auto inactive = MemoryPressureSource::make(warning, Queue::main(), [&] { ++handled; });
    auto cancelled = MemoryPressureSource::make(warning, Queue::main(), [&] { ++handled; });
    cancelled->resume();
    cancelled->cancel();
    auto postedThenCancelled = MemoryPressureSource::make(warning, Queue::main(), [&] { ++handled; });
    postedThenCancelled->resume();
    Desktop::current().fireMemoryPressure(warning);
    // The event was fired while this source was active, but its handler has not run yet;
    // cancelling now must still stop it.
    postedThenCancelled->cancel();
    Scheduler::runUntilIdle();
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(cancelled->isCancelled());

    // A source from before the process reset belongs to the old machine.
    auto survivor = MemoryPressureSource::make(warning, Queue::main(), [&] { ++handled; });
    survivor->resume();
    quorvel::test::resetProcess();
    Desktop::current().fireMemoryPressure(warning);
    Scheduler::runUntilIdle();
    EXPECT_EQ(handled, 0);
}

} // namespace
