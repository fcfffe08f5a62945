#include "platform/hid/Registry.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/AccelerometerState.hpp"
#include "platform/sim/SystemState.hpp"

namespace platform::hid {

namespace {

using RegistryPath = std::vector<std::size_t>;

// Every class an entry is also an instance of.
bool registryClassConforms(const std::string& entryClass, std::string_view className) {
    return className == entryClass || className == "IOService" || className == "IORegistryEntry" ||
           className == "OSObject";
}

// The process's handles. An entry keeps one handle however often it is handed out (each time with
// one more reference), as a task's port names do; every iterator is a handle of its own. An entry
// handle names a place in the registry: what stands there now is what it reads.
struct RegistryHandles {
    struct Object {
        bool isIterator = false;
        RegistryPath path;               // an entry
        std::vector<RegistryPath> items; // an iterator's entries, taken when it was made
        std::size_t position = 0;
        std::size_t references = 1;
    };
    std::mutex m;
    RegistryObject nextName = 0x1003;
    std::map<RegistryObject, Object> objects;
    std::map<RegistryPath, RegistryObject> entryNames;

    RegistryObject takeName() {
        while (nextName == 0 || objects.count(nextName)) ++nextName;
        return nextName++;
    }
    RegistryObject entryHandle(const RegistryPath& path) {
        if (auto it = entryNames.find(path); it != entryNames.end()) {
            ++objects[it->second].references;
            return it->second;
        }
        auto name = takeName();
        objects[name] = Object{false, path, {}, 0, 1};
        entryNames[path] = name;
        return name;
    }
    RegistryObject iteratorHandle(std::vector<RegistryPath> items) {
        auto name = takeName();
        objects[name] = Object{true, {}, std::move(items), 0, 1};
        return name;
    }
    std::optional<RegistryPath> entryPath(RegistryObject handle) {
        auto it = objects.find(handle);
        if (it == objects.end() || it->second.isIterator) return std::nullopt;
        return it->second.path;
    }
};

RegistryHandles& registryHandles() { return ProcessContext::current().get<RegistryHandles>(); }

sim::AccelerometerState registryMachine() { return sim::SystemState::shared().accelerometer(); }

void registryCollectConforming(const std::vector<sim::AccelerometerEntry>& entries, RegistryPath& at,
                               std::string_view className, std::vector<RegistryPath>& into) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        at.push_back(i);
        if (registryClassConforms(entries[i].className, className)) into.push_back(at);
        registryCollectConforming(entries[i].children, at, className, into);
        at.pop_back();
    }
}

// The entry a handle names, as the machine holds it now; none for a gone one.
std::optional<sim::AccelerometerEntry> registryEntry(RegistryObject handle) {
    std::optional<RegistryPath> path;
    {
        auto& handles = registryHandles();
        std::lock_guard lock(handles.m);
        path = handles.entryPath(handle);
    }
    if (!path) return std::nullopt;
    auto machine = registryMachine();
    const auto* entry = machine.entry(*path);
    if (!entry) return std::nullopt;
    return *entry;
}

} // namespace

