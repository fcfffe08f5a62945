#pragma once
// The optional password lock on the history. It keeps no password and no key: ".histgate" in the
// data directory holds a salted PBKDF2 verifier, and the lock is on exactly while that file exists.
// It encrypts nothing; it only gates where the history is shown or reused. Nothing is remembered
// between prompts: every unlock asks again. A forgotten password can't be brought back: the only
// way out is to erase the history and drop the lock.
//
// Main thread only. The prompts are application-modal: each completion runs exactly once, before
// the prompt returns. The key derivation and the pause after a wrong password block the thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace quorvel::HistoryGate {

inline constexpr const char* fileName = ".histgate";
inline constexpr std::size_t fileSize = 53;
inline constexpr std::uint8_t formatVersion = 1;
inline constexpr std::size_t saltSize = 16;
inline constexpr std::size_t hashSize = 32;
// What this program writes.
inline constexpr std::uint32_t iterations = 210000;
// What a verifier may ask for: fewer rounds would weaken the check, more would freeze the main
// thread for as long as the file likes.
inline constexpr std::uint32_t minIterations = 100000;
inline constexpr std::uint32_t maxIterations = 1000000;
// How long a wrong password holds the dialog back.
inline constexpr double wrongPasswordPause = 0.4;

std::filesystem::path fileURL();

// The verifier file exists.
bool enabled();
// Writes a verifier for the password with a fresh salt, replacing any earlier one; false (and the
// earlier verifier in place) when it could not be written.
bool setPassword(const std::string& password);
// The password matches the verifier; false without one, with a malformed one, or on no match.
bool verify(const std::string& password);
// Deletes the verifier (errors ignored).
void removePassword();

// Lock off: completion(true) at once. Lock on: asks; true on the right password or after the
// forgot-password wipe, false on cancel.
void promptUnlock(std::function<void(bool)> completion);
// Asks for a new password twice; true when one was set.
void promptSetPassword(std::function<void(bool)> completion);
// Asks for the password as promptUnlock does and removes the lock when it is given (or the history
// was wiped); with no lock set it removes it anyway and answers true.
void promptDisable(std::function<void(bool)> completion);

} // namespace quorvel::HistoryGate
