#pragma once
// The package's logger: messages go to the unified log under a subsystem and the component's
// category; warnings, errors and faults are also echoed at once, as one dated line, to standard
// error, so they show in a terminal without a log viewer.

#include <optional>
#include <string>
#include <string_view>

#include "platform/system/UnifiedLog.hpp"

namespace murmelix {

class AppLogger {
  public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // The subsystem of loggers made without one ("com.vorthane" until set). Safe from any thread;
    // a logger keeps the value it was made with.
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const platform::system::LogHandle& osLogger() const { return osLogger_; }
    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // The message is written as given; outside values in it go through logValue first.
    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

  private:
    void log(Level level, std::string_view message) const;
    static void logToConsoleSynchronously(Level level, std::string_view category, std::string_view message);

    platform::system::LogHandle osLogger_;
    std::string subsystem_;
    std::string category_;
};

constexpr int rawValue(AppLogger::Level level) { return static_cast<int>(level); }

template <class E> std::optional<E> fromRaw(int raw);
// None for anything outside 0 to 5.
template <> std::optional<AppLogger::Level> fromRaw<AppLogger::Level>(int raw);

// The unified-log type of a level: a warning is logged as an error.
platform::system::LogType unifiedLogType(AppLogger::Level level);
// The level's name in the echo line ("WARN", "ERROR", "FAULT"); none for the levels not echoed.
std::optional<std::string_view> echoName(AppLogger::Level level);

// An outside value (a path, a text from the hub, an environment value, another system's error
// description) made safe for a log line: line breaks and other control characters are escaped,
// so a value cannot forge a line.
std::string logValue(std::string_view outsideValue);

} // namespace murmelix
