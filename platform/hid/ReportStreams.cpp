/*
 * Connects simulated HID endpoints to the managers and direct devices that listen for them. Each
 * manager or device is a handle on a shared State, and one struct per process context holds the
 * endpoints and weak references to those states. Adding, removing or sending on an endpoint picks
 * the matching managers, then queues a callback on each one's run loop; a direct device is fed by
 * its own repeating timer instead. Callbacks run with none of these mutexes held, so they may call
 * back in. Where two mutexes are held together, the endpoints' one is taken first, then the
 * state's.
 */
#include "platform/hid/ReportStreams.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/ThreadRunLoop.hpp"
#include "platform/hid/HidBackend.hpp"

namespace platform::hid {

// Shared between the HIDManager handle and the blocks queued on its loop, so a queued block still
// has valid state if the handle goes first. The mutex guards all the other fields.
struct HIDManager::State {
    std::mutex m;
    nlohmann::json matching = nlohmann::json::object();
    ReportCallback report;
    DeviceCallback matched;
    DeviceCallback removed;
    std::shared_ptr<dispatch::ThreadRunLoop> loop;
    bool isOpen = false;
};

struct HIDDevice::State {
    std::mutex m;
    // Belongs to the caller, who must keep it valid for as long as the feed can write to it; while
    // it is null the feed delivers nothing.
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    ReportCallback report;
    DeviceCallback removed;
    std::shared_ptr<dispatch::ThreadRunLoop> loop;
    // Non-null while a timer is armed, which is what keeps open and scheduling from starting a
    // second one.
    std::shared_ptr<dispatch::LoopTimer> feed;
    bool isOpen = false;
};

namespace {

// With 65536 standing for 1 g, -65536 is -1 g: bytes 14 to 17 become 00 00 FF FF and the other 18
// stay zero.
Report reportStreamDefaultDirect() {
    Report r(22, 0);
    const std::int32_t z = -65536;
    std::memcpy(r.data() + 14, &z, sizeof z); // little-endian host
    return r;
}

// Weak references keep registration from prolonging a manager's or device's life. Expired managers
// are swept when listeners are gathered, expired devices when a new device is created.
struct ReportStreamEndpoints {
    std::mutex m;
    std::map<std::uint64_t, nlohmann::json> endpoints;
    std::uint64_t nextId = 1;
    std::vector<std::weak_ptr<HIDManager::State>> managers;
    std::vector<std::weak_ptr<HIDDevice::State>> devices;
    Report directReport = reportStreamDefaultDirect();
};

ReportStreamEndpoints& reportStreamEndpoints() {
    return ProcessContext::current().get<ReportStreamEndpoints>();
}

// An empty dictionary matches every endpoint. For example, {"VendorID": 1452} fits both built-in
// property sets below, while adding {"DeviceUsage": 138} leaves only the lid's. Extra properties
// on the endpoint don't matter.
bool reportStreamMatches(const nlohmann::json& matching, const nlohmann::json& properties) {
    for (auto it = matching.begin(); it != matching.end(); ++it) {
        auto found = properties.find(it.key());
        if (found == properties.end() || *found != it.value()) return false;
    }
    return true;
}

// The open, scheduled managers that match the properties.
std::vector<std::shared_ptr<HIDManager::State>> reportStreamListeners(ReportStreamEndpoints& e,
                                                                      const nlohmann::json& properties) {
    // The caller must hold e.m, because the manager list is swept and walked here. The strong
    // references returned let it release that mutex before delivering.
    std::vector<std::shared_ptr<HIDManager::State>> out;
    std::erase_if(e.managers, [](const auto& w) { return w.expired(); });
    for (auto& weak : e.managers) {
        auto s = weak.lock();
        if (!s) continue;
        std::lock_guard lock(s->m);
        if (s->isOpen && s->loop && reportStreamMatches(s->matching, properties)) out.push_back(s);
    }
    return out;
}

// Queues a matched or removed notice on the manager's loop; without a loop the notice is dropped,
// not kept for later.
void reportStreamDeliverDevice(const std::shared_ptr<HIDManager::State>& s, bool matched, IOResult result) {
    std::shared_ptr<dispatch::ThreadRunLoop> loop;
    {
        std::lock_guard lock(s->m);
        loop = s->loop;
    }
    if (!loop) return;
    loop->perform([s, matched, result] {
        DeviceCallback cb;
        {
            std::lock_guard lock(s->m);
            // Checked again on the loop, since the manager may have been closed after the block
            // was queued. The callback is also picked here, so one registered in the meantime is
            // the one that runs.
            if (!s->isOpen) return;
            cb = matched ? s->matched : s->removed;
        }
        // Called after the lock is released: the mutex is not recursive, and a callback that
        // closes or reconfigures the manager would otherwise deadlock.
        if (cb) cb(result);
    });
    loop->wakeUp();
}

} // namespace

// ---------------------------------------------------------------------------------------------

HIDManager::HIDManager(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<HIDManager> HIDManager::create() {
    auto state = std::make_shared<State>();
    auto& e = reportStreamEndpoints();
    {
        std::lock_guard lock(e.m);
        e.managers.push_back(state);
    }
    return std::make_shared<HIDManager>(state);
}

// Anything but an object becomes the empty dictionary, which matches every endpoint. Changing the
// dictionary on an open manager affects later events but doesn't report endpoints that are already
// present.
void HIDManager::setDeviceMatching(nlohmann::json matching) {
    std::lock_guard lock(state_->m);
    state_->matching = matching.is_object() ? std::move(matching) : nlohmann::json::object();
}

void HIDManager::registerInputReportCallback(ReportCallback callback) {
    std::lock_guard lock(state_->m);
    state_->report = std::move(callback);
}

void HIDManager::registerDeviceMatchingCallback(DeviceCallback callback) {
    std::lock_guard lock(state_->m);
    state_->matched = std::move(callback);
}

void HIDManager::registerDeviceRemovalCallback(DeviceCallback callback) {
    std::lock_guard lock(state_->m);
    state_->removed = std::move(callback);
}

void HIDManager::scheduleWithRunLoop(const std::shared_ptr<dispatch::ThreadRunLoop>& loop) {
    std::lock_guard lock(state_->m);
    state_->loop = loop;
}

void HIDManager::unscheduleFromRunLoop() {
    std::lock_guard lock(state_->m);
    state_->loop.reset();
}

// Schedule the manager first: the notices for endpoints already present need a loop, and
// scheduling later doesn't replay them. Opening an open manager succeeds without reporting them
// again.
IOResult HIDManager::open() {
    nlohmann::json matching;
    {
        std::lock_guard lock(state_->m);
        if (state_->isOpen) return IOResultCode::success;
        state_->isOpen = true;
        // Copied so that the state's mutex is free before the endpoints' one is taken; holding
        // both in this order would invert the order used when gathering listeners.
        matching = state_->matching;
    }
    std::size_t present = 0;
    auto& e = reportStreamEndpoints();
    {
        std::lock_guard lock(e.m);
        for (const auto& [id, properties] : e.endpoints)
            if (reportStreamMatches(matching, properties)) ++present;
    }
    // One callback per matching endpoint: with three endpoints of which two match, the matching
    // callback is queued twice.
    for (std::size_t i = 0; i < present; ++i) reportStreamDeliverDevice(state_, true, IOResultCode::success);
    return IOResultCode::success;
}

// Keeps the loop and callbacks, so the manager can be opened again. Notices still waiting on the
// loop are dropped if they run while it is closed.
IOResult HIDManager::close() {
    std::lock_guard lock(state_->m);
    if (!state_->isOpen) return IOResultCode::notPermitted;
    state_->isOpen = false;
    return IOResultCode::success;
}

std::size_t HIDManager::copyDevices() const {
    nlohmann::json matching;
    {
        std::lock_guard lock(state_->m);
        if (!state_->isOpen) return 0;
        matching = state_->matching;
    }
    auto& e = reportStreamEndpoints();
    std::lock_guard lock(e.m);
    return static_cast<std::size_t>(
        std::count_if(e.endpoints.begin(), e.endpoints.end(),
                      [&](const auto& entry) { return reportStreamMatches(matching, entry.second); }));
}

// ---------------------------------------------------------------------------------------------

HIDDevice::HIDDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Stops the timer explicitly, because a queued block may still hold the state and keep it alive
// past this point.
HIDDevice::~HIDDevice() {
    std::lock_guard lock(state_->m);
    if (state_->feed) state_->feed->invalidate();
}

std::shared_ptr<HIDDevice> HIDDevice::create(RegistryObject service) {
    if (!Registry::conformsTo(service, accelerometerDeviceClass)) return nullptr;
    auto state = std::make_shared<State>();
    auto& e = reportStreamEndpoints();
    {
        std::lock_guard lock(e.m);
        std::erase_if(e.devices, [](const auto& w) { return w.expired(); });
        e.devices.push_back(state);
    }
    return std::make_shared<HIDDevice>(state);
}

// The three values are replaced together under the lock, so the feed never pairs a new buffer with
// an old capacity.
void HIDDevice::registerInputReportCallback(std::uint8_t* buffer, std::size_t capacity,
                                            ReportCallback callback) {
    std::lock_guard lock(state_->m);
    state_->buffer = buffer;
    state_->capacity = capacity;
    state_->report = std::move(callback);
}

void HIDDevice::registerRemovalCallback(DeviceCallback callback) {
    std::lock_guard lock(state_->m);
    state_->removed = std::move(callback);
}

namespace {

// Whether the machine's accelerometer delivers now (some driver with a sensor).
bool reportStreamSensorDelivers() { return backend().accelerometerDelivers(); }

// Called after both scheduling and opening, in either order; the timer starts once the device is
// open and has a loop. A running feed stays on the loop it was started on, so unschedule before
// moving it to another.
void reportStreamArmFeed(const std::shared_ptr<HIDDevice::State>& s) {
    std::shared_ptr<dispatch::ThreadRunLoop> loop;
    {
        std::lock_guard lock(s->m);
        if (s->feed || !s->isOpen || !s->loop) return;
        loop = s->loop;
    }
    // The state owns the timer, so a strong capture in the timer's block would form a cycle and
    // neither would be freed.
    std::weak_ptr<HIDDevice::State> weak = s;
    // The sensor's own cadence: one report per 8 ms while it delivers.
    auto timer = dispatch::LoopTimer::scheduled(loop, 0.008, true, [weak] {
        auto state = weak.lock();
        if (!state) return;
        Report report;
        {
            auto& e = reportStreamEndpoints();
            std::lock_guard lock(e.m);
            report = e.directReport;
        }
        // An empty report or a sensor that isn't delivering skips this tick only; the timer goes
        // on, and reports resume once both allow it.
        if (report.empty() || !reportStreamSensorDelivers()) return;
        ReportCallback cb;
        std::size_t length = 0;
        {
            std::lock_guard lock(state->m);
            if (!state->isOpen || !state->report || !state->buffer) return;
            // Truncates to the caller's buffer: a 22-byte report with a capacity of 16 is
            // delivered as 16 bytes with length 16.
            length = std::min(report.size(), state->capacity);
            std::memcpy(state->buffer, report.data(), length);
            cb = state->report;
        }
        cb(IOResultCode::success, state->buffer, length);
    });
    std::lock_guard lock(s->m);
    s->feed = std::move(timer);
}

// Clearing the pointer as well as invalidating the timer is what allows a later open or scheduling
// to arm a new one.
void reportStreamStopFeed(const std::shared_ptr<HIDDevice::State>& s) {
    std::lock_guard lock(s->m);
    if (s->feed) s->feed->invalidate();
    s->feed.reset();
}

} // namespace

void HIDDevice::scheduleWithRunLoop(const std::shared_ptr<dispatch::ThreadRunLoop>& loop) {
    {
        std::lock_guard lock(state_->m);
        state_->loop = loop;
    }
    reportStreamArmFeed(state_);
}

void HIDDevice::unscheduleFromRunLoop() {
    // Must come before the lock below, since stopping the feed takes the same non-recursive mutex.
    reportStreamStopFeed(state_);
    std::lock_guard lock(state_->m);
    state_->loop.reset();
}

IOResult HIDDevice::open() {
    {
        std::lock_guard lock(state_->m);
        state_->isOpen = true;
    }
    reportStreamArmFeed(state_);
    return IOResultCode::success;
}

// The loop is kept, so a later open arms the feed again without rescheduling. Closing a device
// that isn't open gives notPermitted.
IOResult HIDDevice::close() {
    reportStreamStopFeed(state_);
    std::lock_guard lock(state_->m);
    if (!state_->isOpen) return IOResultCode::notPermitted;
    state_->isOpen = false;
    return IOResultCode::success;
}

// ---------------------------------------------------------------------------------------------

namespace HIDEndpoints {

nlohmann::json accelerometerProperties() {
    return {{"DeviceUsagePage", 65280},
            {"DeviceUsage", 3},
            {"VendorID", 1452},
            {"Built-In", true},
            {"Transport", "SPU"}};
}

nlohmann::json lidProperties() {
    return {{"DeviceUsagePage", 32},
            {"DeviceUsage", 138},
            {"VendorID", 1452},
            {"Built-In", true},
            {"Transport", "SPU"}};
}

// Ids count up from 1 and aren't handed out again after a removal.
std::uint64_t add(nlohmann::json properties) {
    auto& e = reportStreamEndpoints();
    std::vector<std::shared_ptr<HIDManager::State>> listeners;
    std::uint64_t id;
    {
        std::lock_guard lock(e.m);
        id = e.nextId++;
        // Has to come before the properties are moved into the map on the next line.
        listeners = reportStreamListeners(e, properties);
        e.endpoints[id] = std::move(properties);
    }
    for (auto& s : listeners) reportStreamDeliverDevice(s, true, IOResultCode::success);
    return id;
}

void remove(std::uint64_t id) {
    auto& e = reportStreamEndpoints();
    std::vector<std::shared_ptr<HIDManager::State>> listeners;
    {
        std::lock_guard lock(e.m);
        auto it = e.endpoints.find(id);
        if (it == e.endpoints.end()) return;
        // Copied because erasing the entry destroys the properties that the listeners are still to
        // be matched against.
        auto properties = it->second;
        e.endpoints.erase(it);
        listeners = reportStreamListeners(e, properties);
    }
    for (auto& s : listeners) reportStreamDeliverDevice(s, false, IOResultCode::success);
}

// An unknown or removed id is ignored. The result is passed to the callbacks as given, so a
// scenario can deliver failures too.
void send(std::uint64_t id, Report report, IOResult result) {
    auto& e = reportStreamEndpoints();
    std::vector<std::shared_ptr<HIDManager::State>> listeners;
    {
        std::lock_guard lock(e.m);
        auto it = e.endpoints.find(id);
        if (it == e.endpoints.end()) return;
        listeners = reportStreamListeners(e, it->second);
    }
    // One immutable copy serves all the listeners; each queued block shares ownership, which keeps
    // the data pointer valid during its callback.
    auto shared = std::make_shared<const Report>(std::move(report));
    for (auto& s : listeners) {
        std::shared_ptr<dispatch::ThreadRunLoop> loop;
        {
            std::lock_guard lock(s->m);
            loop = s->loop;
        }
        if (!loop) continue;
        loop->perform([s, shared, result] {
            ReportCallback cb;
            {
                std::lock_guard lock(s->m);
                if (!s->isOpen) return;
                cb = s->report;
            }
            if (cb) cb(result, shared->data(), shared->size());
        });
        loop->wakeUp();
    }
}

// Offsets are each measured from the call, not from the previous report: 0.1 and 0.3 arrive about
// 0.2 s apart. Reports whose endpoint is gone when they fall due are dropped by send.
void play(std::uint64_t id, std::vector<std::pair<double, Report>> trace) {
    for (auto& [offset, report] : trace)
        dispatch::Queue::global().asyncAfter(offset, [id, report = std::move(report)] { send(id, report); });
}

void setDirectReport(Report report) {
    auto& e = reportStreamEndpoints();
    std::lock_guard lock(e.m);
    e.directReport = std::move(report);
}

// Runs the removal callbacks on the devices' loops; closing the device and ending its feed is left
// to the callback's owner. Devices that are closed or have no loop are passed over.
void removeDirectDevices() {
    auto& e = reportStreamEndpoints();
    std::vector<std::shared_ptr<HIDDevice::State>> devices;
    {
        std::lock_guard lock(e.m);
        for (auto& w : e.devices)
            if (auto s = w.lock()) devices.push_back(s);
    }
    for (auto& s : devices) {
        std::shared_ptr<dispatch::ThreadRunLoop> loop;
        {
            std::lock_guard lock(s->m);
            if (!s->isOpen) continue;
            loop = s->loop;
        }
        if (!loop) continue;
        loop->perform([s] {
            DeviceCallback cb;
            {
                std::lock_guard lock(s->m);
                if (!s->isOpen) return;
                cb = s->removed;
            }
            if (cb) cb(IOResultCode::success);
        });
        loop->wakeUp();
    }
}

// The manager and device lists and the id counter live in the same struct, so they go together
// with the endpoints.
void reset() { ProcessContext::current().drop<ReportStreamEndpoints>(); }

} // namespace HIDEndpoints

} // namespace platform::hid
