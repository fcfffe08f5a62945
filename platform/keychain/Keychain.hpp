#pragma once
// The user's keychain: generic-password items (service, account, data, accessibility class). Here
// the items live in one file of the user's data folder, mode 0600, replaced atomically on every
// change; the statuses are the system's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::keychain {

inline constexpr int errSecSuccess = 0;
inline constexpr int errSecIO = -36;
inline constexpr int errSecParam = -50;
inline constexpr int errSecDuplicateItem = -25299;
inline constexpr int errSecItemNotFound = -25300;
inline constexpr int errSecInteractionNotAllowed = -25308;

enum class Accessibility {
    whenUnlocked,
    afterFirstUnlock,
    whenUnlockedThisDeviceOnly,
    afterFirstUnlockThisDeviceOnly,
    whenPasscodeSetThisDeviceOnly,
};

struct GenericPassword {
    std::string service;
    std::string account;
    std::vector<std::uint8_t> data;
    Accessibility accessibility = Accessibility::whenUnlocked;
};

struct ReadResult {
    int status = errSecItemNotFound;
    std::vector<std::uint8_t> data; // the item's data when the status is errSecSuccess
};

// errSecDuplicateItem when an item of that service and account exists.
int addGenericPassword(const GenericPassword& item);
// Removes every item of that service and account; errSecItemNotFound when there was none.
int deleteGenericPassword(const std::string& service, const std::string& account);
// The data of the one item of that service and account.
ReadResult copyGenericPassword(const std::string& service, const std::string& account);
// The stored item itself (its accessibility included), for checks; none when there is none.
std::optional<GenericPassword> findGenericPassword(const std::string& service, const std::string& account);

// Whether the keychain may show a dialog to let a read through (on by default).
bool userInteractionAllowed();
void setUserInteractionAllowed(bool allowed);

// What the simulated keychain does differently, for tests; held by the process context and reset
// with it.
struct Simulation {
    // Every read answers this status (with no data) instead of looking.
    std::optional<int> readStatus;
    // Every successful read answers this data instead of the item's.
    std::optional<std::vector<std::uint8_t>> readData;
    // Every add fails with this status and stores nothing.
    std::optional<int> addStatus;
};
Simulation& simulation();

} // namespace platform::keychain
