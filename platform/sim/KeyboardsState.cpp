/*
 * Converts the simulated keyboards to and from JSON and offers the operations that plug them in,
 * unplug them and change how they answer. Each change goes through updateKeyboardsState, which
 * parses the stored facility, runs a callback on the typed state and merges the result back.
 * Queries work on a parsed copy. attach and detach tell the HID layer only after the update has
 * reported success.
 */
#include "platform/sim/KeyboardsState.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/hid/Keyboards.hpp"
#include "platform/sim/SystemState.hpp"

namespace platform::sim {

namespace {

// Leaves out untouched when the key is missing, is not an integer or does not fit T, so the
// caller's default survives. For an int, 3000000000 exceeds 2147483647 and is ignored.
template <class T> void keyboardsReadInteger(const nlohmann::json& j, const char* key, T& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return;
    // Unsigned values are handled apart because those above the int64 maximum would turn negative
    // in the signed path.
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) out = static_cast<T>(u);
        return;
    }
    auto v = it->get<std::int64_t>();
    // The v < 0 test comes before the cast to unsigned, which would make a negative number huge.
    // For an unsigned T the minimum is 0, so -1 already fails the first comparison.
    if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        out = static_cast<T>(v);
}

// A value that is not an object yields a default entry, so a malformed keyboard still takes a
// place in the list, whereas a malformed light is dropped.
KeyboardEntry keyboardsEntryFrom(const nlohmann::json& j) {
    KeyboardEntry e;
    if (!j.is_object()) return e;
    keyboardsReadInteger(j, "registryID", e.registryID);
    if (auto it = j.find("product"); it != j.end() && it->is_string()) e.product = it->get<std::string>();
    if (auto it = j.find("builtIn"); it != j.end() && it->is_boolean()) e.builtIn = it->get<bool>();
    if (auto it = j.find("lights"); it != j.end() && it->is_array())
        for (const auto& l : *it) {
            if (!l.is_object()) continue;
            KeyboardLight light;
            keyboardsReadInteger(l, "usagePage", light.usagePage);
            keyboardsReadInteger(l, "usage", light.usage);
            keyboardsReadInteger(l, "value", light.value);
            e.lights.push_back(light);
        }
    // An unknown word is read as none, so the keyboard accepts writes.
    if (auto it = j.find("refusal"); it != j.end() && it->is_string())
        e.refusal = keyboardWriteRefusalFromRaw(it->get<std::string>()).value_or(KeyboardWriteRefusal::none);
    keyboardsReadInteger(j, "writes", e.writes);
    return e;
}

// The defaults of KeyboardLight already describe a dark Caps Lock LED; changing them changes what
// this returns.
KeyboardLight keyboardsCapsLockLight() { return KeyboardLight{}; }

} // namespace

// These words are stored in the JSON, so renaming one makes states already written read back as
// none.
std::string_view rawValue(KeyboardWriteRefusal refusal) {
    switch (refusal) {
    case KeyboardWriteRefusal::none: return "none";
    case KeyboardWriteRefusal::notOpen: return "not-open";
    case KeyboardWriteRefusal::timeout: return "timeout";
    }
    return "none";
}

