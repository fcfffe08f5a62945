#include "platform/foundation/UserDefaults.hpp"

#include <algorithm>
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
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/foundation/JsonLimits.hpp"
#include "platform/system/Files.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/text/Text.hpp"

namespace platform::foundation {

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
            for (auto* d : all) d->synchronize();
        }
    };
};

std::filesystem::path domainFile(const std::string& name) {
    return FileLocations::config() / "quorvel" / (name + ".json");
}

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

void UserDefaults::resetAllForTests() {
    auto& r = Registry::shared();
    std::lock_guard lock(r.m);
    for (auto& [name, d] : r.domains) {
        std::unique_lock l(d->m_);
        d->values_ = Value::object();
        d->registered_ = Value::object();
        d->dirty_ = false;
        d->heldBack_ = false;
        d->observers_.clear();
        std::error_code ec;
        std::filesystem::remove(d->file_, ec);
    }
    std::error_code ec;
    std::filesystem::remove_all(FileLocations::config() / "quorvel", ec);
}

void UserDefaults::synchronizeAll() {
    auto& r = Registry::shared();
    std::lock_guard lock(r.m);
    for (auto& [name, d] : r.domains) d->synchronize();
}

UserDefaults::UserDefaults(std::string domainName, std::filesystem::path file)
    : name_(std::move(domainName)), file_(std::move(file)), alive_(std::make_shared<bool>(true)) {
    reloadFromDisk();
}

UserDefaults::~UserDefaults() {
    synchronize();
    alive_.reset();
}

void UserDefaults::reloadFromDisk() {
    using system::ReadFailure;
    Value loaded = Value::object();
    bool heldBack = false;
    auto shown = printable(file_.string());
    auto read = system::readOutsideFile(file_, maxFileBytes, system::Links::refuse);
    if (read.data) {
        auto parsed = parseDomainFile(*read.data);
        if (parsed.dictionary)
            loaded = std::move(*parsed.dictionary);
        else
            heldBack = !moveAside(parsed.failure);
    } else if (read.failure == ReadFailure::tooLarge) {
        heldBack = !moveAside("больше " + std::to_string(maxFileBytes) + " байт");
    } else if (read.failure == ReadFailure::unreadable && read.error == EACCES) {
        heldBack = !moveAside("нет прав на чтение");
    } else if (read.failure == ReadFailure::link || read.failure == ReadFailure::notRegular) {
        heldBack = true;
        logLine("на месте файла " + shown + " " +
                (read.failure == ReadFailure::link ? "символическая ссылка"
                                                   : "не обычный файл (папка, FIFO или устройство)") +
                " — не читается и не заменяется, домен работает на значениях по умолчанию");
    } else if (read.failure == ReadFailure::unreadable) {
        heldBack = true;
        logLine("файл " + shown + " не прочитан (" + std::strerror(read.error) +
                ") — не заменяется, домен работает на значениях по умолчанию");
    }
    std::unique_lock lock(m_);
    values_ = std::move(loaded);
    dirty_ = false;
    heldBack_ = heldBack;
}

// Moves the damaged file out of the way without replacing anything, so that the next save writes
// a fresh one and the user's old file can still be looked at. False when it could not be moved.
bool UserDefaults::moveAside(const std::string& reason) {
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
                std::strerror(error) + ") — не заменяется, домен работает на значениях по умолчанию");
        return false;
    }
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(aside.c_str(), 0600);
    auto copies = corruptCopies(file_);
    for (std::size_t i = keptCorruptCopies; i < copies.size(); ++i) ::unlink(copies[i].c_str());
    logLine("файл " + shown + " повреждён (" + reason + ") — отложен как " +
            printable(aside.filename().string()) + ", домен начат со значений по умолчанию");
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

void UserDefaults::set(std::string_view key, Value value) {
    if (value.is_null()) {
        removeObject(key);
        return;
    }
    auto k = keyString(key);
    // What cannot be written out again is refused here, not found by the save on its queue.
    std::string why;
    if (!text::isValidUtf8(k))
        why = "ключ не в UTF-8";
    else
        isStorableJson(value, maxJsonDepth - 1, &why);
    if (!why.empty()) {
        logLine("значение для ключа «" + printable(k) + "» не сохранено: " + why);
        return;
    }
    {
        std::unique_lock lock(m_);
        values_[k] = value;
        dirty_ = true;
    }
    scheduleSave();
    changed(k, value);
}

void UserDefaults::removeObject(std::string_view key) {
    auto k = keyString(key);
    {
        std::unique_lock lock(m_);
        if (values_.erase(k) == 0) return;
        dirty_ = true;
    }
    scheduleSave();
    changed(k, std::nullopt);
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
        values_ = std::move(dictionary);
        dirty_ = true;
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
    std::vector<Observer> targets;
    {
        std::shared_lock lock(m_);
        for (auto& [id, o] : observers_) targets.push_back(o);
    }
    for (auto& o : targets) o(key, value);
}

void UserDefaults::scheduleSave() {
    {
        std::unique_lock lock(m_);
        if (saveScheduled_) return;
        saveScheduled_ = true;
    }
    std::weak_ptr<bool> alive = alive_;
    // Coalesce a burst of writes into one save shortly after.
    saveQueue().asyncAfter(0.05, [this, alive] {
        if (alive.expired()) return;
        synchronize();
    });
}

void UserDefaults::synchronize() {
    std::string text;
    {
        std::unique_lock lock(m_);
        saveScheduled_ = false;
        if (!dirty_) return;
        dirty_ = false;
        // Something that is not our file stands where ours goes: leave it be.
        if (heldBack_) return;
        try {
            text = values_.dump(2, ' ', false, Value::error_handler_t::replace);
        } catch (const std::exception& e) {
            logLine("домен " + printable(name_) + " не сохранён: " + printable(e.what()));
            return;
        }
    }
    system::createPrivateDirectories(file_.parent_path());
    if (!system::writeFileAtomically(file_, text, 0600)) {
        std::unique_lock lock(m_);
        dirty_ = true; // try again at the next save
    }
}

} // namespace platform::foundation
