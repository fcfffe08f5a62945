/*
 * Reads the built-in accelerometer and lid-angle HID sensors on a worker thread with its own run
 * loop, and passes samples and availability to the source's handlers. Streaming starts on passive
 * HID managers; when these show no accelerometer or stay silent, a timer tries a direct device
 * session under the guard's lease, and a failed try returns to the managers. Both paths feed
 * handleReport, which parses, marks lid movement, thins the stream and delivers it. Streaming
 * state is touched on the worker alone, while start and stop coordinate with it through the
 * lifecycle condition. Availability turns true on the first valid accelerometer report, not when a
 * device is merely found.
 */
#include "hardware/slap/SlapHIDSampleSource.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hardware/slap/SlapDetector.hpp"
#include "hardware/slap/SlapSPUDriver.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/Semaphore.hpp"
#include "platform/dispatch/ThreadRunLoop.hpp"
#include "platform/dispatch/TimedCondition.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/hid/Registry.hpp"
#include "platform/hid/ReportStreams.hpp"
#include "platform/system/SystemLog.hpp"

namespace quorvel {

namespace hid = platform::hid;
using platform::dispatch::LoopTimer;
using platform::dispatch::ThreadRunLoop;

namespace {

// Seconds for a whole stop(): its successive waits share this one deadline instead of getting 3 s
// each.
constexpr double kSlapHIDStopDeadline = 3.0;
// How long start() waits for the worker to publish its run loop; after that it returns and the
// worker carries on by itself.
constexpr double kSlapHIDPublicationTimeout = 1.0;
// With no endpoint there is nothing to wait for, so the direct attempt comes soon; an endpoint
// that is present but silent gets the longer 2.5 s below.
constexpr double kSlapHIDAbsentFallback = 0.35;
constexpr double kSlapHIDSilentFallback = 2.5;
// How long an opened direct session may go without a valid report before it is torn down.
constexpr double kSlapHIDProofTimeout = 2.5;
constexpr double kSlapHIDWatchdogInterval = 1.5;
// Checked on the watchdog's 1.5 s ticks, so a stall is noticed late: if the last report coincides
// with a tick, the ticks 1.5 s and 3.0 s later pass and the one at 4.5 s acts.
constexpr double kSlapHIDStallAfter = 3.5;
constexpr double kSlapHIDLidMovingFor = 0.8;
constexpr double kSlapHIDLidMovement = 1.5;
constexpr double kSlapHIDRateWindow = 2.0;
// Accelerometer reports of another length are rejected; it is also the size of the direct
// session's buffer.
constexpr std::size_t kSlapHIDReportLength = 22;

// Each byte is widened to unsigned before shifting, so a high top byte can't overflow a signed
// int. The bytes 00 00 FF FF give 0xFFFF0000, which is -65536 once cast.
std::int32_t slapHIDLittleInt32(const std::uint8_t* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(u);
}

// Going through unsigned prints negative codes as eight hex digits, -1 as ffffffff; with the
// terminator that fits the buffer.
std::string slapHIDResultText(hid::IOResult result) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<std::uint32_t>(result));
    return text;
}

double slapHIDNow() { return platform::dispatch::Clock::uptime(); }

// Accepts an empty pointer. The reference leaves the caller's member null, which armWatchdog
// relies on to tell that no timer is set.
void slapHIDCancel(std::shared_ptr<LoopTimer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

} // namespace

const char* sensorKindName(SlapHIDSampleSource::SensorKind kind) {
    return kind == SlapHIDSampleSource::SensorKind::accelerometer ? "accelerometer" : "lid";
}

namespace SlapHIDReportParser {

// Reads three signed 16.16 fixed-point numbers at offsets 6, 10 and 14. The bytes 00 80 00 00 make
// 32768, and 32768 / 65536 is 0.5. The exact length check keeps the reads inside the report.
std::optional<std::array<double, 3>> acceleration(const std::uint8_t* report, std::size_t length) {
    if (!report || length != kSlapHIDReportLength) return std::nullopt;
    return std::array<double, 3>{slapHIDLittleInt32(report + 6) / 65536.0,
                                 slapHIDLittleInt32(report + 10) / 65536.0,
                                 slapHIDLittleInt32(report + 14) / 65536.0};
}

// The angle is nine bits wide: the second byte plus the lowest bit of the third, the other bits
// being ignored. Bytes 1, 44, 1 give 44 + 256 = 300. Results are whole numbers from 0 to 511.
std::optional<double> lidAngle(const std::uint8_t* report, std::size_t length) {
    if (!report || length < 3 || report[0] != 1) return std::nullopt;
    return static_cast<double>(report[1]) + 256.0 * static_cast<double>(report[2] & 1);
}

} // namespace SlapHIDReportParser

// ---------------------------------------------------------------------------------------------

