#pragma once
// The simulated machine's keyboards as the HID layer shows them: each with its registry entry id,
// its "Product" name and its LED elements, and what its lights show now. They live in the
// "keyboards" facility of SystemState, so the lights one process writes are the lights every
// process of ours reads. A fresh machine has one built-in keyboard with a Caps Lock light (dark).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform::sim {

// One LED element of a keyboard (usage page 8).
struct KeyboardLight {
    int usagePage = 8;
    int usage = 2; // 2 Caps Lock, 1 Num Lock, 3 Scroll Lock
    std::int64_t value = 0;

    bool operator==(const KeyboardLight&) const = default;
};

// How a keyboard answers element writes when it no longer talks to us.
enum class KeyboardWriteRefusal { none, notOpen, timeout };
// "none", "not-open", "timeout".
std::string_view rawValue(KeyboardWriteRefusal refusal);
std::optional<KeyboardWriteRefusal> keyboardWriteRefusalFromRaw(std::string_view raw);

struct KeyboardEntry {
    std::uint64_t registryID = 0;
    // The "Product" property; none: the keyboard doesn't report one.
    std::optional<std::string> product;
    bool builtIn = false;
    std::vector<KeyboardLight> lights;
    KeyboardWriteRefusal refusal = KeyboardWriteRefusal::none;
    // Element writes that reached the keyboard, accepted or not.
    std::uint64_t writes = 0;

    bool operator==(const KeyboardEntry&) const = default;
};

struct KeyboardsState {
    static constexpr const char* facility = "keyboards";
    static constexpr const char* builtInProduct = "Apple Internal Keyboard / Trackpad";

    std::vector<KeyboardEntry> keyboards = freshKeyboards();
    std::uint64_t nextRegistryID = 0x100000a10;
    // What a HID manager's open answers when the permissions allow it (0 success; another program
    // holding the keyboards exclusively is 0xE00002C5).
    std::int32_t openResult = 0;

    static std::vector<KeyboardEntry> freshKeyboards();
    KeyboardEntry* find(std::uint64_t registryID);
    KeyboardEntry* find(std::string_view product);

    bool operator==(const KeyboardsState&) const = default;
};

// Keys "keyboards", "nextRegistryID", "openResult"; a keyboard has "registryID", "product",
// "builtIn", "lights" (each "usagePage", "usage", "value"), "refusal", "writes". Reading is lenient:
// a missing key or one of the wrong kind keeps its fresh value, so an empty object is a fresh machine.
void to_json(nlohmann::json& j, const KeyboardsState& s);
void from_json(const nlohmann::json& j, KeyboardsState& s);

// The machine's keyboards now, and a change made under the facility's lock.
KeyboardsState keyboardsState();
bool updateKeyboardsState(const std::function<void(KeyboardsState&)>& change);

// Knobs on the machine's keyboards, for tests and scenarios. Keyboards are named by their product.
namespace KeyboardLights {
// Plugs in a keyboard with that many Caps Lock lights (0: none). A keyboard of that name that is
// already attached is announced again (the system repeats the arrival) and keeps its id. Every HID
// manager of this process that is scheduled hears the arrival. None when the state can't be written.
std::optional<std::uint64_t> attach(std::string product, int capsLockLights = 1);
// Unplugs it; the managers hear the removal. False when no such keyboard is attached.
bool detach(std::string_view product);
// From now on element writes to it answer "not open" or "time-out" (none: it answers again).
bool refuseWrites(std::string_view product, KeyboardWriteRefusal refusal);
// Whether its first Caps Lock light is lit; none for an unknown keyboard or one without a light.
std::optional<bool> capsLockLight(std::string_view product);
// Element writes that reached it so far.
std::optional<std::uint64_t> writeCount(std::string_view product);
// The system puts its own Caps Lock state on every Caps Lock light (it does after a Caps Lock press
// or a wake).
bool systemSetsCapsLockLights(bool on);
// What a manager's open answers from now on (see KeyboardsState::openResult).
bool setOpenResult(std::int32_t result);
} // namespace KeyboardLights

} // namespace platform::sim
