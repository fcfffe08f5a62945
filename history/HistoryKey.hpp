#pragma once
// The history key: a random 256-bit key kept in the keychain that seals the history file and the
// clips, resolved once per run from any thread (a ".histkey" in the data directory moved into the
// keychain on the way), and the places it guards.
//
// Nothing on disk is lost to a key or a file it cannot open: a new key is made only when the
// keychain has none and there is no history file, no clip and no usable ".histkey". A history file
// the key on hand cannot open is kept aside as "history.enc.unreadable-<time>" (the newest three
// kept, their clips left in place). When no key can be had, or the file cannot be moved, the history
// is degraded for the run: it writes neither the file nor a clip, and the keychain is read again at
// the next start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/HistoryEntry.hpp"

namespace quorvel::HistoryKey {

using Key = std::vector<std::uint8_t>;

// The app's data folder (AppPaths), made with its parents when asked for.
std::filesystem::path dataDirectory();
// "history.enc" in the data directory.
std::filesystem::path historyFile();
// "voice" in the data directory, where the clips lie; made (with its parents) at every call.
std::filesystem::path clipFolder();
// The bundle identifier (or "ru.quorvel.app") + ".voicehistory".
std::string keychainService();
inline constexpr const char* keychainAccount = "history-aes-key";

// The key, resolved once per run from any thread; none while none can be had.
std::optional<Key> storageKey();
// The key new clips are sealed with: none while the history is degraded.
std::optional<Key> clipKey();
// Whether the history on disk could not be opened this run.
bool degraded();
// At start-up: resolves the key when a ".histkey" lies in the data directory.
void migrateKeyIfNeeded();

// What the history file gave with a key.
enum class FileStatus { missing, unreadable, tooShort, notAuthentic, notDecoded, opened };

struct FileRead {
    FileStatus status = FileStatus::missing;
    std::vector<HistoryEntry> entries;
    std::string detail;               // why it could not be read or decoded
    std::vector<std::uint8_t> sealed; // the file's bytes, once read
};

// The history file opened with `key`. `earlier` is a read with the same key: while the file holds
// the same bytes, its entries serve.
FileRead readHistoryFile(const Key& key, std::optional<FileRead> earlier = std::nullopt);
// The degraded history's one line about why; `source` names the key ("ключом из Keychain").
std::string fileProblem(const FileRead& read, std::string_view source);

// The file as the key check opened it, taken once: a later start reads the file afresh.
std::optional<FileRead> takeCheckedFile();
// A history file that failed to load after the key had passed it: kept aside like one that failed
// the key check, and when it cannot be moved the history is degraded.
void fileFailedToLoad(const std::string& why);
// The name an unreadable history was kept aside under this run, given once.
std::optional<std::string> takeKeptAside();
// The kept-aside histories in the data directory, oldest first.
std::vector<std::filesystem::path> keptAsideFiles();

} // namespace quorvel::HistoryKey