struct SlapHIDSampleSource::Core : std::enable_shared_from_this<SlapHIDSampleSource::Core> {
    // What the HID callbacks capture. The weak owner avoids a cycle, since Core holds the managers
    // and devices and their callbacks would otherwise hold Core.
    struct CallbackBox {
        std::weak_ptr<Core> owner;
        SensorKind kind;
    };
    struct OpenedManager {
        std::shared_ptr<hid::HIDManager> manager;
        std::shared_ptr<CallbackBox> box;
        std::shared_ptr<ThreadRunLoop> runLoop;
    };
    // One attempt at the direct path, owning both registry references. The flags record how far
    // opening got, so teardownDirect undoes just the steps that were done. The device is given the
    // address of reportBuffer, so the session must stay alive and in place until the report
    // callback is unregistered.
    struct DirectHIDSession {
        hid::RegistryObject deviceService = 0;
        hid::RegistryObject driverService = 0;
        std::shared_ptr<hid::HIDDevice> device;
        std::shared_ptr<CallbackBox> box;
        std::shared_ptr<ThreadRunLoop> runLoop;
        std::array<std::uint8_t, kSlapHIDReportLength> reportBuffer{};
        bool guardLeaseAcquired = false;
        bool isOpen = false;
        bool isScheduled = false;
        bool servicesWereReleased = false;
    };

    explicit Core(Collaborators c)
        : collaborators(std::move(c)),
          diagnosticsEnabled(platform::foundation::ProcessInfo::environment("QUORVEL_SLAP_DIAG") == "1") {}

    Collaborators collaborators;

    // The way out to the source's handlers, cut when the source goes.
    std::mutex outletMutex;
    std::condition_variable outletIdle;
    // Guarded by outletMutex, as is outletInFlight. Once null, deliveries are dropped, even if the
    // worker outlives the source.
    const SlapHIDSampleSource* owner = nullptr;
    // Deliveries now inside a handler; the source's destructor waits for zero.
    int outletInFlight = 0;

    // Guards the four worker fields below and is broadcast when the worker has published its loop
    // and when it exits.
    platform::dispatch::TimedCondition lifecycle;
    // True from start() until workerExit(), so it covers startup and teardown as well as
    // streaming.
    bool workerThread = false;
    std::shared_ptr<ThreadRunLoop> workerRunLoop;
    bool workerIsStarting = false;
    // Set during startup it is a request that workerBody honours before opening anything; set
    // later it marks a teardown under way.
    bool workerIsStopping = false;

    // The worker's own.
    std::vector<OpenedManager> opened;
    std::shared_ptr<DirectHIDSession> directSession;
    bool running = false;
    // Last value handed to the handlers. Empty means none since streaming began, so the first
    // result goes out whether true or false.
    std::optional<bool> lastAvailability;
    std::optional<double> lastLidAngle;
    double lidMovingUntil = 0;
    bool accelEndpointPresent = false;
    // False forces the next recomputeAvailability to act even if the endpoint's presence hasn't
    // changed.
    bool accelEndpointWasChecked = false;
    bool receivedValidAccelReport = false;
    // Serves two waits that never overlap: the delay before a direct attempt and the proof timeout
    // of an open direct session. Cancelling it on the first valid report therefore ends either
    // one.
    std::shared_ptr<LoopTimer> availabilityTimer;
    std::shared_ptr<LoopTimer> watchdogTimer;
    std::optional<double> lastValidAccelReportAt;
    // Buckets of 8 ms, so roughly 125 samples a second at most go on to the handlers.
    SlapSampleCadenceReducer cadenceReducer{0.008};
    long diagnosticReportCount = 0;
    long diagnosticReducedCount = 0;
    std::optional<double> diagnosticReportWindowStartedAt;
    bool diagnosticRateWasLogged = false;
    bool diagnosticCallbackErrorWasLogged = false;
    // Attempts since the last valid report, or since streaming began or a working endpoint
    // vanished. At maximumDirectAttempts the direct path is given up and the passive manager alone
    // remains.
    int directAttemptCount = 0;
    double directRetryNotBefore = 0;
    const int maximumDirectAttempts = 3;
    const bool diagnosticsEnabled;

    // -- diagnostics ------------------------------------------------------------------------------

    void log(const std::string& message) const {
        if (diagnosticsEnabled) platform::system::systemLog("Quorvel slap[diag]: " + message);
    }
    // Callers often put the release or close call itself in the argument. It runs whether or not
    // diagnostics are on, so deleting such a log line would also delete the cleanup.
    void logResult(const std::string& message, hid::IOResult result) const {
        if (diagnosticsEnabled) log(message + ": 0x" + slapHIDResultText(result));
    }

    // -- handlers ---------------------------------------------------------------------------------

