/*
 * Tells managers about keyboards that come and go, and reads and writes keyboard lights through
 * the backend. A Manager shares its state with its devices and its queued callbacks through a
 * ManagerCore, which they hold weakly, so neither keeps it alive. A process-wide list of cores
 * lets keyboardArrived and keyboardRemoved reach the managers. Callbacks need a scheduled manager,
 * and reading or writing an element's value needs an opened one.
 */
#include "platform/hid/Keyboards.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/hid/HidBackend.hpp"

namespace platform::hid {

struct ManagerCore {
    // Guards the fields below except opened, which is atomic because devices and open/close use it
    // without this lock. It is not recursive, so it must be released before calling copyDevices,
    // keyboardsDeviceFor or keyboardsDeliver, which take it themselves.
    std::mutex m;
    nlohmann::json matching; // null: every device
    Manager::DeviceCallback arrival;
    Manager::DeviceCallback removal;
    std::optional<dispatch::TimerModes> modes; // set while scheduled
    std::atomic<bool> opened{false};
    // The objects handed out, one per attached keyboard, so callers can compare them.
    std::map<std::uint64_t, DeviceRef> devices;
};

namespace {

// The managers of this process. Never destroyed: a manager may go after the process context.
struct KeyboardsManagers {
    std::mutex m;
    std::vector<std::weak_ptr<ManagerCore>> cores;
};

KeyboardsManagers& keyboardsManagers() {
    static auto* managers = new KeyboardsManagers();
    return *managers;
}

// Returns strong references so that callers can work through the managers after the list's lock is
// released. Cores whose manager is gone are dropped on the way, which keeps the list from growing.
std::vector<std::shared_ptr<ManagerCore>> keyboardsLiveManagers() {
    auto& all = keyboardsManagers();
    std::lock_guard lock(all.m);
    std::erase_if(all.cores, [](const std::weak_ptr<ManagerCore>& w) { return w.expired(); });
    std::vector<std::shared_ptr<ManagerCore>> live;
    for (auto& w : all.cores)
        if (auto c = w.lock()) live.push_back(std::move(c));
    return live;
}

// A missing key puts no condition on the device, so it counts as a match. A key that is present
// must hold a JSON integer: with 6 wanted, 6 matches, while 6.0 and "6" do not.
bool keyboardsIntegerIs(const nlohmann::json& dictionary, const char* key, int wanted) {
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return true;
    return it->is_number_integer() && it->get<std::int64_t>() == wanted;
}

// Every keyboard is a generic-desktop keyboard device.
bool keyboardsDeviceMatches(const nlohmann::json& matching) {
    // Null and an empty dictionary both match every keyboard; anything else that is not a
    // dictionary matches none. A DeviceUsage of 2 matches none either, since keyboards are usage
    // 6.
    if (matching.is_null()) return true;
    if (!matching.is_object()) return false;
    return keyboardsIntegerIs(matching, HIDKey::deviceUsagePage, HIDUsage::genericDesktopPage) &&
           keyboardsIntegerIs(matching, HIDKey::deviceUsage, HIDUsage::keyboard);
}

DeviceRef keyboardsDeviceFor(const std::shared_ptr<ManagerCore>& core, std::uint64_t id) {
    std::lock_guard lock(core->m);
    auto& device = core->devices[id];
    // The core owns the device and the device refers back weakly; a strong reference here would
    // form a cycle and neither would be freed.
    if (!device) device = std::make_shared<Device>(id, core);
    return device;
}

// Runs the callback on the main run loop in the manager's modes, unless it was unscheduled by then.
void keyboardsDeliver(const std::shared_ptr<ManagerCore>& core, DeviceRef device, bool arrived) {
    std::optional<dispatch::TimerModes> modes;
    {
        std::lock_guard lock(core->m);
        modes = core->modes;
    }
    if (!modes) return;
    std::weak_ptr<ManagerCore> weak = core;
    dispatch::Timer::scheduled(
        0, false,
        [weak, device = std::move(device), arrived](dispatch::Timer&) {
            // The manager may have been destroyed or unscheduled since the timer was queued, so
            // both are checked again when it fires.
            auto c = weak.lock();
            if (!c) return;
            Manager::DeviceCallback callback;
            {
                std::lock_guard lock(c->m);
                if (!c->modes) return;
                // The callback is picked when the timer fires, so one registered after scheduling
                // still hears of the devices already present. It is copied and then run without
                // the lock, which lets it call the manager's own methods without deadlock.
                callback = arrived ? c->arrival : c->removal;
            }
            if (callback) callback(IOResultCode::success, device);
        },
        *modes);
}

} // namespace

std::optional<nlohmann::json> Device::property(std::string_view key) const {
    auto e = backend().keyboard(registryID_);
    if (!e) return std::nullopt;
    if (key == HIDKey::product) {
        if (!e->product) return std::nullopt;
        return nlohmann::json(*e->product);
    }
    if (key == HIDKey::primaryUsagePage) return nlohmann::json(HIDUsage::genericDesktopPage);
    if (key == HIDKey::primaryUsage) return nlohmann::json(HIDUsage::keyboard);
    if (key == HIDKey::builtIn) return nlohmann::json(e->builtIn);
    return std::nullopt;
}

std::vector<Element> Device::matchingElements(const nlohmann::json& matching) const {
    std::vector<Element> out;
    if (!matching.is_null() && !matching.is_object()) return out;
    auto e = backend().keyboard(registryID_);
    if (!e) return out;
    // The index stored in the element is the light's place in the keyboard's full list, not among
    // the matches: if only the second light matches, its element carries index 1.
    for (std::size_t i = 0; i < e->lights.size(); ++i) {
        const auto& light = e->lights[i];
        if (matching.is_null() || (keyboardsIntegerIs(matching, HIDKey::usagePage, light.usagePage) &&
                                   keyboardsIntegerIs(matching, HIDKey::usage, light.usage)))
            out.push_back(Element(registryID_, i, light.usagePage, light.usage));
    }
    return out;
}

IOResult Device::setValue(const Element& element, const Value& value) {
    // Elements are tied to a registry id, not to a device object, so one obtained through another
    // manager's device for the same keyboard is accepted.
    if (element.device_ != registryID_) return IOResultCode::badArgument;
    auto core = manager_.lock();
    if (!core || !core->opened) return HIDResult::notOpen;
    return backend().setKeyboardLight(registryID_, element.index_, value.integer);
}

IOResult Device::getValue(const Element& element, Value& value) const {
    if (element.device_ != registryID_) return IOResultCode::badArgument;
    auto core = manager_.lock();
    if (!core || !core->opened) return HIDResult::notOpen;
    auto e = backend().keyboard(registryID_);
    // An index past the end of the current lights is answered like a detached keyboard, and value
    // is left untouched.
    if (!e || element.index_ >= e->lights.size()) return HIDResult::notAttached;
    value = Value{0, e->lights[element.index_].value};
    return IOResultCode::success;
}

std::shared_ptr<Manager> Manager::create() { return std::shared_ptr<Manager>(new Manager()); }

Manager::Manager() : core_(std::make_shared<ManagerCore>()) {
    auto& all = keyboardsManagers();
    std::lock_guard lock(all.m);
    // From here on keyboardArrived and keyboardRemoved can find this manager.
    all.cores.push_back(core_);
}

// Another thread may still hold the core for a moment, through keyboardsLiveManagers or a firing
// timer. Clearing both fields makes deliveries not yet past their check stop, and makes devices
// that outlive the manager answer notOpen.
Manager::~Manager() {
    std::lock_guard lock(core_->m);
    core_->modes.reset();
    core_->opened = false;
}

void Manager::setDeviceMatching(nlohmann::json matching) {
    std::lock_guard lock(core_->m);
    core_->matching = std::move(matching);
}

void Manager::registerDeviceMatchingCallback(DeviceCallback callback) {
    std::lock_guard lock(core_->m);
    core_->arrival = std::move(callback);
}

void Manager::registerDeviceRemovalCallback(DeviceCallback callback) {
    std::lock_guard lock(core_->m);
    core_->removal = std::move(callback);
}

// The modes must be set before the devices are announced, because keyboardsDeliver drops anything
// for an unscheduled manager. Scheduling again announces the present devices again.
void Manager::scheduleWithRunLoop(dispatch::TimerModes modes) {
    {
        std::lock_guard lock(core_->m);
        core_->modes = modes;
    }
    for (auto& device : copyDevices()) keyboardsDeliver(core_, device, true);
}

void Manager::unscheduleFromRunLoop() {
    std::lock_guard lock(core_->m);
    core_->modes.reset();
}

IOResult Manager::open(Options) {
    core_->opened = true;
    return backend().openKeyboards();
}

IOResult Manager::close() {
    core_->opened = false;
    return IOResultCode::success;
}

std::vector<DeviceRef> Manager::copyDevices() {
    nlohmann::json matching;
    {
        // The dictionary is copied so that the lock is free again when keyboardsDeviceFor takes it
        // below.
        std::lock_guard lock(core_->m);
        matching = core_->matching;
    }
    std::vector<DeviceRef> out;
    if (!keyboardsDeviceMatches(matching)) return out;
    for (auto id : backend().keyboardIDs()) out.push_back(keyboardsDeviceFor(core_, id));
    return out;
}

namespace detail {

void keyboardArrived(std::uint64_t registryID) {
    for (auto& core : keyboardsLiveManagers()) {
        nlohmann::json matching;
        {
            std::lock_guard lock(core->m);
            matching = core->matching;
        }
        // A keyboard announced again while attached keeps its device object, since
        // keyboardsDeviceFor reuses the stored one.
        if (keyboardsDeviceMatches(matching))
            keyboardsDeliver(core, keyboardsDeviceFor(core, registryID), true);
    }
}

void keyboardRemoved(std::uint64_t registryID) {
    for (auto& core : keyboardsLiveManagers()) {
        DeviceRef device;
        {
            // A keyboard that comes back is a new device object.
            std::lock_guard lock(core->m);
            auto it = core->devices.find(registryID);
            // Only managers that already made an object for this keyboard hear of its removal; the
            // matching dictionary is not consulted again.
            if (it == core->devices.end()) continue;
            // The reference is moved out before the entry is erased, and then travels with the
            // queued callback, so the device lives until that has run.
            device = std::move(it->second);
            core->devices.erase(it);
        }
        keyboardsDeliver(core, std::move(device), false);
    }
}

} // namespace detail

} // namespace platform::hid
