/*
 * Hands out counted numeric handles for places in the registry and for iterators over them, and
 * answers questions about an entry by asking the backend. matchingServices and childIterator make
 * iterators, next turns their items into entry handles, and the other calls turn a handle back
 * into its path first. The handle table belongs to the process context and is guarded by one
 * mutex. Each reference a caller takes, on iterators as well as entries, has to be given back with
 * release.
 */
#include "platform/hid/Registry.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context/ProcessContext.hpp"
#include "platform/hid/HidBackend.hpp"

namespace platform::hid {

namespace {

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
    // The member functions below do not lock; their callers must hold this mutex.
    std::mutex m;
    RegistryObject nextName = 0x1003;
    std::map<RegistryObject, Object> objects;
    // The reverse of objects, for entries only. Both maps must change together, or entryHandle
    // would add references to a name that is no longer in objects.
    std::map<RegistryPath, RegistryObject> entryNames;

    // Skips 0, which means no object, and names still in use once the 32-bit counter has wrapped.
    // After 0xFFFFFFFF is handed out the counter is 0, so the next name is 1 if that is free.
    RegistryObject takeName() {
        while (nextName == 0 || objects.count(nextName)) ++nextName;
        return nextName++;
    }
    RegistryObject entryHandle(const RegistryPath& path) {
        // Asking twice for one place gives the same name with two references, so it takes two
        // releases to end it.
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

// The place a handle names; none for a handle that is not an entry's.
std::optional<RegistryPath> registryEntryPath(RegistryObject handle) {
    // The lock covers only the lookup and is released on return, so callers ask the backend
    // without holding it.
    auto& handles = registryHandles();
    std::lock_guard lock(handles.m);
    return handles.entryPath(handle);
}

// The entry a handle names, as the machine holds it now; none for a gone one.
std::optional<RegistryEntryInfo> registryEntry(RegistryObject handle) {
    auto path = registryEntryPath(handle);
    if (!path) return std::nullopt;
    return backend().registryEntry(*path);
}

} // namespace

namespace Registry {

IOResult matchingServices(std::string_view className, RegistryObject& iterator) {
    iterator = 0;
    auto entries = backend().registryEntries();
    if (!entries) return IOResultCode::error;
    std::vector<RegistryPath> found;
    for (auto& e : *entries)
        if (registryClassConforms(e.className, className)) found.push_back(std::move(e.path));
    auto& handles = registryHandles();
    std::lock_guard lock(handles.m);
    // When nothing matches, this is still a real iterator over no items, and the caller has to
    // release it.
    iterator = handles.iteratorHandle(std::move(found));
    return IOResultCode::success;
}

RegistryObject next(RegistryObject iterator) {
    auto& machine = backend();
    auto& handles = registryHandles();
    // Held across the backend call so that the position and the table change as one step.
    // firstPresentRegistryEntry must therefore not call back into these functions, as the mutex is
    // not recursive.
    std::lock_guard lock(handles.m);
    auto it = handles.objects.find(iterator);
    if (it == handles.objects.end() || !it->second.isIterator) return 0;
    auto& object = it->second;
    // An entry gone since the iterator was made is passed over.
    object.position = machine.firstPresentRegistryEntry(object.items, object.position);
    if (object.position >= object.items.size()) return 0;
    // With three items of which the second is gone, the first call returns item 0 and leaves
    // position 1, the next skips to item 2 and leaves 3, and the one after returns 0. Adding the
    // new handle to the map does not invalidate the reference to the iterator's object, because
    // std::map elements stay in place.
    return handles.entryHandle(object.items[object.position++]);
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
    // An iterator's handle ends here too, as it has no entry path. A valid handle whose entry has
    // gone gets noDevice below instead.
    if (!path) return IOResultCode::invalidName;
    auto found = backend().registryEntry(*path);
    if (!found) return IOResultCode::noDevice;
    if (found->childIteratorFails) return IOResultCode::noMemory;
    std::vector<RegistryPath> children;
    // A child's path is its parent's with the child's index appended: an entry at {0, 2} with two
    // children gives {0, 2, 0} and {0, 2, 1}.
    for (std::size_t i = 0; i < found->childCount; ++i) {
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
    // Unlike childIterator, this gives the same answer for an unknown handle and for an entry that
    // has gone.
    if (!found) return IOResultCode::invalidName;
    id = found->registryID;
    return IOResultCode::success;
}

std::optional<nlohmann::json> property(RegistryObject entry, std::string_view key) {
    auto path = registryEntryPath(entry);
    if (!path) return std::nullopt;
    return backend().registryProperty(*path, key);
}

IOResult setProperty(RegistryObject entry, std::string_view key, std::int32_t value) {
    auto path = registryEntryPath(entry);
    if (!path) return IOResultCode::invalidName;
    return backend().setRegistryProperty(*path, key, value);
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
    // A stored object has at least one reference, so the count can't go below zero here.
    if (--it->second.references == 0) {
        // The path is read from the object, so this must come before the object is erased. Asking
        // for the same place later makes a new handle.
        if (!it->second.isIterator) handles.entryNames.erase(it->second.path);
        handles.objects.erase(it);
    }
    return IOResultCode::success;
}

std::size_t outstandingReferences() {
    auto& handles = registryHandles();
    std::lock_guard lock(handles.m);
    std::size_t total = 0;
    // Counts references, not handles: one entry handed out three times and one iterator make 4.
    for (const auto& [name, object] : handles.objects) total += object.references;
    return total;
}

} // namespace Registry

} // namespace platform::hid