    template <class Deliver> void throughOutlet(const Deliver& deliver) {
        // The owner is read and the delivery counted under one lock, so the destructor either cuts
        // the outlet first or sees the delivery in flight. The handler itself runs unlocked and
        // may call back into the source.
        const SlapHIDSampleSource* source;
        {
            std::lock_guard lock(outletMutex);
            source = owner;
            if (!source) return;
            ++outletInFlight;
        }
        deliver(*source);
        {
            std::lock_guard lock(outletMutex);
            --outletInFlight;
        }
        outletIdle.notify_all();
    }

    void publishAvailability(bool available) {
        if (lastAvailability == available) return;
        // Stored before delivery: a handler that stops the source from here causes a nested
        // publish of false, which must be compared with the new value.
        lastAvailability = available;
        throughOutlet([&](const SlapHIDSampleSource& s) { s.deliverAvailability(available); });
    }

    // -- start and stop (caller's thread) ----------------------------------------------------------

    void start() {
        std::unique_lock lock(lifecycle);
        // Does nothing while a worker exists in any phase, including one still tearing down.
        if (workerThread || workerIsStarting || workerIsStopping) return;
        workerIsStarting = true;
        workerThread = true;
        // The thread holds Core itself, so a worker that outlives the source still has valid
        // state.
        auto self = shared_from_this();
        ThreadRunLoop::startThread("Quorvel slap HID", platform::dispatch::QoS::userInitiated,
                                   [self] { self->workerBody(); });
        // Waiting for the run loop to be published lets a stop() that follows find a loop to post
        // its teardown to.
        if (!lifecycle.waitUntil(slapHIDNow() + kSlapHIDPublicationTimeout,
                                 [this] { return !workerIsStarting; }))
            log("worker run loop publication timed out");
    }

    void stop() {
        // Fixed once, before the lock is taken. If waiting for startup uses 1 s of the 3, about 2
        // s are left for the teardown.
        const double deadline = slapHIDNow() + kSlapHIDStopDeadline;
        std::unique_lock lock(lifecycle);
        if (workerIsStarting && !lifecycle.waitUntil(deadline, [this] { return !workerIsStarting; })) {
            // There is no loop to post to yet, so the flag stays behind as the request; workerBody
            // reads it under this lock and exits without streaming.
            workerIsStopping = true;
            log("stop timed out waiting for worker startup; teardown remains requested");
            return;
        }
        if (workerIsStopping) {
            if (!lifecycle.waitUntil(deadline, [this] { return !workerThread; }))
                log("stop timed out behind an in-flight teardown");
            return;
        }
        if (!workerThread || !workerRunLoop) return;
        workerIsStopping = true;
        auto loop = workerRunLoop;
        // A handler can call stop() on the worker itself. Waiting for the worker there would block
        // on itself, so teardown runs inline, with the lock dropped because it calls handlers.
        if (loop->isCurrent()) {
            lock.unlock();
            stopOnWorker();
            loop->stop();
            return;
        }
        platform::dispatch::Semaphore done;
        auto self = shared_from_this();
        // The block holds Core and the loop because this caller may give up at the deadline while
        // the block is still queued or running.
        loop->perform([self, loop, done]() mutable {
            self->stopOnWorker();
            loop->stop();
            done.signal();
        });
        loop->wakeUp();
        lock.unlock();
        if (done.wait(std::max(0.0, deadline - slapHIDNow())) ==
            platform::dispatch::TimeoutResult::timedOut) {
            log("stop deadline expired; worker owns deferred teardown");
            return;
        }
        // The signal means the sensors are closed, not that the thread has left. Waiting for
        // workerExit lets a start() right after this one launch a new worker.
        lock.lock();
        if (!lifecycle.waitUntil(deadline, [this] { return !workerThread; }))
            log("stop block finished but worker exit missed the deadline");
    }

    // -- the worker --------------------------------------------------------------------------------

    void workerBody() {
        auto loop = ThreadRunLoop::current();
        // Runs before the loop is published, so time spent here counts against start()'s wait.
        if (collaborators.workerStarting) collaborators.workerStarting();
        loop->addPort();
        bool stopRequested;
        {
            std::lock_guard lock(lifecycle);
            workerRunLoop = loop;
            workerIsStarting = false;
            // Read in the same locked section that publishes the loop: a concurrent stop() either
            // leaves its flag in time or finds the loop to post to.
            stopRequested = workerIsStopping;
        }
        lifecycle.broadcast();
        if (stopRequested) {
            workerExit();
            return;
        }
        // Opened on this thread because managers, devices and timers attach to the current run
        // loop.
        if (!running && opened.empty() && !directSession) startStreaming();
        auto self = shared_from_this();
        // Ends the worker: streaming is torn down here if stopOnWorker hasn't already done it, and
        // then the lifecycle flags are cleared.
        loop->run([self] {
            if (self->running) self->stopOnWorker();
            self->workerExit();
        });
    }

