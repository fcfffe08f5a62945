#include "platform/foundation/UserDefaults.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileLocations.hpp"
#include "platform/system/Files.hpp"

namespace platform::foundation {

namespace {

std::string keyString(std::string_view k) { return std::string(k); }

struct Registry {
    std::mutex m;
    std::map<std::string, std::unique_ptr<UserDefaults>> domains;

    static Registry& shared() {
        static Registry r;
        return r;
    }
    ~Registry() {
        // Save what the process changed before it goes.
        for (auto& [name, d] : domains) d->synchronize();
    }
};

std::filesystem::path domainFile(const std::string& name) {
    return FileLocations::config() / "quorvel" / (name + ".json");
}

dispatch::Queue& saveQueue() {
    static auto q = dispatch::Queue::makeSerial("ru.quorvel.defaults", dispatch::QoS::utility);
    return *q;
}

// Skips leading white space, returns the rest.
std::string_view skipSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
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
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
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
    std::string s(skipSpace(text));
    // Only decimal forms count; strtod would also accept hexadecimal and "inf".
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    if (i == start) return 0.0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            i = j;
        }
    }
    return std::strtod(s.substr(0, i).c_str(), nullptr);
}

std::string numberText(const Value& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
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
    if (it == r.domains.end()) it = r.domains.emplace(name, std::make_unique<UserDefaults>(name, domainFile(name))).first;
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
    Value loaded = Value::object();
    std::ifstream in(file_);
    if (in) {
        try {
            in >> loaded;
            if (!loaded.is_object()) loaded = Value::object();
        } catch (const std::exception&) {
            // An unreadable file counts as an empty domain; it is replaced at the next save.
            loaded = Value::object();
        }
    }
    std::unique_lock lock(m_);
    values_ = std::move(loaded);
    dirty_ = false;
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
        text = values_.dump(2);
    }
    system::createPrivateDirectories(file_.parent_path());
    if (!system::writeFileAtomically(file_, text, 0600)) {
        std::unique_lock lock(m_);
        dirty_ = true; // try again at the next save
    }
}

} // namespace platform::foundation
