#pragma once
// The system's unified log: handles per subsystem and category, message types that can be switched
// off, one message per write, and signpost intervals that mark how long a piece of work ran. Here
// the default backend keeps the newest entries and signposts in memory and prints nothing; tests
// install a recording sink, switch types off and read the signposts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

enum class LogType : std::uint8_t { debug, info, defaultType, error, fault };

// "debug", "info", "default", "error", "fault".
std::string_view logTypeName(LogType type);

struct LogEntry {
    std::string subsystem;
    std::string category;
    LogType type = LogType::defaultType;
    std::string message;
};

// A handle made for one subsystem and category. Copies are cheap enough to be held by every
// component and safe to use from any thread.
class LogHandle {
  public:
    LogHandle(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Whether messages of this type are kept: one atomic load, so a caller can skip building a
    // message nobody keeps.
    bool isEnabled(LogType type) const;
    // Writes one message of the type (dropped when the type is not enabled).
    void write(LogType type, std::string_view message) const;

  private:
    std::string subsystem_;
    std::string category_;
};

// The category whose intervals a performance tool shows on its timeline.
inline constexpr char pointsOfInterestCategory[] = "PointsOfInterest";

enum class SignpostEvent : std::uint8_t { intervalBegin, intervalEnd };

struct SignpostEntry {
    std::string subsystem;
    std::string category;
    std::string name;
    SignpostEvent event = SignpostEvent::intervalBegin;
    std::uint64_t id = 0; // the same for an interval's begin and end
};

// Marks intervals for one subsystem and category; safe to use from any thread.
class Signposter {
  public:
    Signposter(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Begins an interval of the name and returns the id its end takes.
    std::uint64_t beginInterval(std::string_view name) const;
    void endInterval(std::string_view name, std::uint64_t id) const;

  private:
    std::string subsystem_;
    std::string category_;
};

// An interval begun here and ended when the scope ends, whatever way it is left.
class SignpostIntervalScope {
  public:
    SignpostIntervalScope(const Signposter& signposter, std::string_view name);
    ~SignpostIntervalScope();
    SignpostIntervalScope(const SignpostIntervalScope&) = delete;
    SignpostIntervalScope& operator=(const SignpostIntervalScope&) = delete;

  private:
    const Signposter& signposter_;
    std::string name_;
    std::uint64_t id_;
};

namespace UnifiedLog {

// How many entries the default backend keeps; older ones are dropped.
inline constexpr std::size_t storeCapacity = 1024;

// As on the system, debug messages are off until switched on; every other type is on.
void setEnabled(LogType type, bool enabled);
bool isEnabled(LogType type);

// Every kept entry goes to the sink instead of the store; an empty function restores the store.
void setSink(std::function<void(const LogEntry&)> sink);

// What the default backend holds now, oldest first.
std::vector<LogEntry> storedEntries();

// The newest signposts (at most storeCapacity), oldest first.
std::vector<SignpostEntry> storedSignposts();

} // namespace UnifiedLog

} // namespace platform::system