    void workerExit() {
        {
            // The fields change together, so a waiter that sees no worker thread also sees no
            // stale loop or stop request.
            std::lock_guard lock(lifecycle);
            workerRunLoop.reset();
            workerThread = false;
            workerIsStopping = false;
        }
        lifecycle.broadcast();
    }

    // Leaves the attempt count, the retry time and the last availability alone, so
    // restartManagerPath doesn't hand out a fresh retry budget.
    void resetStreamState() {
        lastLidAngle.reset();
        lidMovingUntil = 0;
        accelEndpointPresent = false;
        accelEndpointWasChecked = false;
        receivedValidAccelReport = false;
        lastValidAccelReportAt.reset();
        cadenceReducer.reset();
        diagnosticReportCount = 0;
        diagnosticReducedCount = 0;
        diagnosticReportWindowStartedAt.reset();
        diagnosticRateWasLogged = false;
        diagnosticCallbackErrorWasLogged = false;
    }

    // The running flag comes first because recomputeAvailability and the report callbacks return
    // at once without it.
    void startStreaming() {
        running = true;
        lastAvailability.reset();
        resetStreamState();
        slapHIDCancel(availabilityTimer);
        directAttemptCount = 0;
        directRetryNotBefore = 0;
        log("starting manager path");
        openManagers();
        recomputeAvailability();
    }

    // A manager that fails to open is simply left out. Without the lid, samples carry no lid
    // movement; without the accelerometer, recomputeAvailability finds no endpoint and schedules
    // the direct path.
    void openManagers() {
        for (auto kind : {SensorKind::accelerometer, SensorKind::lid})
            if (auto manager = openManager(kind)) opened.push_back(std::move(*manager));
    }

    // Besides the usage pair, the match demands a built-in device on the SPU transport, which
    // keeps external sensors out.
    static nlohmann::json matching(SensorKind kind) {
        const bool accel = kind == SensorKind::accelerometer;
        return {{"DeviceUsagePage", accel ? 65280 : 32},
                {"DeviceUsage", accel ? 3 : 138},
                {"VendorID", 1452},
                {"Built-In", true},
                {"Transport", "SPU"}};
    }

    // Must run on the worker. Callbacks and scheduling come before open, so the first events
    // already have somewhere to go. A failed open is unscheduled and closed here, and nothing is
    // left for the caller to clean up.
    std::optional<OpenedManager> openManager(SensorKind kind) {
        const std::string name = sensorKindName(kind);
        auto manager = hid::HIDManager::create();
        auto loop = ThreadRunLoop::current();
        if (!loop) {
            log(name + " manager: worker run loop unavailable");
            return std::nullopt;
        }
        auto box = std::make_shared<CallbackBox>(CallbackBox{weak_from_this(), kind});
        manager->setDeviceMatching(matching(kind));
        manager->registerInputReportCallback(
            [box](hid::IOResult r, const std::uint8_t* report, std::size_t length) {
                if (auto core = box->owner.lock()) core->handleReport(box->kind, r, report, length);
            });
        // Arrival and removal share one callback because recomputeAvailability counts the devices
        // afresh instead of trusting the kind of event.
        auto deviceCallback = [box](hid::IOResult r) {
            if (auto core = box->owner.lock()) core->managerDeviceCallback(box->kind, r);
        };
        manager->registerDeviceMatchingCallback(deviceCallback);
        manager->registerDeviceRemovalCallback(deviceCallback);
        manager->scheduleWithRunLoop(loop);
        const auto result = manager->open();
        if (result == hid::IOResultCode::success) {
            log(name + " manager opened");
            return OpenedManager{manager, box, loop};
        }
        manager->unscheduleFromRunLoop();
        const auto closed = manager->close();
        logResult(name + " manager open", result);
        logResult(name + " manager close after failed open", closed);
        return std::nullopt;
    }

    // Callbacks are cleared first, so nothing reaches Core while the manager is unscheduled and
    // closed.
    void closeManager(OpenedManager& m) {
        m.manager->registerInputReportCallback({});
        m.manager->registerDeviceMatchingCallback({});
        m.manager->registerDeviceRemovalCallback({});
        m.manager->unscheduleFromRunLoop();
        logResult(std::string("manager close ") + sensorKindName(m.box->kind), m.manager->close());
    }

    // The direct path closes just the accelerometer manager; the lid manager keeps running so that
    // lid movement is still marked during a direct session.
    void closeManagers(bool accelerometerOnly) {
        std::erase_if(opened, [&](OpenedManager& m) {
            if (accelerometerOnly && m.box->kind != SensorKind::accelerometer) return false;
            closeManager(m);
            return true;
        });
    }

    bool accelerometerManagerOpen() const {
        return std::any_of(opened.begin(), opened.end(),
                           [](const OpenedManager& m) { return m.box->kind == SensorKind::accelerometer; });
    }

