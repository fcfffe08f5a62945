#include "platform/foundation/UserDefaults.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <map>
#include <mutex>
#include <stdlib.h>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/context/ProcessContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/text/Text.hpp"

namespace platform::foundation {

// The end of the process saves changes only and tells no observer: what they reach may be gone.
struct UserDefaultsExitSave {
    static void run(UserDefaults& d) { d.save(UserDefaults::SaveMode::closing); }
};

namespace {

std::string keyString(std::string_view k) { return std::string(k); }

struct Registry {
    std::mutex m;
    std::map<std::string, std::unique_ptr<UserDefaults>> domains;

    // Never destroyed: a save still running on the save queue while the process exits must find
    // its domain alive. What the process changed is saved at exit all the same.
    static Registry& shared() {
        static Registry* r = new Registry;
        static SaveAtExit saver;
        return *r;
    }

    struct SaveAtExit {
        ~SaveAtExit() {
            auto& r = shared();
            std::vector<UserDefaults*> all;
            {
                std::lock_guard lock(r.m);
                for (auto& [name, d] : r.domains) all.push_back(d.get());
            }
            for (auto* d : all) UserDefaultsExitSave::run(*d);
        }
    };
};

std::filesystem::path domainFile(const std::string& name) {
    return FileLocations::config() / "quorvel" / (name + ".json");
}

std::atomic<std::int64_t> defaultsLockWaitMs{UserDefaults::defaultLockWait.count()};

// The exclusive hold on a domain's lock file, or why there is none. Closing lets it go.
//
// The wait is bounded: the other process holds the lock only for one read-modify-write of a small
// file, which a short wait covers; but a holder that is stopped or stuck must not stall the caller
// (often the main thread), and this process's changes stay pending for the next save anyway. The
// wait is in real time, virtual time or not: the holder is another process.
class DefaultsFileLock {
  public:
    DefaultsFileLock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
        // No link followed; O_NONBLOCK so that a FIFO put in its place cannot stall the open.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error_ = EINVAL;
            release();
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + wait;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            int e = errno;
            if (e == EINTR) continue;
            auto now = std::chrono::steady_clock::now();
            if (e != EWOULDBLOCK || now >= deadline) {
                error_ = e;
                release();
                return;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    ~DefaultsFileLock() { release(); }
    DefaultsFileLock(const DefaultsFileLock&) = delete;
    DefaultsFileLock& operator=(const DefaultsFileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    int error() const { return error_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    int error_ = 0;
};

// Equal as a reader sees them: 5 read back from a file is the 5 stored (one parses as unsigned),
// but 5.0 is not 5.
bool defaultsSameValue(const Value& a, const Value& b) {
    return a.is_number_float() == b.is_number_float() && a == b;
}

std::chrono::milliseconds defaultsLockWait() { return std::chrono::milliseconds(defaultsLockWaitMs.load()); }

dispatch::Queue& saveQueue() {
    static auto& q = dispatch::Queue::makeLastingSerial("ru.quorvel.defaults", dispatch::QoS::utility);
    return q;
}

// ASCII only: the meaning of a stored text must not depend on the process's locale.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips leading white space, returns the rest.
std::string_view skipSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

// A text from outside made fit for one log line: valid UTF-8, control characters escaped.
std::string printable(std::string_view s) {
    std::string out;
    for (char c : platform::text::repairedUtf8(s)) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

void logLine(const std::string& line) { system::applicationLog("настройки: " + line); }

// "20261215T181941Z": sorts as it ages.
std::string corruptStamp() {
    auto t = static_cast<std::time_t>(std::floor(dispatch::Clock::secondsSince1970()));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// The moved-aside copies of one file, newest first: "<name>.corrupt-<stamp>[-<n>]".
std::vector<std::filesystem::path> corruptCopies(const std::filesystem::path& file) {
    std::string prefix = file.filename().string() + ".corrupt-";
    std::vector<std::pair<std::pair<std::string, long>, std::filesystem::path>> found;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        std::string rest = name.substr(prefix.size());
        long n = 0;
        if (auto dash = rest.find('-'); dash != std::string::npos) {
            std::from_chars(rest.data() + dash + 1, rest.data() + rest.size(), n);
            rest.resize(dash);
        }
        found.push_back({{rest, n}, entry.path()});
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<std::filesystem::path> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

} // namespace

bool cocoaBoolValue(std::string_view text) {
    auto s = skipSpace(text);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t cocoaIntegerValue(std::string_view text) {
    auto s = skipSpace(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t v = 0;
    bool any = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        any = true;
        int d = s[i] - '0';
        // Saturate like the system does on overflow.
        if (v > (INT64_MAX - d) / 10) return negative ? INT64_MIN : INT64_MAX;
        v = v * 10 + d;
    }
    if (!any) return 0;
    return negative ? -v : v;
}

double cocoaDoubleValue(std::string_view text) {
    auto s = skipSpace(text);
    // Only decimal forms count (no hexadecimal, no "inf"), read the same whatever the locale.
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::size_t start = i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '.')) ++i;
    if (i == start) return 0.0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) ++j;
            i = j;
        }
    }
    double v = 0.0;
    auto r = std::from_chars(s.data() + start, s.data() + i, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Past the range of a double: what strtod gives (infinity or zero), in the C locale.
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
        v = ::strtod_l(std::string(s.substr(start, i - start)).c_str(), nullptr, c);
    } else if (r.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -v : v;
}

DomainFileParse parseDomainFile(std::string_view text) {
    DomainFileParse out;
    if (text.empty()) {
        out.failure = "файл пуст";
        return out;
    }
    auto parsed = parseLimitedJson(text, UserDefaults::maxFileBytes);
    if (!parsed.value) {
        out.failure = parsed.failure;
    } else if (!parsed.value->is_object()) {
        out.failure = "в корне не словарь";
    } else {
        out.dictionary = std::move(parsed.value);
    }
    return out;
}

std::string numberText(const Value& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return std::to_string(static_cast<std::int64_t>(d));
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        return std::string(buf, r.ptr);
    }
    return {};
}

UserDefaults& UserDefaults::standard() {
    return domain(Bundle::main().bundleIdentifier().value_or("ru.quorvel.app.stand"));
}

UserDefaults& UserDefaults::domain(const std::string& name) {
    auto& r = Registry::shared();
    std::lock_guard lock(r.m);
    auto it = r.domains.find(name);
    if (it == r.domains.end())
        it = r.domains.emplace(name, std::make_unique<UserDefaults>(name, domainFile(name))).first;
    return *it->second;
}

void UserDefaults::resetAll() {
    auto& r = Registry::shared();
    std::lock_guard lock(r.m);
    defaultsLockWaitMs = defaultLockWait.count();
    for (auto& [name, d] : r.domains) {
        std::unique_lock l(d->m_);
        d->values_ = Value::object();
        d->registered_ = Value::object();
        d->changedKeys_.clear();
        d->saveScheduled_ = false; // the scheduler forgot its job
        d->heldBack_ = false;
        d->seen_.reset();
        d->observers_.clear();
        std::error_code ec;
        std::filesystem::remove(d->file_, ec);
    }
    std::error_code ec;
    std::filesystem::remove_all(FileLocations::config() / "quorvel", ec);
}

void UserDefaults::synchronizeAll() {
    auto& r = Registry::shared();
    std::vector<UserDefaults*> all;
    {
        // Not held while saving: an observer told of another process's key may ask for a domain.
        std::lock_guard lock(r.m);
        for (auto& [name, d] : r.domains) all.push_back(d.get());
    }
    for (auto* d : all) d->save(SaveMode::changesOnly);
}

void UserDefaults::discardUnsavedAll() {
    auto& r = Registry::shared();
    std::vector<UserDefaults*> all;
    {
        std::lock_guard lock(r.m);
        for (auto& [name, d] : r.domains) all.push_back(d.get());
    }
    for (auto* d : all) {
        {
            std::unique_lock l(d->m_);
            d->saveScheduled_ = false; // its job went with the process
        }
        d->reloadFromDisk();
    }
}

void UserDefaults::setLockWait(std::chrono::milliseconds wait) { defaultsLockWaitMs = wait.count(); }

UserDefaults::UserDefaults(std::string domainName, std::filesystem::path file)
    : name_(std::move(domainName)), file_(std::move(file)), alive_(std::make_shared<bool>(true)) {
    reloadFromDisk();
}

UserDefaults::~UserDefaults() {
    save(SaveMode::closing);
    alive_.reset();
}

std::filesystem::path UserDefaults::lockFile() const {
    auto path = file_;
    path += ".lock";
    return path;
}

void UserDefaults::reloadFromDisk() {
    // Taken before the read: a file replaced meanwhile then counts as changed.
    std::optional<FileStamp> stamp;
    const bool stamped = stampFile(stamp);
    auto state = readCurrentFile(false, false);
    std::unique_lock lock(m_);
    values_ = state.dictionary ? std::move(*state.dictionary) : Value::object();
    changedKeys_.clear();
    heldBack_ = state.heldBack;
    seen_.reset();
    if (stamped) seen_ = stamp;
}

bool UserDefaults::stampFile(std::optional<FileStamp>& out) const {
    out.reset();
    struct stat st {};
    if (::lstat(file_.c_str(), &st) != 0) return errno == ENOENT;
    auto nanos = [](const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    out = FileStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                    nanos(st.st_mtim), nanos(st.st_ctim)};
    return true;
}

// Reads the file through the damage rules: a damaged file is moved aside (under the lock, taken
// here when the caller does not hold it, so that two processes never move or replace it at once),
// anything but a regular file is held back. Each finding gives one log line, which says what the
// domain goes on with: its defaults when loading, what this process holds when saving.
UserDefaults::FileState UserDefaults::readCurrentFile(bool locked, bool saving) {
    using system::ReadFailure;
    struct Read {
        system::ReadOutcome outcome;
        DomainFileParse parsed;
        // Why it counts as damaged, or empty.
        std::string damage;
    };
    auto readOnce = [this] {
        Read r{system::readOutsideFile(file_, maxFileBytes, system::Links::refuse), {}, {}};
        if (r.outcome.data) {
            r.parsed = parseDomainFile(*r.outcome.data);
            if (!r.parsed.dictionary) r.damage = r.parsed.failure;
        } else if (r.outcome.failure == ReadFailure::tooLarge) {
            r.damage = "больше " + std::to_string(maxFileBytes) + " байт";
        } else if (r.outcome.failure == ReadFailure::unreadable && r.outcome.error == EACCES) {
            r.damage = "нет прав на чтение";
        }
        return r;
    };
    auto r = readOnce();
    std::optional<DefaultsFileLock> lock;
    if (!locked && !r.damage.empty()) {
        // Again under the lock: the other process may have just replaced it. When the lock cannot be
        // had the file is moved aside all the same, as it always was.
        lock.emplace(lockFile(), defaultsLockWait());
        r = readOnce();
    }
    const char* goesOn =
        saving ? "домен работает на значениях в памяти" : "домен работает на значениях по умолчанию";
    auto shown = printable(file_.string());
    FileState out;
    if (!r.damage.empty()) {
        out.heldBack = !moveAside(r.damage,
                                  saving ? "домен записан заново из памяти процесса"
                                         : "домен начат со значений по умолчанию",
                                  goesOn);
    } else if (r.parsed.dictionary) {
        out.dictionary = std::move(r.parsed.dictionary);
    } else if (r.outcome.failure == ReadFailure::missing) {
        out.dictionary = Value::object();
    } else if (r.outcome.failure == ReadFailure::link || r.outcome.failure == ReadFailure::notRegular) {
        out.heldBack = true;
        logLine("на месте файла " + shown + " " +
                (r.outcome.failure == ReadFailure::link ? "символическая ссылка"
                                                        : "не обычный файл (папка, FIFO или устройство)") +
                " — не читается и не заменяется, " + goesOn);
    } else {
        out.heldBack = true;
        logLine("файл " + shown + " не прочитан (" + std::strerror(r.outcome.error) + ") — не заменяется, " +
                goesOn);
    }
    return out;
}

// Moves the damaged file out of the way without replacing anything, so that the next save writes
// a fresh one and the user's old file can still be looked at. False when it could not be moved.
bool UserDefaults::moveAside(const std::string& reason, const char* afterwards, const char* goesOn) {
    auto shown = printable(file_.string());
    std::string base = file_.filename().string() + ".corrupt-" + corruptStamp();
    std::filesystem::path aside;
    int error = 0;
    for (int n = 1; n <= 100; ++n) {
        aside = file_.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            error = 0;
            break;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    if (error != 0) {
        logLine("файл " + shown + " повреждён (" + reason + "), отложить его не удалось (" +
                std::strerror(error) + ") — не заменяется, " + goesOn);
        return false;
    }
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(aside.c_str(), 0600);
    auto copies = corruptCopies(file_);
    for (std::size_t i = keptCorruptCopies; i < copies.size(); ++i) ::unlink(copies[i].c_str());
    logLine("файл " + shown + " повреждён (" + reason + ") — отложен как " +
            printable(aside.filename().string()) + ", " + afterwards);
    return true;
}

bool UserDefaults::isFileHeldBack() const {
    std::shared_lock lock(m_);
    return heldBack_;
}

void UserDefaults::registerDefaults(const Value& dictionary) {
    if (!dictionary.is_object()) return;
    std::unique_lock lock(m_);
    for (auto& [k, v] : dictionary.items()) registered_[k] = v;
}

const Value* UserDefaults::lookup(std::string_view key) const {
    if (auto it = values_.find(key); it != values_.end()) return &*it;
    if (auto it = registered_.find(key); it != registered_.end()) return &*it;
    return nullptr;
}

std::optional<Value> UserDefaults::object(std::string_view key) const {
    std::shared_lock lock(m_);
    if (const Value* v = lookup(key)) return *v;
    return std::nullopt;
}

bool UserDefaults::hasObject(std::string_view key) const {
    std::shared_lock lock(m_);
    return lookup(key) != nullptr;
}

std::optional<Value> UserDefaults::persistentObject(std::string_view key) const {
    std::shared_lock lock(m_);
    if (auto it = values_.find(key); it != values_.end()) return *it;
    return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    std::shared_lock lock(m_);
    const Value* v = lookup(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_number()) return v->get<std::int64_t>() != 0;
    if (v->is_string()) return cocoaBoolValue(v->get_ref<const std::string&>());
    return false;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    std::shared_lock lock(m_);
    const Value* v = lookup(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (!std::isfinite(d)) return 0;
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<std::int64_t>(d);
    }
    if (v->is_number_unsigned()) return static_cast<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_string()) return cocoaIntegerValue(v->get_ref<const std::string&>());
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    std::shared_lock lock(m_);
    const Value* v = lookup(key);
    if (!v) return 0.0;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return cocoaDoubleValue(v->get_ref<const std::string&>());
    return 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    std::shared_lock lock(m_);
    const Value* v = lookup(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number() || v->is_boolean()) return numberText(*v);
    return std::nullopt;
}

std::optional<Value> UserDefaults::arrayForKey(std::string_view key) const {
    auto v = object(key);
    if (v && v->is_array()) return v;
    return std::nullopt;
}

std::optional<Value> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto v = object(key);
    if (v && v->is_object()) return v;
    return std::nullopt;
}

// What cannot be written out again is refused where it enters, not found by the save on its queue.
bool UserDefaults::refuses(const std::string& key, const Value& value) const {
    std::string why;
    if (!text::isValidUtf8(key))
        why = "ключ не в UTF-8";
    else
        isStorableJson(value, maxJsonDepth - 1, &why);
    if (why.empty()) return false;
    logLine("значение для ключа «" + printable(key) + "» не сохранено: " + why);
    return true;
}

void UserDefaults::set(std::string_view key, Value value) {
    if (value.is_null()) {
        removeObject(key);
        return;
    }
    auto k = keyString(key);
    if (refuses(k, value)) return;
    {
        std::unique_lock lock(m_);
        values_[k] = value;
        changedKeys_.insert(k);
    }
    scheduleSave();
    changed(k, value);
}

void UserDefaults::removeObject(std::string_view key) {
    auto k = keyString(key);
    bool held;
    {
        std::unique_lock lock(m_);
        held = values_.erase(k) != 0;
        changedKeys_.insert(k);
    }
    scheduleSave();
    if (held) changed(k, std::nullopt);
}

void UserDefaults::setPending(std::string_view key, std::optional<Value> value) {
    if (value && value->is_null()) value.reset();
    auto k = keyString(key);
    if (value && refuses(k, *value)) return;
    bool tell = true;
    {
        std::unique_lock lock(m_);
        if (value)
            values_[k] = *value;
        else
            tell = values_.erase(k) != 0;
        changedKeys_.insert(k);
    }
    if (tell) changed(k, value);
}

Value UserDefaults::persistentDomain() const {
    std::shared_lock lock(m_);
    return values_;
}

void UserDefaults::setPersistentDomain(Value dictionary) {
    if (!dictionary.is_object()) dictionary = Value::object();
    std::string why;
    if (!isStorableJson(dictionary, maxJsonDepth, &why)) {
        logLine("домен " + printable(name_) + " не заменён: " + why);
        return;
    }
    {
        std::unique_lock lock(m_);
        for (auto& [k, v] : values_.items()) changedKeys_.insert(k);
        for (auto& [k, v] : dictionary.items()) changedKeys_.insert(k);
        values_ = std::move(dictionary);
    }
    scheduleSave();
}

std::uint64_t UserDefaults::addObserver(Observer observer) {
    std::unique_lock lock(m_);
    auto id = nextObserver_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void UserDefaults::removeObserver(std::uint64_t token) {
    std::unique_lock lock(m_);
    std::erase_if(observers_, [&](auto& p) { return p.first == token; });
}

void UserDefaults::changed(const std::string& key, const std::optional<Value>& value) {
    told({{key, value}});
}

// Observers are called without any lock held, so that they may read and write the domain.
void UserDefaults::told(const KeyChanges& changes) {
    if (changes.empty()) return;
    std::vector<Observer> targets;
    {
        std::shared_lock lock(m_);
        for (auto& [id, o] : observers_) targets.push_back(o);
    }
    for (auto& [key, value] : changes)
        for (auto& o : targets) o(key, value);
}

void UserDefaults::scheduleSave() {
    {
        std::unique_lock lock(m_);
        if (saveScheduled_) return;
        saveScheduled_ = true;
    }
    std::weak_ptr<bool> alive = alive_;
    // A burst of writes coalesces into one save: the flag holds until the job runs. No delay, so
    // that on virtual time a save never moves the clock under a test.
    saveQueue().async([this, alive] {
        if (alive.expired()) return;
        save(SaveMode::changesOnly);
    });
}

bool UserDefaults::synchronize() { return save(SaveMode::synchronize); }

bool UserDefaults::synchronizeIfChanged() {
    std::optional<FileStamp> now;
    if (stampFile(now)) {
        std::shared_lock lock(m_);
        if (!heldBack_ && changedKeys_.empty() && seen_ && *seen_ == now) return true;
    }
    return synchronize();
}

// Under the domain's lock: read the file, put in the keys changed here (values and removals), write
// it back; then the keys not changed here take the file's values. Another process's keys are never
// written from this one's memory, so neither undoes the other's.
bool UserDefaults::save(SaveMode mode) {
    KeyChanges picked; // keys another process changed, for the observers
    bool ok = [&] {
        std::lock_guard saving(saving_);
        KeyChanges mine;
        {
            std::unique_lock lock(m_);
            saveScheduled_ = false;
            // Something that is not our file stands where ours goes: leave it be; this run keeps its values.
            if (heldBack_) {
                changedKeys_.clear();
                return false;
            }
            if (changedKeys_.empty() && mode != SaveMode::synchronize) return true;
            for (auto& k : changedKeys_) {
                auto it = values_.find(k);
                mine.emplace_back(k, it != values_.end() ? std::optional<Value>(*it) : std::nullopt);
            }
            changedKeys_.clear();
        }
        // The keys stay changed for the next save; a value set meanwhile is newer and is the one kept.
        auto keepPending = [&] {
            std::unique_lock lock(m_);
            for (auto& change : mine) changedKeys_.insert(change.first);
        };
        system::createPrivateDirectories(file_.parent_path());
        DefaultsFileLock lock(lockFile(), defaultsLockWait());
        if (!lock.held()) {
            keepPending();
            logLine("домен " + printable(name_) + " не сохранён: файл блокировки " +
                    printable(lockFile().string()) + " " +
                    (lock.error() == EWOULDBLOCK ? "занят другим процессом" : std::strerror(lock.error())) +
                    " — изменения остаются до следующего сохранения");
            return false;
        }
        // Under the lock nobody else writes the file: the stamp is of the file read or written here.
        std::optional<FileStamp> stamp;
        bool stamped = stampFile(stamp);
        auto state = readCurrentFile(true, true);
        if (state.heldBack) {
            std::unique_lock l(m_);
            heldBack_ = true;
            return false;
        }
        bool rewrite = !mine.empty() || !state.dictionary;
        Value merged;
        if (state.dictionary) {
            merged = std::move(*state.dictionary);
        } else {
            // Moved aside: what this process holds is the best copy of the domain left.
            std::shared_lock l(m_);
            merged = values_;
        }
        for (auto& [k, v] : mine) {
            if (v)
                merged[k] = *v;
            else
                merged.erase(k);
        }
        if (rewrite) {
            std::string text;
            try {
                text = merged.dump(2, ' ', false, Value::error_handler_t::replace);
            } catch (const std::exception& e) {
                logLine("домен " + printable(name_) + " не сохранён: " + printable(e.what()));
                return false;
            }
            if (!system::writeFileAtomically(file_, text, 0600)) {
                keepPending();
                return false;
            }
            stamped = stampFile(stamp);
        }
        lock.release();
        std::unique_lock l(m_);
        seen_.reset();
        if (stamped) seen_ = stamp;
        for (auto& [k, v] : merged.items()) {
            if (changedKeys_.contains(k)) continue;
            if (auto it = values_.find(k); it != values_.end() && defaultsSameValue(*it, v)) continue;
            values_[k] = v;
            picked.emplace_back(k, v);
        }
        std::vector<std::string> gone;
        for (auto& [k, v] : values_.items())
            if (!merged.contains(k) && !changedKeys_.contains(k)) gone.push_back(k);
        for (auto& k : gone) {
            values_.erase(k);
            picked.emplace_back(k, std::nullopt);
        }
        if (mode == SaveMode::closing || observers_.empty()) picked.clear();
        return true;
    }();
    told(picked);
    return ok;
}

namespace {
// A reset empties the preferences; a process end writes what it left unsaved (its waiting save went
// with the jobs), and a killed process loses it.
[[maybe_unused]] const bool defaultsResetRegistered =
    ProcessContext::onReset(ProcessContext::ResetStage::preferences, [] { UserDefaults::resetAll(); }) &&
    ProcessContext::onEndProcess(ProcessContext::EndStage::preferences, [] {
        if (ProcessContext::current().killed())
            UserDefaults::discardUnsavedAll();
        else
            UserDefaults::synchronizeAll();
    });
} // namespace

} // namespace platform::foundation
