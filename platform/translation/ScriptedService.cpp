/*
 * Answers translation requests from scripted tables rather than from a real engine. Setters fill
 * the tables under one mutex; a request locks it to record itself and copy what it needs, then
 * leaves its answer to a delayed job on the main queue. Callbacks run with the mutex released, so
 * they may call back into the service. Jobs that touch the tables later hold the service weakly,
 * which works only if a shared_ptr owns it.
 */
#include "platform/translation/ScriptedService.hpp"

#include <memory>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::translation {

using dispatch::Queue;

namespace {

std::string identifier(const std::optional<Language>& language) {
    return language ? language->identifier : "";
}

} // namespace

// Direction counts: "ru" and "en" give "ru>en", a separate entry from "en>ru".
std::string ScriptedService::key(const std::string& from, const std::string& to) {
    std::string k = from;
    k += '>';
    k += to;
    return k;
}

std::string ScriptedService::key(const Configuration& configuration) {
    return key(identifier(configuration.source()), identifier(configuration.target()));
}

void ScriptedService::setStatus(const std::string& from, const std::string& to, AvailabilityStatus status) {
    std::lock_guard lock(m_);
    statuses_[key(from, to)] = std::move(status);
}

void ScriptedService::setStatusAfter(double seconds, const std::string& from, const std::string& to,
                                     AvailabilityStatus status) {
    // The weak pointer lets a pending change lapse with the service instead of keeping it alive.
    Queue::main().asyncAfter(seconds, [weak = weak_from_this(), from, to, status] {
        if (auto self = weak.lock()) self->setStatus(from, to, status);
    });
}

void ScriptedService::setStatusDelay(double seconds) {
    std::lock_guard lock(m_);
    statusDelay_ = seconds;
}

// The script is not used up: it serves each later preparation of the pair until replaced.
// Preparations already under way keep the copy they took.
void ScriptedService::setPrepare(const std::string& from, const std::string& to, Prepare prepare) {
    std::lock_guard lock(m_);
    prepares_[key(from, to)] = std::move(prepare);
}

// Keyed by the text alone, so the result applies to any language pair and comes before the
// translator.
void ScriptedService::setTranslation(const std::string& text, std::string result) {
    std::lock_guard lock(m_);
    translations_[text] = std::move(result);
}

void ScriptedService::setTranslator(
    std::function<std::string(const std::string&, const std::string&, const std::string&)> translator) {
    std::lock_guard lock(m_);
    translator_ = std::move(translator);
}

void ScriptedService::setTranslateDelay(double seconds) {
    std::lock_guard lock(m_);
    translateDelay_ = seconds;
}

void ScriptedService::setTranslateError(std::optional<std::string> description) {
    std::lock_guard lock(m_);
    translateError_ = std::move(description);
}

void ScriptedService::setTaskDelay(double seconds) {
    std::lock_guard lock(m_);
    taskDelay_ = seconds;
}

void ScriptedService::setRunsTasks(bool runs) {
    std::lock_guard lock(m_);
    runsTasks_ = runs;
}

int ScriptedService::statusQueries() const {
    std::lock_guard lock(m_);
    return statusQueries_;
}

int ScriptedService::prepareCalls() const {
    std::lock_guard lock(m_);
    return prepareCalls_;
}

std::vector<std::pair<std::string, std::string>> ScriptedService::preparedPairs() const {
    std::lock_guard lock(m_);
    return prepared_;
}

int ScriptedService::tasksRequested() const {
    std::lock_guard lock(m_);
    return tasksRequested_;
}

std::vector<std::string> ScriptedService::translatedTexts() const {
    std::lock_guard lock(m_);
    return translated_;
}

void ScriptedService::status(const Language& source, const Language& target, StatusCompletion done) {
    double delay;
    {
        std::lock_guard lock(m_);
        ++statusQueries_;
        delay = statusDelay_;
    }
    // Read when the answer is due, so that a change during the delay is seen.
    Queue::main().asyncAfter(delay, [weak = weak_from_this(), k = key(source.identifier, target.identifier),
                                     done = std::move(done)] {
        // Stands both for a pair with no entry and for a service destroyed during the delay, so
        // the query is answered either way.
        AvailabilityStatus status = AvailabilityStatus::unsupported();
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_);
            if (auto it = self->statuses_.find(k); it != self->statuses_.end()) status = it->second;
        }
        done(status);
    });
}

void ScriptedService::prepare(const Configuration& configuration, PrepareCompletion done) {
    Prepare script;
    std::string k = key(configuration);
    {
        std::lock_guard lock(m_);
        ++prepareCalls_;
        prepared_.emplace_back(identifier(configuration.source()), identifier(configuration.target()));
        if (auto it = prepares_.find(k); it != prepares_.end()) script = it->second;
    }
    if (script.never) return;
    Queue::main().asyncAfter(script.delay, [weak = weak_from_this(), k, script, done = std::move(done)] {
        if (script.error) {
            done(Error{*script.error});
            return;
        }
        // An error returns above, so installs matters only on success. The status changes before
        // the completion runs, so whoever it tells can already find the pair installed.
        if (auto self = weak.lock(); self && script.installs) {
            std::lock_guard lock(self->m_);
            self->statuses_[k] = AvailabilityStatus::installed();
        }
        done(std::nullopt);
    });
}

void ScriptedService::translate(const Configuration& configuration, const std::string& text,
                                TranslateCompletion done) {
    double delay;
    std::optional<std::string> error;
    std::optional<std::string> result;
    std::function<std::string(const std::string&, const std::string&, const std::string&)> translator;
    {
        std::lock_guard lock(m_);
        translated_.push_back(text);
        delay = translateDelay_;
        error = translateError_;
        if (auto it = translations_.find(text); it != translations_.end()) result = it->second;
        translator = translator_;
    }
    std::string to = identifier(configuration.target());
    // A fixed result for the text wins, then the translator. The translator runs inside this call,
    // before the delay and even when an error is scripted, but after the lock is released, because
    // one thread cannot lock a std::mutex twice.
    if (!result && translator) result = translator(text, identifier(configuration.source()), to);
    if (!result) {
        // With target "en" the text "hello" becomes "[en] hello".
        result = "[";
        *result += to;
        *result += "] ";
        *result += text;
    }
    // Everything needed was copied at the time of the request, so later changes to the script do
    // not alter this answer, and it arrives even if the service is gone. An error hides the
    // result.
    Queue::main().asyncAfter(delay, [error, result, done = std::move(done)] {
        if (error)
            done(Error{*error});
        else
            done(*result);
    });
}

void ScriptedService::startTask(const Configuration&, std::function<void()> start) {
    double delay;
    {
        std::lock_guard lock(m_);
        ++tasksRequested_;
        // The request has been counted, but start is dropped and will not run.
        if (!runsTasks_) return;
        delay = taskDelay_;
    }
    Queue::main().asyncAfter(delay, std::move(start));
}

} // namespace platform::translation