    // The next valid report then counts as a first one again: it rearms the watchdog and publishes
    // true.
    void forgetReports() {
        receivedValidAccelReport = false;
        lastValidAccelReportAt.reset();
        cadenceReducer.reset();
        slapHIDCancel(watchdogTimer);
    }

    // Looks at whether the passive manager sees an accelerometer and picks the next step. It never
    // publishes true, since a present endpoint may still be silent. A direct session in progress
    // takes precedence.
    void recomputeAvailability() {
        if (!running || directSession) return;
        const bool present = std::any_of(opened.begin(), opened.end(), [](const OpenedManager& m) {
            return m.box->kind == SensorKind::accelerometer && m.manager->copyDevices() > 0;
        });
        if (accelEndpointWasChecked && present == accelEndpointPresent) return;
        accelEndpointWasChecked = true;
        accelEndpointPresent = present;
        log(present ? "Apple built-in SPU accelerometer endpoint found"
                    : "Apple built-in SPU accelerometer endpoint absent");
        slapHIDCancel(availabilityTimer);
        if (!present) {
            forgetReports();
            // Losing an endpoint that had been delivering is a new situation, so the direct path
            // gets its full budget back. One that never worked keeps its count, which bounds the
            // retries.
            if (lastAvailability == true) {
                directAttemptCount = 0;
                directRetryNotBefore = 0;
                publishAvailability(false);
            }
            scheduleDirectFallback(kSlapHIDAbsentFallback,
                                   "manager endpoint unavailable; probing exact direct path");
            return;
        }
        if (receivedValidAccelReport) return;
        scheduleDirectFallback(kSlapHIDSilentFallback,
                               "manager endpoint found, but no report arrived; trying exact direct path");
    }

    // Replaces a pending timer, so at most one attempt is scheduled. With the budget spent it
    // reports unavailable, yet a later report through the passive manager can still publish true.
    void scheduleDirectFallback(double delay, const std::string& reason) {
        if (directAttemptCount >= maximumDirectAttempts) {
            log("direct retry budget exhausted; passive manager remains active");
            publishAvailability(false);
            return;
        }
        auto loop = ThreadRunLoop::current();
        if (!loop) return;
        // The longest of the three wins: with a delay of 0.35 s and a backoff that has 1.5 s to
        // run, the attempt comes in 1.5 s.
        const double wait = std::max({delay, directRetryNotBefore - slapHIDNow(), 0.01});
        std::weak_ptr<Core> weak = weak_from_this();
        slapHIDCancel(availabilityTimer);
        availabilityTimer = LoopTimer::scheduled(loop, wait, false, [weak, reason] {
            if (auto core = weak.lock()) core->directAttempt(reason);
        });
    }

