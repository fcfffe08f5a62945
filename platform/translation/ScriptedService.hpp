#pragma once
// A translation service whose answers a test (or the scenario runner) scripts on virtual time:
// statuses per pair that change over time, preparations that wait, fail, install the pack or never
// answer, translations with results, delays and errors, and tasks that start late or never.
//
//     auto svc = std::make_shared<platform::translation::ScriptedService>();
//     svc->setStatus("ru", "en", AvailabilityStatus::installed());
//     platform::translation::setService(svc);

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/translation/Translation.hpp"

namespace platform::translation {

// Made with std::make_shared: delayed answers hold the service weakly.
class ScriptedService : public Service, public std::enable_shared_from_this<ScriptedService> {
  public:
    struct Prepare {
        double delay = 0;                 // seconds until it answers
        std::optional<std::string> error; // fails with this description
        bool never = false;               // never answers
        bool installs = false;            // a success makes the pair's status installed

        static Prepare succeeding(double delay = 0) { return withFields(delay, std::nullopt, false, false); }
        static Prepare installing(double delay = 0) { return withFields(delay, std::nullopt, false, true); }
        static Prepare failing(std::string description, double delay = 0) {
            return withFields(delay, std::move(description), false, false);
        }
        static Prepare hanging() { return withFields(0, std::nullopt, true, false); }

      private:
        static Prepare withFields(double delay, std::optional<std::string> error, bool never, bool installs) {
            Prepare p;
            p.delay = delay;
            p.error = std::move(error);
            p.never = never;
            p.installs = installs;
            return p;
        }
    };

    // --- availability; a pair never set is unsupported
    void setStatus(const std::string& from, const std::string& to, AvailabilityStatus status);
    // The status changes `seconds` from now (virtual time).
    void setStatusAfter(double seconds, const std::string& from, const std::string& to,
                        AvailabilityStatus status);
    // Seconds until a status query answers.
    void setStatusDelay(double seconds);

    // --- preparation; by default it succeeds at once without changing the status
    void setPrepare(const std::string& from, const std::string& to, Prepare prepare);

    // --- translation; by default "[<target>] " and the text
    void setTranslation(const std::string& text, std::string result);
    void setTranslator(
        std::function<std::string(const std::string& text, const std::string& from, const std::string& to)>
            translator);
    void setTranslateDelay(double seconds);
    // Every translation fails with this description (none: they succeed again).
    void setTranslateError(std::optional<std::string> description);

    // --- tasks: started on the main queue after this delay, or never
    void setTaskDelay(double seconds);
    void setRunsTasks(bool runs);

    // --- what happened
    int statusQueries() const;
    int prepareCalls() const;
    // The (source, target) identifiers of every preparation asked for, in order.
    std::vector<std::pair<std::string, std::string>> preparedPairs() const;
    // Task starts asked for, including those that never run.
    int tasksRequested() const;
    std::vector<std::string> translatedTexts() const;

    void status(const Language& source, const Language& target, StatusCompletion done) override;
    void prepare(const Configuration& configuration, PrepareCompletion done) override;
    void translate(const Configuration& configuration, const std::string& text,
                   TranslateCompletion done) override;
    void startTask(const Configuration& configuration, std::function<void()> start) override;

  private:
    static std::string key(const std::string& from, const std::string& to);
    static std::string key(const Configuration& configuration);

    mutable std::mutex m_;
    std::map<std::string, AvailabilityStatus> statuses_;
    double statusDelay_ = 0;
    std::map<std::string, Prepare> prepares_;
    std::map<std::string, std::string> translations_;
    std::function<std::string(const std::string&, const std::string&, const std::string&)> translator_;
    double translateDelay_ = 0;
    std::optional<std::string> translateError_;
    double taskDelay_ = 0;
    bool runsTasks_ = true;
    int statusQueries_ = 0;
    int prepareCalls_ = 0;
    std::vector<std::pair<std::string, std::string>> prepared_;
    int tasksRequested_ = 0;
    std::vector<std::string> translated_;
};

} // namespace platform::translation
