#pragma once
// The one store of history entries: the list in memory, mirrored in "history.enc" in the data
// directory (AES-256-GCM under the history key, a random 256-bit key kept in the keychain),
// retention and per-kind caps on every change, the clips of dropped entries deleted, and every
// change announced later on the main queue with "quorvelVoiceHistoryChanged".
//
// What is on disk is never lost to a key or a file the store cannot open (HistoryKey): a history
// file the key on hand cannot open (damaged, cut short, sealed with another key, not a file) is kept
// aside and a fresh history starts with the same key; the user is told once. While the history is
// degraded the store keeps new entries in memory only, writes and deletes no clip and never writes
// the file (only clear() removes anything). A failed save keeps the list in memory, is tried again
// at the next change and at quit, and is told once a run.
//
// Main queue, except the key, which any thread may ask for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/HistoryEntry.hpp"
#include "history/HistoryKey.hpp"
#include "history/HistoryPolicy.hpp"

namespace quorvel {

class AppSettings;

class VoiceHistory {
  public:
    // Held by the process context; made on first use: load, prune, and drop the clips no entry
    // refers to (not while degraded).
    static VoiceHistory& shared();

    // The app's data folder (AppPaths), made with its parents when asked for.
    static std::filesystem::path dataDirectory();
    // "history.enc" in the data directory.
    static std::filesystem::path fileURL();
    // The bundle identifier (or "ru.quorvel.app") + ".voicehistory".
    static std::string keychainService();

    // The history key (HistoryKey::storageKey()).
    static std::optional<HistoryKey::Key> storageKey();
    // At start-up: resolves the key when a ".histkey" lies in the data directory.
    static void migrateKeyIfNeeded();
    // At quit: writes the list once more when its last save failed (a full disk freed meanwhile).
    static void saveIfPendingAtQuit();

    void add(const std::string& text, const std::optional<std::string>& audio,
             const std::optional<std::vector<std::uint8_t>>& wave);
    void addClipboard(const std::string& text, const std::optional<std::string>& app);
    // False when history keeping is off: nothing is stored and the clip is deleted.
    bool addImported(const std::string& text, const std::string& fileName,
                     const std::optional<std::string>& audio,
                     const std::optional<std::vector<std::uint8_t>>& wave,
                     HistoryKind kind = HistoryKind::imported);

    // Each entry's search form, made when the entry came into the list and shared, not copied.
    using SearchForms = std::vector<std::shared_ptr<const HistoryPolicy::SearchForm>>;
    // The list as the store keeps it: the entries oldest first, each with its search form.
    struct List {
        std::vector<HistoryEntry> entries;
        SearchForms forms; // beside entries, entry by entry
    };

    // Prunes (saving when something expired, without a notification), then the whole list.
    std::vector<HistoryEntry> all();
    // The same, with the entries' search forms in `forms`, one for each entry in the same order.
    std::vector<HistoryEntry> all(SearchForms& forms);
    // The same prune, then the list itself, shared rather than copied: it stays as it is for as long
    // as it is held, since the store makes itself a new list for a change while another holds this.
    std::shared_ptr<const List> snapshot();
    // The same prune, then how many entries all() would give, without copying them.
    std::size_t count();
    std::optional<HistoryEntry> lastVisible() const;
    bool hasAnyDictation() const;
    std::int64_t clipboardCount() const;
    std::optional<std::string> lastClipboardText() const;

    void remove(double date, const std::string& text);
    void removeClipboardEntries();
    void forgetAudio();
    void clear();
    std::int64_t countOlder(std::int64_t thanMinutes) const;
    void applyRetention();
    // Removes expired entries (and their clips); true when the list changed. Writes nothing.
    bool prune();

    // Whether the last save put the list on disk (not while degraded, after a failed write, or
    // before the first save), so what was added is there for the next start.
    bool listOnDisk() const { return listOnDisk_; }
    // Called after every save that put the list on disk; one handler (the call recorder's, which
    // keeps a finished call's folder until its entry is on disk).
    void setSavedHandler(std::function<void()> handler) { savedHandler_ = std::move(handler); }

    explicit VoiceHistory(AppSettings& settings);
    VoiceHistory(const VoiceHistory&) = delete;
    VoiceHistory& operator=(const VoiceHistory&) = delete;

  private:
    void save();
    void notify();
    void afterAdding(HistoryEntry entry);
    // The list to change: the store's own, copied first when a snapshot of it is still held.
    List& changing();
    // Drops the entries marked, and their forms; how many went.
    std::size_t eraseMarked(const std::vector<bool>& gone);
    template <class Gone> std::size_t eraseWhere(Gone gone);

    AppSettings& settings_;
    std::shared_ptr<List> list_ = std::make_shared<List>();
    bool savePending_ = false;     // the last save failed: the file lags behind the list
    bool saveFailureTold_ = false; // the user has heard of a failed save this run
    bool listOnDisk_ = false;
    std::function<void()> savedHandler_;
};

} // namespace quorvel
