#pragma once
// On-device translation: languages, pack availability per pair, session configurations and the
// sessions themselves. Sessions are only handed out by a TranslationTask (TranslationTask.hpp).
//
// Everything here is used on the main thread. Every asynchronous answer runs later as a job of the
// main queue, never inside the call that asked for it. What answers is the installed Service: by
// default the system's, which on Linux has no on-device translation and reports every pair as
// unsupported; tests and the scenario runner install a ScriptedService (ScriptedService.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace platform::translation {

// A language made from its identifier ("ru", "en").
struct Language {
    std::string identifier;
    explicit Language(std::string id) : identifier(std::move(id)) {}
    bool operator==(const Language&) const = default;
};

// The availability of a pair's language pack, with the platform's own text form of the value.
struct AvailabilityStatus {
    enum class Kind { installed, supported, unsupported, unknown };
    Kind kind = Kind::unsupported;
    std::string description = "unsupported";

    static AvailabilityStatus installed() { return {Kind::installed, "installed"}; }
    static AvailabilityStatus supported() { return {Kind::supported, "supported"}; }
    static AvailabilityStatus unsupported() { return {Kind::unsupported, "unsupported"}; }
    // A value the program does not know, as a later system may give.
    static AvailabilityStatus unknown(std::string description) {
        return {Kind::unknown, std::move(description)};
    }
    bool operator==(const AvailabilityStatus&) const = default;
};

// What a failed preparation or translation reports.
struct Error {
    std::string description;
    bool operator==(const Error&) const = default;
};

// The pair a translation task is bound to. Invalidating it asks the task to run again with the same
// languages: an invalidated configuration no longer equals its earlier self.
class Configuration {
  public:
    Configuration(std::optional<Language> source, std::optional<Language> target)
        : source_(std::move(source)), target_(std::move(target)) {}
    const std::optional<Language>& source() const { return source_; }
    const std::optional<Language>& target() const { return target_; }
    void invalidate() { ++version_; }
    std::uint32_t version() const { return version_; }
    bool operator==(const Configuration&) const = default;

  private:
    std::optional<Language> source_;
    std::optional<Language> target_;
    std::uint32_t version_ = 0;
};

using PrepareCompletion = std::function<void(std::optional<Error>)>;
// The translated text, or the error.
using TranslateOutcome = std::variant<std::string, Error>;
using TranslateCompletion = std::function<void(TranslateOutcome)>;
using StatusCompletion = std::function<void(AvailabilityStatus)>;

// The system side. Implementations answer each request at most once, on the main queue.
class Service {
  public:
    virtual ~Service() = default;
    virtual void status(const Language& source, const Language& target, StatusCompletion done) = 0;
    // Makes the pair ready; the system may download its pack, asking the user first.
    virtual void prepare(const Configuration& configuration, PrepareCompletion done) = 0;
    virtual void translate(const Configuration& configuration, const std::string& text,
                           TranslateCompletion done) = 0;
    // The declarative framework's side of a translation task: calls `start` (on the main queue) when
    // the task for this configuration is to run.
    virtual void startTask(const Configuration& configuration, std::function<void()> start) = 0;
};

// The service in use; the system's unless one was installed.
std::shared_ptr<Service> service();
// Installs a service (nullptr: back to the system's). Sessions already made keep theirs.
void setService(std::shared_ptr<Service> service);

// Asks the service in use when made.
class LanguageAvailability {
  public:
    LanguageAvailability();
    void status(const Language& source, const Language& target, StatusCompletion done) const;

  private:
    std::shared_ptr<Service> service_;
};

// One translation session, made by a TranslationTask for its configuration.
class Session {
  public:
    Session(std::shared_ptr<Service> service, Configuration configuration);
    const Configuration& configuration() const { return configuration_; }
    void prepareTranslation(PrepareCompletion done);
    void translate(const std::string& text, TranslateCompletion done);
    // Set by the task that made the session once it stops (its view left the screen or the
    // configuration changed); work already asked for still answers.
    bool isCancelled() const { return cancelled_; }
    void cancel() { cancelled_ = true; }

  private:
    std::shared_ptr<Service> service_;
    Configuration configuration_;
    bool cancelled_ = false;
};

} // namespace platform::translation