namespace Registry {

IOResult matchingServices(std::string_view className, RegistryObject& iterator) {
    iterator = 0;
    auto machine = registryMachine();
    if (machine.matchingFails) return IOResultCode::error;
    std::vector<RegistryPath> found;
    RegistryPath at;
    registryCollectConforming(machine.services, at, className, found);
    auto& handles = registryHandles();
    std::lock_guard lock(handles.m);
    iterator = handles.iteratorHandle(std::move(found));
    return IOResultCode::success;
}

RegistryObject next(RegistryObject iterator) {
    auto machine = registryMachine();
    auto& handles = registryHandles();
    std::lock_guard lock(handles.m);
    auto it = handles.objects.find(iterator);
    if (it == handles.objects.end() || !it->second.isIterator) return 0;
    auto& object = it->second;
    // An entry gone since the iterator was made is passed over.
    while (object.position < object.items.size()) {
        const auto& path = object.items[object.position++];
        if (machine.entry(path)) return handles.entryHandle(path);
    }
    return 0;
}

IOResult childIterator(RegistryObject entry, std::string_view plane, RegistryObject& iterator) {
    iterator = 0;
    if (plane != servicePlane) return IOResultCode::badArgument;
    auto& handles = registryHandles();
    std::optional<RegistryPath> path;
    {
        std::lock_guard lock(handles.m);
        path = handles.entryPath(entry);
    }
    if (!path) return IOResultCode::invalidName;
    auto machine = registryMachine();
    const auto* found = machine.entry(*path);
    if (!found) return IOResultCode::noDevice;
    if (found->childIteratorFails) return IOResultCode::noMemory;
    std::vector<RegistryPath> children;
    for (std::size_t i = 0; i < found->children.size(); ++i) {
        children.push_back(*path);
        children.back().push_back(i);
    }
    std::lock_guard lock(handles.m);
    iterator = handles.iteratorHandle(std::move(children));
    return IOResultCode::success;
}

bool conformsTo(RegistryObject object, std::string_view className) {
    auto entry = registryEntry(object);
    return entry && registryClassConforms(entry->className, className);
}

IOResult registryEntryID(RegistryObject entry, std::uint64_t& id) {
    id = 0;
    auto found = registryEntry(entry);
    if (!found) return IOResultCode::invalidName;
    id = found->registryID;
    return IOResultCode::success;
}

std::optional<nlohmann::json> property(RegistryObject entry, std::string_view key) {
    auto found = registryEntry(entry);
    if (!found) return std::nullopt;
    return found->property(key, dispatch::Clock::uptime());
}

IOResult setProperty(RegistryObject entry, std::string_view key, std::int32_t value) {
    std::optional<RegistryPath> path;
    {
        auto& handles = registryHandles();
        std::lock_guard lock(handles.m);
        path = handles.entryPath(entry);
    }
    if (!path) return IOResultCode::invalidName;
    IOResult result = IOResultCode::noDevice;
    bool written = sim::SystemState::shared().updateAccelerometer([&](sim::AccelerometerState& machine) {
        auto* found = machine.entry(*path);
        if (!found) return;
        // Only a sensor's driver takes properties; other services refuse them.
        if (!found->sensor) {
            result = IOResultCode::unsupported;
            return;
        }
        if (auto failing = found->failingWrites.find(std::string(key));
            failing != found->failingWrites.end()) {
            result = failing->second.result;
            if (failing->second.remaining > 0 && --failing->second.remaining == 0)
                found->failingWrites.erase(failing);
            return;
        }
        found->change(dispatch::Clock::uptime(),
                      [&](sim::AccelerometerEntry& e) { e.properties[std::string(key)] = value; });
        result = IOResultCode::success;
    });
    return written ? result : IOResultCode::error;
}

IOResult retain(RegistryObject object) {
    auto& handles = registryHandles();
    std::lock_guard lock(handles.m);
    auto it = handles.objects.find(object);
    if (it == handles.objects.end()) return IOResultCode::invalidName;
    ++it->second.references;
    return IOResultCode::success;
}

IOResult release(RegistryObject object) {
    auto& handles = registryHandles();
    std::lock_guard lock(handles.m);
    auto it = handles.objects.find(object);
    if (it == handles.objects.end()) return IOResultCode::invalidName;
    if (--it->second.references == 0) {
        if (!it->second.isIterator) handles.entryNames.erase(it->second.path);
        handles.objects.erase(it);
    }
    return IOResultCode::success;
}

std::size_t outstandingReferences() {
    auto& handles = registryHandles();
    std::lock_guard lock(handles.m);
    std::size_t total = 0;
    for (const auto& [name, object] : handles.objects) total += object.references;
    return total;
}

} // namespace Registry

} // namespace platform::hid
