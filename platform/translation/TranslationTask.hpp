#pragma once
// The declarative framework's translation-task modifier, carried by a view: each time the bound
// configuration is set or changes (an invalidation is a change) while the view is on screen, the
// service starts the task and the action runs once with a fresh session of that configuration. A
// view that leaves the screen stops its task; showing it again runs the task again.

#include <functional>
#include <memory>
#include <optional>

#include "platform/translation/Translation.hpp"

namespace platform::translation {

class TranslationTask {
  public:
    using Action = std::function<void(std::shared_ptr<Session>)>;

    explicit TranslationTask(Action action);
    ~TranslationTask();
    TranslationTask(const TranslationTask&) = delete;
    TranslationTask& operator=(const TranslationTask&) = delete;

    // The view re-evaluated with the model's current configuration.
    void setConfiguration(const std::optional<Configuration>& configuration);
    // The view came on screen or left it.
    void appear();
    void disappear();

    bool isOnScreen() const;
    // How many times the action ran.
    int runCount() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace platform::translation