// Searches through rawValue, so the spellings exist in one place. A new enumerator must be added
// to this list as well, or it won't be read back.
std::optional<KeyboardWriteRefusal> keyboardWriteRefusalFromRaw(std::string_view raw) {
    for (auto r : {KeyboardWriteRefusal::none, KeyboardWriteRefusal::notOpen, KeyboardWriteRefusal::timeout})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

std::vector<KeyboardEntry> KeyboardsState::freshKeyboards() {
    KeyboardEntry builtIn;
    // Lies below the initial nextRegistryID of 0x100000a10, so IDs given out by attach don't
    // collide with it.
    builtIn.registryID = 0x100000a00;
    builtIn.product = builtInProduct;
    builtIn.builtIn = true;
    builtIn.lights = {keyboardsCapsLockLight()};
    return {builtIn};
}

// The pointer refers into keyboards and becomes invalid when entries are added or removed.
KeyboardEntry* KeyboardsState::find(std::uint64_t registryID) {
    auto it = std::find_if(keyboards.begin(), keyboards.end(),
                           [&](const KeyboardEntry& e) { return e.registryID == registryID; });
    return it == keyboards.end() ? nullptr : &*it;
}

// Keyboards without a product never match, and the first of several with the same name wins.
KeyboardEntry* KeyboardsState::find(std::string_view product) {
    auto it = std::find_if(keyboards.begin(), keyboards.end(),
                           [&](const KeyboardEntry& e) { return e.product && *e.product == product; });
    return it == keyboards.end() ? nullptr : &*it;
}

void to_json(nlohmann::json& j, const KeyboardsState& s) {
    auto list = nlohmann::json::array();
    for (const auto& e : s.keyboards) {
        auto lights = nlohmann::json::array();
        for (const auto& l : e.lights)
            lights.push_back({{"usagePage", l.usagePage}, {"usage", l.usage}, {"value", l.value}});
        nlohmann::json entry{{"registryID", e.registryID},
                             {"builtIn", e.builtIn},
                             {"lights", std::move(lights)},
                             {"refusal", rawValue(e.refusal)},
                             {"writes", e.writes}};
        // Left out when there is none, so reading it back gives none again.
        if (e.product) entry["product"] = *e.product;
        list.push_back(std::move(entry));
    }
    j = nlohmann::json{
        {"keyboards", std::move(list)}, {"nextRegistryID", s.nextRegistryID}, {"openResult", s.openResult}};
}

void from_json(const nlohmann::json& j, KeyboardsState& s) {
    s = KeyboardsState{};
    if (!j.is_object()) return;
    if (auto it = j.find("keyboards"); it != j.end() && it->is_array()) {
        // The fresh state starts with the built-in keyboard. Clearing it lets a stored empty array
        // mean no keyboards, while a missing key keeps the built-in one.
        s.keyboards.clear();
        for (const auto& e : *it) s.keyboards.push_back(keyboardsEntryFrom(e));
    }
    keyboardsReadInteger(j, "nextRegistryID", s.nextRegistryID);
    keyboardsReadInteger(j, "openResult", s.openResult);
}

KeyboardsState keyboardsState() {
    return SystemState::shared().read(KeyboardsState::facility).get<KeyboardsState>();
}

// Runs the callback inside the facility's update and returns what that update reports. The
// callback's own findings, such as whether a keyboard existed, must come out through captured
// variables.
bool updateKeyboardsState(const std::function<void(KeyboardsState&)>& change) {
    return SystemState::shared().update(KeyboardsState::facility, [&](nlohmann::json& j) {
        auto state = j.get<KeyboardsState>();
        change(state);
        // The merge covers top-level keys only: the "keyboards" array is replaced whole, so
        // unknown keys inside a keyboard entry are lost.
        j.update(nlohmann::json(state)); // keys we don't know stay as they are
    });
}

namespace KeyboardLights {

std::optional<std::uint64_t> attach(std::string product, int capsLockLights) {
    std::uint64_t id = 0;
    bool written = updateKeyboardsState([&](KeyboardsState& s) {
        // For a keyboard already attached, capsLockLights is ignored and its lights, refusal and
        // write count stay.
        if (auto* present = s.find(product)) {
            id = present->registryID;
            return;
        }
        KeyboardEntry e;
        // The counter only moves up: from a fresh state the first keyboard gets 0x100000a10 and
        // the next 0x100000a11. One unplugged and attached again therefore gets a new ID.
        e.registryID = id = s.nextRegistryID++;
        e.product = product;
        for (int i = 0; i < capsLockLights; ++i) e.lights.push_back(keyboardsCapsLockLight());
        s.keyboards.push_back(std::move(e));
    });
    if (!written) return std::nullopt;
    // Announced after the update, so a listener that reads the state finds the keyboard there.
    hid::detail::keyboardArrived(id);
    return id;
}

bool detach(std::string_view product) {
    std::optional<std::uint64_t> id;
    bool written = updateKeyboardsState([&](KeyboardsState& s) {
        if (auto* present = s.find(product)) {
            // Copied out before the erase, which invalidates present. Erasing by ID leaves another
            // keyboard with the same product name attached.
            id = present->registryID;
            std::erase_if(s.keyboards, [&](const KeyboardEntry& e) { return e.registryID == *id; });
        }
    });
    // An unknown product still counts as a written update, so the ID is what shows that something
    // was removed.
    if (!written || !id) return false;
    hid::detail::keyboardRemoved(*id);
    return true;
}

bool refuseWrites(std::string_view product, KeyboardWriteRefusal refusal) {
    bool found = false;
    bool written = updateKeyboardsState([&](KeyboardsState& s) {
        if (auto* e = s.find(product)) {
            e->refusal = refusal;
            found = true;
        }
    });
    // Both are needed: the update can succeed without finding the product, and the callback can
    // find it although the write fails.
    return written && found;
}

std::optional<bool> capsLockLight(std::string_view product) {
    auto state = keyboardsState();
    auto* e = state.find(product);
    if (!e) return std::nullopt;
    // Only the first Caps Lock element decides; any nonzero value counts as lit.
    for (const auto& l : e->lights)
        if (l.usagePage == hid::HIDUsage::ledPage && l.usage == hid::HIDUsage::capsLockLED)
            return l.value != 0;
    return std::nullopt;
}

std::optional<std::uint64_t> writeCount(std::string_view product) {
    auto state = keyboardsState();
    auto* e = state.find(product);
    if (!e) return std::nullopt;
    return e->writes;
}

// Sets the stored values directly, so it ignores each keyboard's refusal and doesn't raise its
// write count. Other LEDs keep their values.
bool systemSetsCapsLockLights(bool on) {
    return updateKeyboardsState([&](KeyboardsState& s) {
        for (auto& e : s.keyboards)
            for (auto& l : e.lights)
                if (l.usagePage == hid::HIDUsage::ledPage && l.usage == hid::HIDUsage::capsLockLED)
                    l.value = on;
    });
}

bool setOpenResult(std::int32_t result) {
    return updateKeyboardsState([&](KeyboardsState& s) { s.openResult = result; });
}

} // namespace KeyboardLights

} // namespace platform::sim
