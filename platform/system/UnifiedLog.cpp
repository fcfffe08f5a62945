/*
 * Keeps log entries and signposts in two bounded queues that share one context-held state and one
 * mutex. A log message passes the type mask first, then goes either to the installed sink or to
 * the store. Signposts skip both the mask and the sink and go straight to their own queue. An
 * interval is two signposts joined by an id, which the begin call draws and the caller hands back
 * at the end.
 */
#include "platform/system/UnifiedLog.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/context/ProcessContext.hpp"

namespace platform::system {

namespace {

using LogSink = std::function<void(const LogEntry&)>;

constexpr std::uint8_t typeBit(LogType type) {
    // The enumerator's position picks the bit: debug is 1, info 2, defaultType 4, error 8 and
    // fault 16. Together they make allTypes, which has to grow with any type added to the enum.
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(type));
}

constexpr std::uint8_t allTypes = 0x1f;

// Held by the process context, so a reset brings back the system's defaults.
struct UnifiedLogState {
    // Starts as 0x1e, which is 0x1f without the debug bit. It is atomic so that the type check
    // needs no hold on the mutex below.
    std::atomic<std::uint8_t> enabled{static_cast<std::uint8_t>(allTypes & ~typeBit(LogType::debug))};
    std::mutex m;
    std::shared_ptr<const LogSink> sink;
    std::deque<LogEntry> store;
    std::deque<SignpostEntry> signposts;
    std::uint64_t lastSignpostId = 0;
};

UnifiedLogState& unifiedLogState() { return ProcessContext::current().get<UnifiedLogState>(); }

// The id is given under the store's lock, so ids grow in the order the signposts are kept.
std::uint64_t keepSignpost(SignpostEntry entry, bool newId) {
    auto& s = unifiedLogState();
    std::lock_guard lock(s.m);
    // Counting starts at 1, so the 0 that beginInterval passes in is a placeholder and not an id
    // that is handed out.
    if (newId) entry.id = ++s.lastSignpostId;
    s.signposts.push_back(std::move(entry));
    if (s.signposts.size() > UnifiedLog::storeCapacity) s.signposts.pop_front();
    // Trimming removes from the front, so the signpost just added is still at the back.
    return s.signposts.back().id;
}

} // namespace

std::string_view logTypeName(LogType type) {
    switch (type) {
    case LogType::debug: return "debug";
    case LogType::info: return "info";
    case LogType::defaultType: return "default";
    case LogType::error: return "error";
    case LogType::fault: return "fault";
    }
    return "default";
}

LogHandle::LogHandle(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool LogHandle::isEnabled(LogType type) const { return UnifiedLog::isEnabled(type); }

void LogHandle::write(LogType type, std::string_view message) const {
    if (!isEnabled(type)) return;
    LogEntry entry{subsystem_, category_, type, std::string(message)};
    auto& s = unifiedLogState();
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(s.m);
        // The copied pointer keeps the sink alive through the call below, even if setSink replaces
        // it in between; the old sink can therefore still receive an entry after setSink has
        // returned.
        sink = s.sink;
        if (!sink) {
            s.store.push_back(std::move(entry));
            if (s.store.size() > UnifiedLog::storeCapacity) s.store.pop_front();
            return;
        }
    }
    // Outside the lock: a sink may log again.
    (*sink)(entry);
}

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::uint64_t Signposter::beginInterval(std::string_view name) const {
    return keepSignpost({subsystem_, category_, std::string(name), SignpostEvent::intervalBegin, 0}, true);
}

void Signposter::endInterval(std::string_view name, std::uint64_t id) const {
    keepSignpost({subsystem_, category_, std::string(name), SignpostEvent::intervalEnd, id}, false);
}

// Only a reference to the signposter is kept, so it must outlive the scope. The name is copied and
// may be a temporary.
SignpostIntervalScope::SignpostIntervalScope(const Signposter& signposter, std::string_view name)
    : signposter_(signposter), name_(name), id_(signposter.beginInterval(name)) {}

SignpostIntervalScope::~SignpostIntervalScope() {
    try {
        // A destructor is noexcept by default, so an exception leaving it would end the program.
        signposter_.endInterval(name_, id_);
    } catch (...) {
        // An end that cannot be kept (no memory) is lost, as a full log drops entries.
    }
}

namespace UnifiedLog {

void setEnabled(LogType type, bool enabled) {
    // The atomic read-modify-write keeps two threads that switch different types from undoing each
    // other's change.
    if (enabled)
        unifiedLogState().enabled.fetch_or(typeBit(type), std::memory_order_relaxed);
    else
        unifiedLogState().enabled.fetch_and(static_cast<std::uint8_t>(~typeBit(type)),
                                            std::memory_order_relaxed);
}

bool isEnabled(LogType type) {
    return (unifiedLogState().enabled.load(std::memory_order_relaxed) & typeBit(type)) != 0;
}

void setSink(std::function<void(const LogEntry&)> sink) {
    auto& s = unifiedLogState();
    std::lock_guard lock(s.m);
    // An empty function becomes a null pointer, which is what write tests for. Entries already
    // stored stay there while a sink is installed.
    s.sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
}

std::vector<LogEntry> storedEntries() {
    auto& s = unifiedLogState();
    std::lock_guard lock(s.m);
    return {s.store.begin(), s.store.end()};
}

std::vector<SignpostEntry> storedSignposts() {
    auto& s = unifiedLogState();
    std::lock_guard lock(s.m);
    return {s.signposts.begin(), s.signposts.end()};
}

} // namespace UnifiedLog

} // namespace platform::system