    void directAttempt(const std::string& reason) {
        // Conditions are checked again because reports may have begun, or streaming stopped, since
        // the timer was set.
        if (!running || directSession || receivedValidAccelReport) return;
        log(reason);
        if (directAttemptCount >= maximumDirectAttempts) {
            log("direct retry budget exhausted");
            publishAvailability(false);
            return;
        }
        const int n = directAttemptCount;
        directAttemptCount = n + 1;
        // Backoff of 0.75, 1.5 and 3.0 s for n = 0, 1 and 2, counted from the start of the
        // attempt. The attempt is counted before any step that can fail, so early failures use up
        // the budget too.
        directRetryNotBefore = slapHIDNow() + std::min(0.75 * std::pow(2.0, n), 3.0);
        slapHIDCancel(availabilityTimer);
        // The manager lets go of the accelerometer before the direct session opens it; the
        // recovery after a failure opens the manager again.
        closeManagers(true);

        using hid::Registry::release;
        hid::RegistryObject iterator = 0;
        const auto enumerated = hid::Registry::matchingServices(hid::accelerometerDeviceClass, iterator);
        if (enumerated != hid::IOResultCode::success) {
            logResult("enumerate AppleSPUHIDDevice", enumerated);
            recoverPassiveManagerAfterDirectFailure();
            return;
        }
        std::vector<hid::RegistryObject> devices;
        while (auto entry = hid::Registry::next(iterator)) {
            // Each entry from the iterator is a reference to give back: matches are kept for the
            // session, the others released on the spot.
            if (SlapSPUDriver::isExactAccelerometer(entry))
                devices.push_back(entry);
            else
                logResult("release unmatched SPU HID device", release(entry));
        }
        logResult("release SPU HID device iterator", release(iterator));
        // Zero or several matches both end the attempt, since choosing among several would be a
        // guess. All the collected references are released first.
        if (devices.size() != 1) {
            for (auto d : devices) logResult("release ambiguous SPU HID device", release(d));
            log("direct path device match count=" + std::to_string(devices.size()));
            log("direct path: exact AppleSPUHIDDevice unavailable");
            recoverPassiveManagerAfterDirectFailure();
            return;
        }
        const auto deviceService = devices.front();
        log("direct path resolved one exact AppleSPUHIDDevice");

        std::vector<hid::RegistryObject> drivers;
        const bool walked = SlapSPUDriver::collectExactDrivers(deviceService, drivers);
        // A failed traversal may already have collected drivers, so they are released in that case
        // as well as when the count isn't one.
        if (!walked || drivers.size() != 1) {
            for (auto d : drivers)
                logResult(walked ? "release ambiguous SPU HID driver"
                                 : "release driver after traversal failure",
                          release(d));
            release(deviceService);
            log(walked ? "direct path owning driver match count=" + std::to_string(drivers.size())
                       : "direct path owning-driver traversal failed");
            log("direct path: exact owning AppleSPUHIDDriver unavailable");
            recoverPassiveManagerAfterDirectFailure();
            return;
        }
        const auto driverService = drivers.front();
        log("direct path resolved one exact owning AppleSPUHIDDriver");

        // No session owns the two services yet, so each early return from here to the session's
        // creation must release both by hand.
        auto device = hid::HIDDevice::create(deviceService);
        if (!device) {
            logResult("release direct driver after create failure", release(driverService));
            logResult("release direct device after create failure", release(deviceService));
            log("direct path: IOHIDDeviceCreate returned nil");
            recoverPassiveManagerAfterDirectFailure();
            return;
        }
        auto loop = ThreadRunLoop::current();
        if (!loop) {
            logResult("release direct driver without run loop", release(driverService));
            logResult("release direct device without run loop", release(deviceService));
            log("direct path: worker run loop unavailable");
            recoverPassiveManagerAfterDirectFailure();
            return;
        }

        // From here the session owns the services, and every failure must go through
        // tearDownDirectAndRecover instead of releasing them directly.
        auto session = std::make_shared<DirectHIDSession>();
        session->deviceService = deviceService;
        session->driverService = driverService;
        session->device = device;
        session->box =
            std::make_shared<CallbackBox>(CallbackBox{weak_from_this(), SensorKind::accelerometer});
        session->runLoop = loop;
        // Set before the device opens: it keeps recomputeAvailability away, and it is where the
        // teardown finds the session.
        directSession = session;
        auto box = session->box;
        device->registerInputReportCallback(
            session->reportBuffer.data(), session->reportBuffer.size(),
            [box](hid::IOResult r, const std::uint8_t* report, std::size_t length) {
                if (auto core = box->owner.lock()) core->handleReport(box->kind, r, report, length);
            });
        device->registerRemovalCallback([box](hid::IOResult r) {
            if (auto core = box->owner.lock()) core->directRemoval(r);
        });
        device->scheduleWithRunLoop(loop);
        session->isScheduled = true;

        // The lease comes before the open, and a missing acquire function counts as a refusal. The
        // call blocks the worker, so no reports are handled meanwhile.
        if (!collaborators.lease.acquire || !collaborators.lease.acquire()) {
            log("direct path: resource guard refused the SPU lease");
            tearDownDirectAndRecover();
            return;
        }
        session->guardLeaseAcquired = true;
        const auto openResult = device->open();
        if (openResult != hid::IOResultCode::success) {
            logResult("direct IOHIDDeviceOpen", openResult);
            tearDownDirectAndRecover();
            return;
        }
        session->isOpen = true;
        // Asked once the device is open, and without a yes the session is dropped, even though the
        // open itself succeeded.
        if (!collaborators.lease.confirmGrowth || !collaborators.lease.confirmGrowth()) {
            log("direct path: resource guard could not prove event growth");
            tearDownDirectAndRecover();
            return;
        }
        log("direct fallback armed for exact built-in Apple accelerometer");
        if (receivedValidAccelReport) return;
        std::weak_ptr<Core> weak = weak_from_this();
        // The guard's yes isn't proof for this stream: a valid report must also arrive here in
        // time, and handleReport then cancels this timer.
        availabilityTimer = LoopTimer::scheduled(loop, kSlapHIDProofTimeout, false, [weak] {
            auto core = weak.lock();
            if (!core || !core->directSession || core->receivedValidAccelReport) return;
            core->log("direct path produced no valid report; unavailable");
            core->tearDownDirectAndRecover();
        });
    }

    void tearDownDirectAndRecover() {
        // The member is emptied before the recovery, which returns early while a direct session is
        // set.
        if (auto session = std::exchange(directSession, nullptr)) teardownDirect(*session);
        recoverPassiveManagerAfterDirectFailure();
    }

