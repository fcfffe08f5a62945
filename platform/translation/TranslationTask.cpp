/*
 * Runs an action with a new session whenever a bound configuration becomes due on screen.
 * setConfiguration and appear both lead to trigger, which skips a configuration already handed
 * over, cancels earlier sessions and asks the service to start. The start comes back later and
 * checks that it is still wanted; disappearing or clearing the configuration makes it stale.
 */
#include "platform/translation/TranslationTask.hpp"

#include <cstdint>
#include <vector>

namespace platform::translation {

struct TranslationTask::State {
    Action action;
    std::optional<Configuration> bound;
    // The configuration last handed to the service, so that re-evaluation alone does not rerun.
    std::optional<Configuration> started;
    bool onScreen = false;
    // Starts of an older configuration or an earlier appearance are dropped.
    std::uint64_t generation = 0;
    std::vector<std::weak_ptr<Session>> sessions;
    int runs = 0;

    void stopSessions() {
        for (auto& w : sessions)
            if (auto s = w.lock()) s->cancel();
        sessions.clear();
    }
};

namespace {

void trigger(const std::shared_ptr<TranslationTask::State>& state) {
    if (!state->onScreen || !state->bound) return;
    // Equality includes the version, so an invalidated configuration passes here with the same
    // languages.
    if (state->started && *state->started == *state->bound) return;
    state->started = state->bound;
    state->stopSessions();
    auto generation = ++state->generation;
    auto svc = service();
    Configuration configuration = *state->bound;
    std::weak_ptr<TranslationTask::State> weak = state;
    svc->startTask(configuration, [weak, generation, svc, configuration] {
        // Holding the state strongly keeps it alive while the action runs, even if the action
        // destroys the task. A start asked for as generation 1 is dropped here once a newer
        // configuration has made it 2.
        auto s = weak.lock();
        if (!s || s->generation != generation || !s->onScreen) return;
        auto session = std::make_shared<Session>(svc, configuration);
        s->sessions.push_back(session);
        ++s->runs;
        auto action = s->action; // the action may replace the configuration and so this state's fields
        if (action) action(session);
    });
}

} // namespace

TranslationTask::TranslationTask(Action action) : state_(std::make_shared<State>()) {
    state_->action = std::move(action);
}

TranslationTask::~TranslationTask() { state_->stopSessions(); }

void TranslationTask::setConfiguration(const std::optional<Configuration>& configuration) {
    state_->bound = configuration;
    if (!configuration) {
        state_->started.reset();
        ++state_->generation;
        state_->stopSessions();
        return;
    }
    trigger(state_);
}

void TranslationTask::appear() {
    state_->onScreen = true;
    trigger(state_);
}

void TranslationTask::disappear() {
    state_->onScreen = false;
    // Forgetting what was started lets the same configuration run again on the next appear.
    state_->started.reset();
    ++state_->generation;
    state_->stopSessions();
}

bool TranslationTask::isOnScreen() const { return state_->onScreen; }

int TranslationTask::runCount() const { return state_->runs; }

} // namespace platform::translation
