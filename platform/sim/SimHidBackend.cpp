/*
 * Serves the HID facade from the simulated machine: Input Monitoring and Caps Lock from the
 * current desktop, keyboards and their lights from the keyboards state, and the service registry
 * from the accelerometer state. Reads take the state and build the facade's values from it. Writes
 * of lights and properties run in an update callback that changes the state in place and leaves
 * its verdict in a captured result. Registry entries are addressed by a path of child indexes,
 * which the listing hands out and the lookup, property and write calls take back.
 */
#include "platform/sim/SimHidBackend.hpp"

#include <nlohmann/json.hpp>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/hid/Keyboards.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "platform/sim/Desktop.hpp"
#include "platform/sim/EventPipeline.hpp"
#include "platform/sim/KeyboardsState.hpp"
#include "platform/sim/SystemState.hpp"

namespace platform::sim {

namespace {

hid::RegistryEntryInfo simHidEntryInfo(const AccelerometerEntry& e, hid::RegistryPath path) {
    return hid::RegistryEntryInfo{std::move(path), e.className, e.registryID, e.children.size(),
                                  e.childIteratorFails};
}

// Walks the tree depth first, each parent before its children, with `at` as the one shared path.
// An index is pushed before its entry is recorded and popped after its subtree, so the path is
// back to its old value when the call returns. Two services of which the first has one child give
// {0}, {0, 0}, {1}.
void simHidCollectEntries(const std::vector<AccelerometerEntry>& entries, hid::RegistryPath& at,
                          std::vector<hid::RegistryEntryInfo>& into) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        at.push_back(i);
        into.push_back(simHidEntryInfo(entries[i], at));
        simHidCollectEntries(entries[i].children, at, into);
        at.pop_back();
    }
}

class SimHidBackend final : public hid::Backend {
  public:
    hid::AccessType listenEventAccess() override {
        switch (Desktop::current().inputMonitoring()) {
        case AccessState::granted: return hid::AccessType::granted;
        case AccessState::denied: return hid::AccessType::denied;
        case AccessState::undetermined: return hid::AccessType::unknown;
        }
        return hid::AccessType::unknown;
    }
    // True only for granted: an answer that leaves the access undetermined counts as false, like a
    // denial.
    bool requestListenEventAccess() override {
        return Desktop::current().answerInputMonitoringRequest() == AccessState::granted;
    }

    // The lock is the keyboard's: the flag its next events carry.
    bool capsLockLocked() override { return Desktop::current().keyboard().capsLockLocked(); }
    void setCapsLockLocked(bool locked) override {
        Desktop::current().keyboard().setCapsLockLocked(locked);
        // The service shows the new lock on the keyboards' lights, as a Caps Lock press does.
        KeyboardLights::systemSetsCapsLockLights(locked);
    }

    std::vector<std::uint64_t> keyboardIDs() override {
        std::vector<std::uint64_t> ids;
        for (const auto& e : keyboardsState().keyboards) ids.push_back(e.registryID);
        return ids;
    }
    std::optional<hid::KeyboardInfo> keyboard(std::uint64_t registryID) override {
        // Held in a local so that the entry found in it stays valid while its lights are read.
        auto state = keyboardsState();
        auto* e = state.find(registryID);
        if (!e) return std::nullopt;
        hid::KeyboardInfo info{e->product, e->builtIn, {}};
        for (const auto& light : e->lights)
            info.lights.push_back({light.usagePage, light.usage, light.value});
        return info;
    }
    hid::IOResult setKeyboardLight(std::uint64_t registryID, std::size_t index, std::int64_t value) override {
        // Input Monitoring granted and no secure input: what lets a process write a keyboard's lights.
        auto& desktop = Desktop::current();
        const bool permitted =
            desktop.inputMonitoring() == AccessState::granted && !desktop.events().secureInput();
        hid::IOResult result = hid::IOResultCode::success;
        // The order of the checks decides the answer: a missing keyboard or light first, then the
        // keyboard's own refusal, then the permission. A keyboard set to time out thus reports the
        // timeout even when Input Monitoring is denied. Indexes count from 0, so with two lights
        // index 2 is already out of range.
        bool written = updateKeyboardsState([&](KeyboardsState& s) {
            auto* e = s.find(registryID);
            if (!e || index >= e->lights.size()) {
                result = hid::HIDResult::notAttached;
                return;
            }
            // Counts attempts, not successes: refused and unpermitted writes are included, those
            // to an unknown keyboard or light are not.
            ++e->writes;
            switch (e->refusal) {
            case KeyboardWriteRefusal::notOpen: result = hid::HIDResult::notOpen; return;
            case KeyboardWriteRefusal::timeout: result = hid::HIDResult::timeout; return;
            case KeyboardWriteRefusal::none: break;
            }
            if (!permitted) {
                result = hid::IOResultCode::notPermitted;
                return;
            }
            e->lights[index].value = value;
        });
        // If the update itself fails, the callback's verdict is dropped, even a success.
        return written ? result : hid::IOResultCode::error;
    }
    hid::IOResult openKeyboards() override {
        // The permission comes first, so the state's own open result shows only once access is
        // granted.
        if (Desktop::current().inputMonitoring() != AccessState::granted)
            return hid::IOResultCode::notPermitted;
        return keyboardsState().openResult;
    }