    // Undoes the set-up from the outside in: callbacks, scheduling, the device, then the lease,
    // and the registry references last. The lease goes back only after the close, since its
    // release is where the guard checks that the sensor stopped. Cleared flags keep a step from
    // being undone twice.
    void teardownDirect(DirectHIDSession& session) {
        if (session.device) {
            session.device->registerInputReportCallback(nullptr, 0, {});
            session.device->registerRemovalCallback({});
        }
        if (session.isScheduled) {
            session.device->unscheduleFromRunLoop();
            session.isScheduled = false;
        }
        if (session.isOpen) {
            logResult("direct IOHIDDeviceClose", session.device->close());
            session.isOpen = false;
        }
        if (session.guardLeaseAcquired) {
            // A missing release function or a no from the guard is just logged; the teardown
            // continues and the session no longer counts the lease as held.
            const bool stopped = collaborators.lease.release && collaborators.lease.release();
            log(stopped ? "resource guard proved SPU stopped"
                        : "resource guard retained unresolved SPU receipt");
            session.guardLeaseAcquired = false;
        }
        if (!session.servicesWereReleased) {
            logResult("release direct driver service", hid::Registry::release(session.driverService));
            logResult("release direct device service", hid::Registry::release(session.deviceService));
            session.servicesWereReleased = true;
        }
    }

    // Closes the retry loop: the manager is reopened, the endpoint checked again, and
    // recomputeAvailability schedules the next attempt or, with the budget spent, gives up. A
    // passive report arriving in between ends the cycle.
    void recoverPassiveManagerAfterDirectFailure() {
        if (!running || directSession) return;
        publishAvailability(false);
        slapHIDCancel(availabilityTimer);
        forgetReports();
        if (!accelerometerManagerOpen())
            if (auto manager = openManager(SensorKind::accelerometer)) opened.push_back(std::move(*manager));
        // Without this reset an unchanged endpoint would make recomputeAvailability return early,
        // and no further attempt would be scheduled.
        accelEndpointPresent = false;
        accelEndpointWasChecked = false;
        recomputeAvailability();
    }

    // Common entry for both managers and the direct session. Failed, empty or malformed reports
    // leave the stream state alone, so a stream of nothing else looks stalled to the watchdog.
    void handleReport(SensorKind kind, hid::IOResult result, const std::uint8_t* report, std::size_t length) {
        if (!running) return;
        if (result != hid::IOResultCode::success) {
            // Logged once per stream, since a failing device could repeat it with each report.
            if (!diagnosticCallbackErrorWasLogged) {
                diagnosticCallbackErrorWasLogged = true;
                logResult("input report callback", result);
            }
            return;
        }
        if (!report || length == 0) return;
        const double now = slapHIDNow();
        if (kind == SensorKind::lid) {
            if (auto angle = SlapHIDReportParser::lidAngle(report, length)) {
                // Compares neighbouring reports, the first being just a baseline. Angles are whole
                // numbers, so a step from 100 to 102 marks movement for 0.8 s while 100 to 101
                // doesn't. Each further large step extends the period.
                if (lastLidAngle && std::fabs(*angle - *lastLidAngle) >= kSlapHIDLidMovement)
                    lidMovingUntil = now + kSlapHIDLidMovingFor;
                lastLidAngle = angle;
            }
            return;
        }
        auto acceleration = SlapHIDReportParser::acceleration(report, length);
        if (!acceleration) return;
        ++diagnosticReportCount;
        // Set for each valid report before thinning, so the watchdog judges the raw stream and not
        // the reducer's output.
        lastValidAccelReportAt = now;
        if (!receivedValidAccelReport) {
            receivedValidAccelReport = true;
            // A working stream earns a full budget of direct attempts for its next failure.
            directAttemptCount = 0;
            directRetryNotBefore = 0;
            slapHIDCancel(availabilityTimer);
            diagnosticReportWindowStartedAt = now;
            // Armed before availability is published, so a handler that stops the source from
            // there also cancels this timer.
            armWatchdog();
            log(directSession ? "first valid accelerometer report received (direct)"
                              : "first valid accelerometer report received (manager)");
            publishAvailability(true);
            if (!running) return; // the handler stopped the source
        }
        const SlapSample sample{(*acceleration)[0], (*acceleration)[1], (*acceleration)[2], now,
                                now < lidMovingUntil};
        // Yields nothing for most reports of a fast stream; the lid flag travels inside the
        // sample.
        if (auto reduced = cadenceReducer.ingest(sample)) {
            ++diagnosticReducedCount;
            throughOutlet([&](const SlapHIDSampleSource& s) { s.deliverSample(*reduced); });
        }
        if (diagnosticsEnabled && !diagnosticRateWasLogged && diagnosticReportWindowStartedAt &&
            now - *diagnosticReportWindowStartedAt >= kSlapHIDRateWindow) {
            diagnosticRateWasLogged = true;
            const double elapsed = std::max(now - *diagnosticReportWindowStartedAt, 0.001);
            // Counts the gaps between reports, not the reports: 801 of them over 2 s make 800 / 2
            // = 400 a second. The max keeps an empty count from going negative.
            const auto rate = [&](long count) {
                return std::to_string(std::lround(static_cast<double>(std::max(count - 1, 0L)) / elapsed));
            };
            log("delivery rate raw≈" + rate(diagnosticReportCount) + "/s classifier≈" +
                rate(diagnosticReducedCount) + "/s");
        }
    }

