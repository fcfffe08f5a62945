/*
 * Keeps generic passwords as a list in one JSON file and answers with Security-style status codes.
 * Adding and deleting go through changeKeychainItems, which holds a file lock from reading the
 * list to writing it back. Copying and finding take no lock and read the file as it stands, which
 * relies on writes replacing it atomically. The process context holds the simulation settings,
 * which can answer an add or a copy before the file is touched, and the user-interaction flag.
 */
#include "platform/keychain/Keychain.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/context/ProcessContext.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/system/FileLock.hpp"
#include "platform/system/Files.hpp"
#include "platform/text/Text.hpp"

namespace platform::keychain {

namespace {

// Held by the process context, so a reset gives back a keychain that behaves normally.
struct KeychainState {
    // addStatus answers an add and readStatus a copy without reading the file; readData replaces
    // the bytes of an item that was found.
    Simulation simulation;
    std::atomic<bool> interactionAllowed{true};
};

// Looked up on each call, since the state belongs to whichever process context is current.
KeychainState& keychainState() { return ProcessContext::current().get<KeychainState>(); }

// A handful of small items; the cap only keeps a strange file from filling memory.
constexpr std::size_t maxKeychainFileBytes = 8u << 20;

std::filesystem::path keychainFolder() {
    return foundation::FileLocations::applicationSupport() / "Keychains";
}
std::filesystem::path keychainFile() { return keychainFolder() / "login-keychain.json"; }
// The lock has its own file because an atomic write may put a new file in the place of the old
// one, and a lock on the old one would no longer keep others out.
std::filesystem::path keychainLockFile() { return keychainFolder() / ".login-keychain.lock"; }

// These names are stored in the file. Changing one makes a keychain that already uses it fail to
// load.
constexpr std::pair<Accessibility, const char*> accessibilityNames[] = {
    {Accessibility::whenUnlocked, "whenUnlocked"},
    {Accessibility::afterFirstUnlock, "afterFirstUnlock"},
    {Accessibility::whenUnlockedThisDeviceOnly, "whenUnlockedThisDeviceOnly"},
    {Accessibility::afterFirstUnlockThisDeviceOnly, "afterFirstUnlockThisDeviceOnly"},
    {Accessibility::whenPasscodeSetThisDeviceOnly, "whenPasscodeSetThisDeviceOnly"},
};

const char* accessibilityName(Accessibility a) {
    for (auto& [value, name] : accessibilityNames)
        if (value == a) return name;
    // A value outside the table is written under the first name, whenUnlocked.
    return accessibilityNames[0].second;
}

std::optional<Accessibility> accessibilityFromName(std::string_view name) {
    for (auto& [value, text] : accessibilityNames)
        if (name == text) return value;
    return std::nullopt;
}

// Reverses crypto::lowerHex: "0aff" gives the bytes 10 and 255. Upper-case digits, other
// characters and an odd length are refused, while empty text is valid and gives an empty password.
std::optional<std::vector<std::uint8_t>> keychainUnhex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

// When status is not errSecSuccess, items is empty.
struct KeychainItems {
    int status = errSecSuccess;
    std::vector<GenericPassword> items;
};

std::optional<GenericPassword> itemFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto service = j.find("service"), account = j.find("account"), data = j.find("data"),
         accessibility = j.find("accessibility");
    // All four fields must be present and be strings before any of them is read below. Other
    // fields are ignored, and so are gone after the next write.
    for (auto it : {service, account, data, accessibility})
        if (it == j.end() || !it->is_string()) return std::nullopt;
    auto bytes = keychainUnhex(data->get_ref<const std::string&>());
    auto access = accessibilityFromName(accessibility->get_ref<const std::string&>());
    if (!bytes || !access) return std::nullopt;
    return GenericPassword{service->get<std::string>(), account->get<std::string>(), std::move(*bytes),
                           *access};
}

// The items as the file holds them now. No file is an empty keychain; a file that cannot be read or
// is damaged is errSecIO, and is left exactly as it is.
KeychainItems loadKeychainItems() {
    KeychainItems out;
    auto read = system::readOutsideFile(keychainFile(), maxKeychainFileBytes, system::Links::refuse);
    if (!read) {
        // A missing file leaves the status at errSecSuccess, which is how the first add can start
        // from an empty list.
        if (read.failure != system::ReadFailure::missing) out.status = errSecIO;
        return out;
    }
    auto parsed = foundation::parseLimitedJson(*read.data, maxKeychainFileBytes);
    const nlohmann::json* items = nullptr;
    if (parsed.value && parsed.value->is_object())
        if (auto at = parsed.value->find("items"); at != parsed.value->end() && at->is_array()) items = &*at;
    // Reached with null when the text is not valid JSON, is not an object, or has no "items"
    // array.
    if (!items) {
        out.status = errSecIO;
        return out;
    }
    for (const auto& j : *items) {
        auto item = itemFromJson(j);
        if (!item) {
            out.status = errSecIO;
            // One bad item fails the whole load. Skipping it would let the next add or delete
            // write the list back without it, and the item would be lost.
            out.items.clear();
            return out;
        }
        out.items.push_back(std::move(*item));
    }
    return out;
}

bool storeKeychainItems(const std::vector<GenericPassword>& items) {
    auto list = nlohmann::json::array();
    for (const auto& item : items)
        list.push_back({{"service", item.service},
                        {"account", item.account},
                        {"data", crypto::lowerHex(item.data)},
                        {"accessibility", accessibilityName(item.accessibility)}});
    std::string text;
    try {
        // dump() throws on strings that are not UTF-8. The exception becomes a plain failure here,
        // before the file is touched.
        text = nlohmann::json{{"items", std::move(list)}}.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    // Mode 0600 lets only the file's owner read or write it.
    return system::writeFileAtomically(keychainFile(), text, 0600);
}

// Reads the items under the lock, lets `change` edit them and writes them back when it answers
// errSecSuccess; any other answer is returned with the file untouched.
template <class Change> int changeKeychainItems(Change change) {
    // The folder comes first because the lock file is created inside it.
    if (!system::ensurePrivateFolder(keychainFolder())) return errSecIO;
    // Held until the function returns. If it covered only the write, two processes could load the
    // same list and the later write would drop the other's item.
    system::ExclusiveFileLock lock(keychainLockFile());
    if (!lock.held()) return errSecIO;
    auto loaded = loadKeychainItems();
    if (loaded.status != errSecSuccess) return loaded.status;
    if (int status = change(loaded.items); status != errSecSuccess) return status;
    return storeKeychainItems(loaded.items) ? errSecSuccess : errSecIO;
}

bool isItemOf(const GenericPassword& item, const std::string& service, const std::string& account) {
    return item.service == service && item.account == account;
}

// Moves the match out and leaves an emptied entry behind in the list, so pass only a list that is
// about to be thrown away, never one that will be stored.
std::optional<GenericPassword> takeKeychainItem(std::vector<GenericPassword>& items,
                                                const std::string& service, const std::string& account) {
    for (auto& item : items)
        if (isItemOf(item, service, account)) return std::move(item);
    return std::nullopt;
}

} // namespace

int addGenericPassword(const GenericPassword& item) {
    if (auto status = simulation().addStatus) return *status;
    // The file is JSON text: names that are not UTF-8 could not be written.
    if (!text::isValidUtf8(item.service) || !text::isValidUtf8(item.account)) return errSecParam;
    return changeKeychainItems([&](std::vector<GenericPassword>& items) {
        // Service and account together are the key: an item with the same pair but other data or
        // accessibility is still a duplicate, and the stored one stays as it is.
        if (std::any_of(items.begin(), items.end(),
                        [&](const GenericPassword& i) { return isItemOf(i, item.service, item.account); }))
            return errSecDuplicateItem;
        items.push_back(item);
        return errSecSuccess;
    });
}

int deleteGenericPassword(const std::string& service, const std::string& account) {
    return changeKeychainItems([&](std::vector<GenericPassword>& items) {
        auto gone = std::remove_if(items.begin(), items.end(),
                                   [&](const GenericPassword& i) { return isItemOf(i, service, account); });
        // Returning an error here also skips the write, so deleting an unknown item leaves the
        // file alone.
        if (gone == items.end()) return errSecItemNotFound;
        items.erase(gone, items.end());
        return errSecSuccess;
    });
}

ReadResult copyGenericPassword(const std::string& service, const std::string& account) {
    const auto& sim = simulation();
    if (sim.readStatus) return {*sim.readStatus, {}};
    auto loaded = loadKeychainItems();
    // A keychain that cannot be read says so, rather than that the item is missing.
    if (loaded.status != errSecSuccess) return {loaded.status, {}};
    auto found = takeKeychainItem(loaded.items, service, account);
    if (!found) return {errSecItemNotFound, {}};
    // readData comes in only after the lookup has succeeded, so a missing item is still
    // errSecItemNotFound.
    return {errSecSuccess, sim.readData ? *sim.readData : std::move(found->data)};
}

// Ignores the simulation settings and shows what the file holds. A keychain that can't be read
// loads as an empty list, so it gives nullopt just like a missing item; copyGenericPassword tells
// the two apart.
std::optional<GenericPassword> findGenericPassword(const std::string& service, const std::string& account) {
    auto loaded = loadKeychainItems();
    return takeKeychainItem(loaded.items, service, account);
}

// The flag is atomic, so one thread can set it while another reads it.
bool userInteractionAllowed() { return keychainState().interactionAllowed.load(); }
void setUserInteractionAllowed(bool allowed) { keychainState().interactionAllowed.store(allowed); }

Simulation& simulation() { return keychainState().simulation; }

} // namespace platform::keychain