    std::optional<std::vector<hid::RegistryEntryInfo>> registryEntries() override {
        auto machine = SystemState::shared().accelerometer();
        // Failed matching gives no list at all, which callers can tell from the empty list of a
        // machine without services.
        if (machine.matchingFails) return std::nullopt;
        std::vector<hid::RegistryEntryInfo> all;
        hid::RegistryPath at;
        simHidCollectEntries(machine.services, at, all);
        return all;
    }
    std::optional<hid::RegistryEntryInfo> registryEntry(const hid::RegistryPath& path) override {
        auto machine = SystemState::shared().accelerometer();
        const auto* entry = machine.entry(path);
        if (!entry) return std::nullopt;
        return simHidEntryInfo(*entry, path);
    }
    // Gives the index of the first path at or after `from` that leads to an entry, or paths.size()
    // when none does. One state serves the whole scan. With three paths of which only the last
    // exists, starting at 0 gives 2, and going on from 3 gives 3, the end.
    std::size_t firstPresentRegistryEntry(const std::vector<hid::RegistryPath>& paths,
                                          std::size_t from) override {
        auto machine = SystemState::shared().accelerometer();
        while (from < paths.size() && !machine.entry(paths[from])) ++from;
        return from;
    }
    std::optional<nlohmann::json> registryProperty(const hid::RegistryPath& path,
                                                   std::string_view key) override {
        auto machine = SystemState::shared().accelerometer();
        const auto* entry = machine.entry(path);
        if (!entry) return std::nullopt;
        return entry->property(key, dispatch::Clock::uptime());
    }
    hid::IOResult setRegistryProperty(const hid::RegistryPath& path, std::string_view key,
                                      std::int32_t value) override {
        // Stands when the path leads to no entry, since the callback then returns without setting
        // it.
        hid::IOResult result = hid::IOResultCode::noDevice;
        bool written = SystemState::shared().updateAccelerometer([&](AccelerometerState& machine) {
            auto* found = machine.entry(path);
            if (!found) return;
            // Only a sensor's driver takes properties; other services refuse them.
            if (!found->sensor) {
                result = hid::IOResultCode::unsupported;
                return;
            }
            // A failure planned for this key wins over the write and leaves the property as it
            // was.
            if (auto failing = found->failingWrites.find(std::string(key));
                failing != found->failingWrites.end()) {
                result = failing->second.result;
                // A positive count runs down and the plan is erased at zero: with 2, two writes
                // fail and the third is stored. A plan that starts at 0 never counts down, so it
                // fails each write for as long as it stays in the map. The result is taken before
                // this line because erasing invalidates `failing`.
                if (failing->second.remaining > 0 && --failing->second.remaining == 0)
                    found->failingWrites.erase(failing);
                return;
            }
            found->change(dispatch::Clock::uptime(),
                          [&](AccelerometerEntry& e) { e.properties[std::string(key)] = value; });
            result = hid::IOResultCode::success;
        });
        return written ? result : hid::IOResultCode::error;
    }
    // Some driver with a sensor delivers.
    bool accelerometerDelivers() override {
        auto machine = SystemState::shared().accelerometer();
        const auto* driver = machine.firstSensorDriver();
        return driver && driver->delivering();
    }
};

} // namespace

hid::Backend& hidBackend() {
    static SimHidBackend backend;
    return backend;
}

} // namespace platform::sim
