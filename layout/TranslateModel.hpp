#pragma once
// The model behind the hidden translation view: a request parks its caller, publishes a configuration
// (or invalidates the current one) so that the platform runs the view's translation task, and the
// task's action takes the parked caller, translates its text and answers it. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/translation/Translation.hpp"

namespace quorvel {

class TranslateModel {
  public:
    // Called exactly once: the translation, or nullopt.
    using Completion = std::function<void(std::optional<std::string>)>;
    using ConfigObserver = std::function<void(const std::optional<platform::translation::Configuration>&)>;

    // Parks the request with its own text and returns its id. It is answered when a session takes and
    // translates it, with nullopt when a newer request arrives first (inside that request's call), when
    // it is cancelled, or when the session fails.
    std::uint64_t translate(std::string text, std::string from, std::string to, Completion completion);
    // Answers the parked request with nullopt; a request a session has taken is not affected. True
    // when something was parked.
    bool cancel();
    // As cancel(), only when the parked request is this one.
    bool cancel(std::uint64_t request);
    bool isParked(std::uint64_t request) const;
    bool hasPending() const { return pending_.has_value(); }

    // The translation task's action.
    void run(std::shared_ptr<platform::translation::Session> session);

    // The published configuration; the observer sees every change (the host view sets it).
    const std::optional<platform::translation::Configuration>& config() const { return config_; }
    void setConfigObserver(ConfigObserver observer);
    const std::string& lastFrom() const { return lastFrom_; }
    const std::string& lastTo() const { return lastTo_; }

  private:
    struct Pending {
        std::uint64_t id;
        std::string text;
        Completion completion;
    };
    void publish();

    std::optional<platform::translation::Configuration> config_;
    std::optional<Pending> pending_;
    std::string lastFrom_;
    std::string lastTo_;
    std::uint64_t nextRequest_ = 1;
    ConfigObserver observer_;
};

} // namespace quorvel
