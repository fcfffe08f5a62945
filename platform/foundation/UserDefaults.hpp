#pragma once
// User defaults: one store per preference domain, with the registration domain of the process.
// Reads come from memory; writes are saved as one JSON file per domain under
// $XDG_CONFIG_HOME/quorvel/, atomically, on a background queue. Another process (the guard helper)
// may write the same domain: a save takes the domain's lock ("<file>.lock"), reads the file, puts
// in only the keys this process changed since its last save and writes it back, so neither
// process undoes the other's keys; keys this process did not change then follow the file. Of two
// processes changing the same key, the later save wins.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::foundation {

using Value = nlohmann::json;

class UserDefaults {
  public:
    // The application's own domain (named by the bundle identifier).
    static UserDefaults& standard();
    // Another preference domain ("com.apple.HIToolbox", "com.apple.symbolichotkeys", ...).
    static UserDefaults& domain(const std::string& name);
    // Drops every domain's values, registered defaults and saved files (tests start from a fresh profile).
    static void resetAll();
    // Writes every domain with unsaved changes now.
    static void synchronizeAll();
    // What a killed process leaves: every domain's unsaved changes are dropped, not written, and
    // each domain reads its file again.
    static void discardUnsavedAll();
    // How long a save waits for another process's hold on a domain's lock (none: one try only).
    // resetAll puts back the default.
    static void setLockWait(std::chrono::milliseconds wait);
    static constexpr std::chrono::milliseconds defaultLockWait{500};

    UserDefaults(std::string domainName, std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& domainName() const { return name_; }

    // Values for keys that are absent; merged into earlier registrations, never saved.
    void registerDefaults(const Value& dictionary);

    // The stored value, else the registered one.
    std::optional<Value> object(std::string_view key) const;
    // Whether a value is stored or registered, without copying it.
    bool hasObject(std::string_view key) const;
    // Calls f with the value (stored, else registered) or nullptr, under the domain's lock and without
    // copying: the cheap path for reads on every key press.
    template <class F> auto inspect(std::string_view key, F&& f) const {
        std::shared_lock lock(m_);
        return f(lookup(key));
    }

    // The stored value only (registration ignored).
    std::optional<Value> persistentObject(std::string_view key) const;

    // Typed reads, converting as Cocoa does:
    // absent -> false / 0 / 0.0 / none;
    // bool: numbers are true when non-zero; strings are true when, after leading white space and an
    //   optional sign with zeros, they start with Y, y, T, t or a digit 1-9;
    // integer: numbers truncate toward zero, true is 1; strings give their leading decimal integer;
    // double: numbers as they are; strings give their leading decimal number;
    // string: strings as they are; numbers give their text ("42", "0.6", true gives "1").
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Value> arrayForKey(std::string_view key) const;
    std::optional<Value> dictionaryForKey(std::string_view key) const;

    void set(std::string_view key, Value value);
    // Also a key this process does not hold: another process may have written it since.
    void removeObject(std::string_view key);
    // Stores (or with none or null removes) a value like set and removeObject, but leaves writing it
    // to the next save of the domain (synchronize, another write's save, the end of the process):
    // the preference calls' way, which starts no background save.
    void setPending(std::string_view key, std::optional<Value> value);

    Value persistentDomain() const;
    // Replaces the stored values: every key it adds, keeps or drops counts as changed here; keys only
    // another process has written since are kept.
    void setPersistentDomain(Value dictionary);

    // Observers of changes to this domain (key, new stored value or none); called on the writer's
    // thread, and for keys another process changed on the thread whose save or synchronize found them.
    using Observer = std::function<void(const std::string& key, const std::optional<Value>& value)>;
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t token);

    // Saves unsaved changes now, on the calling thread, and picks up what other processes wrote.
    // False when the file could not be locked, read or written (changes then stay for the next
    // save) or saves are held back.
    bool synchronize();
    // synchronize, skipped when it would change nothing: this process holds no unsaved change and
    // the file is the one it last read or wrote (same inode, size and times; one stat). The cheap
    // way for a reader on every key press to see what another process wrote.
    bool synchronizeIfChanged();

    // Reloads the saved file, dropping values and unsaved changes in memory.
    // A damaged file (not JSON, not a dictionary, too large or too deep, unreadable) is moved aside
    // as "<file>.corrupt-<time>" (the newest three kept) and the domain starts from its registered
    // defaults; a link, folder, FIFO or device in the file's place is neither read nor replaced.
    // Either way one line goes to the application log.
    void reloadFromDisk();

    // Whether saves are held back because something other than a regular file is in the file's place.
    bool isFileHeldBack() const;

    // The largest settings file read; a larger one counts as damaged.
    static constexpr std::size_t maxFileBytes = 16u << 20;
    // How many moved-aside copies of one domain's file are kept.
    static constexpr std::size_t keptCorruptCopies = 3;

  private:
    friend struct UserDefaultsExitSave;
    // What a save does when nothing changed here, and whether it tells observers what it picked up.
    enum class SaveMode { changesOnly, synchronize, closing };
    // What reading the file found once the damage rules ran: the dictionary (empty for no file),
    // none when a damaged file was moved aside, or held back.
    struct FileState {
        std::optional<Value> dictionary;
        bool heldBack = false;
    };
    using KeyChanges = std::vector<std::pair<std::string, std::optional<Value>>>;
    // What stat says of the file; none when there is none.
    struct FileStamp {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, modified = 0, changed = 0; // times in nanoseconds
        bool operator==(const FileStamp&) const = default;
    };
    // The stamp, none for a missing file; false when stat failed otherwise.
    bool stampFile(std::optional<FileStamp>& out) const;

    const Value* lookup(std::string_view key) const;
    bool refuses(const std::string& key, const Value& value) const;
    void changed(const std::string& key, const std::optional<Value>& value);
    void told(const KeyChanges& changes);
    void scheduleSave();
    bool save(SaveMode mode);
    FileState readCurrentFile(bool locked, bool saving);
    bool moveAside(const std::string& reason, const char* afterwards, const char* goesOn);
    std::filesystem::path lockFile() const;

    std::string name_;
    std::filesystem::path file_;
    mutable std::shared_mutex m_;
    std::mutex saving_; // one save of this domain at a time; taken before m_, never under it
    Value values_ = Value::object();
    Value registered_ = Value::object();
    std::set<std::string, std::less<>> changedKeys_; // changed here since the last save
    bool saveScheduled_ = false;
    bool heldBack_ = false; // not our file in the file's place: never written over
    // The file as this process last read or wrote it; unset when not known.
    std::optional<std::optional<FileStamp>> seen_;
    std::uint64_t nextObserver_ = 1;
    std::vector<std::pair<std::uint64_t, Observer>> observers_;
    std::shared_ptr<bool> alive_;
};

// Cocoa's conversions of a text, exposed for the readers above and their tests.
bool cocoaBoolValue(std::string_view text);
std::int64_t cocoaIntegerValue(std::string_view text);
double cocoaDoubleValue(std::string_view text);
// The text of a stored number, as a string read of it gives.
std::string numberText(const Value& number);
// What a settings file holds: its dictionary, or why it counts as damaged.
struct DomainFileParse {
    std::optional<Value> dictionary;
    std::string failure;
};
DomainFileParse parseDomainFile(std::string_view text);

} // namespace platform::foundation