    void armWatchdog() {
        // One repeating timer per stream. Whoever ends the stream must cancel it, or the next
        // first report would keep the old one.
        if (watchdogTimer) return;
        auto loop = ThreadRunLoop::current();
        if (!loop) return;
        std::weak_ptr<Core> weak = weak_from_this();
        watchdogTimer = LoopTimer::scheduled(loop, kSlapHIDWatchdogInterval, true, [weak] {
            if (auto core = weak.lock()) core->watchdogTick();
        });
    }

    void watchdogTick() {
        if (!running || !receivedValidAccelReport || !lastValidAccelReportAt) return;
        // Silence ends the stream even without a removal event. Everything is reopened, and
        // availability returns with the next valid report.
        if (slapHIDNow() - *lastValidAccelReportAt < kSlapHIDStallAfter) return;
        log("watchdog: accelerometer stream stalled; reopening after wake");
        publishAvailability(false);
        restartManagerPath();
    }

    void managerDeviceCallback(SensorKind kind, hid::IOResult result) {
        // Availability depends on the accelerometer alone, so the lid sensor coming or going
        // changes nothing here.
        if (kind == SensorKind::lid) return;
        if (result != hid::IOResultCode::success) logResult("manager device callback", result);
        recomputeAvailability();
    }

    // The device is gone, so this goes back to both managers at once instead of going through the
    // recovery used after a failed attempt.
    void directRemoval(hid::IOResult result) {
        if (!running || !directSession) return;
        logResult("direct device removal callback", result);
        slapHIDCancel(availabilityTimer);
        if (auto session = std::exchange(directSession, nullptr)) teardownDirect(*session);
        publishAvailability(false);
        restartManagerPath();
    }

    // Closes everything on both paths and opens the managers afresh. The attempt count survives,
    // so restarts alone can't prolong the direct retries.
    void restartManagerPath() {
        slapHIDCancel(availabilityTimer);
        slapHIDCancel(watchdogTimer);
        if (auto session = std::exchange(directSession, nullptr)) teardownDirect(*session);
        closeManagers(false);
        opened.clear();
        resetStreamState();
        openManagers();
        recomputeAvailability();
    }

    void stopOnWorker() {
        // A second call finds nothing to do, which lets both stop() and the end of the run loop
        // call this.
        if (!running && opened.empty() && !directSession) return;
        // Cleared first, so a callback arriving during the teardown returns at once and can't
        // schedule new work.
        running = false;
        slapHIDCancel(availabilityTimer);
        slapHIDCancel(watchdogTimer);
        if (auto session = std::exchange(directSession, nullptr)) teardownDirect(*session);
        closeManagers(false);
        opened.clear();
        resetStreamState();
        log("stopped");
        // Last, so handlers hear of it when the sensors are closed and the timers gone.
        publishAvailability(false);
    }
};

// ---------------------------------------------------------------------------------------------

SlapHIDSampleSource::SlapHIDSampleSource(Collaborators collaborators)
    : core_(std::make_shared<Core>(std::move(collaborators))) {
    // Needs no lock, as no worker exists before start().
    core_->owner = this;
}

SlapHIDSampleSource::~SlapHIDSampleSource() {
    // Stopping comes first but may time out; the owner is then cut, so a worker still finishing
    // its teardown can't reach the destroyed source.
    stop();
    std::unique_lock lock(core_->outletMutex);
    core_->owner = nullptr;
    // A delivery running on the worker finishes before the handlers go; one on this very thread
    // (a handler that drops the source) cannot be waited for.
    bool onWorker = false;
    {
        // Takes lifecycle while holding outletMutex. Code holding lifecycle must therefore never
        // enter throughOutlet, or the two locks could deadlock.
        std::lock_guard life(core_->lifecycle);
        onWorker = core_->workerRunLoop && core_->workerRunLoop->isCurrent();
    }
    // The wait gives up outletMutex, which the worker needs to count its delivery down. It applies
    // in live dispatch mode only.
    if (platform::dispatch::mode() == platform::dispatch::Mode::live && !onWorker)
        core_->outletIdle.wait(lock, [this] { return core_->outletInFlight == 0; });
}

void SlapHIDSampleSource::start() { core_->start(); }

void SlapHIDSampleSource::stop() { core_->stop(); }

} // namespace quorvel
