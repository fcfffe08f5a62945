/*
 * Keeps the one translation service in use and passes the calls of sessions and availability
 * objects on to it. Without an installed service, a built-in one reports pairs as unsupported and
 * fails preparations and translations, yet it still starts tasks, so an action gets its session
 * and learns of the failure there. A LanguageAvailability keeps the service it found when made; a
 * later setService does not reach it.
 */
#include "platform/translation/Translation.hpp"

#include <mutex>

#include "platform/dispatch/Dispatch.hpp"

namespace platform::translation {

namespace {

using dispatch::Queue;

// No on-device translation exists on this system: every pair is unsupported and sessions fail.
class SystemService : public Service {
  public:
    void status(const Language&, const Language&, StatusCompletion done) override {
        Queue::main().async([done = std::move(done)] { done(AvailabilityStatus::unsupported()); });
    }
    void prepare(const Configuration&, PrepareCompletion done) override {
        Queue::main().async([done = std::move(done)] { done(unavailable()); });
    }
    void translate(const Configuration&, const std::string&, TranslateCompletion done) override {
        Queue::main().async([done = std::move(done)] { done(unavailable()); });
    }
    void startTask(const Configuration&, std::function<void()> start) override {
        Queue::main().async(std::move(start));
    }

  private:
    static Error unavailable() { return Error{"on-device translation is not available on this system"}; }
};

struct Installed {
    std::mutex m;
    std::shared_ptr<Service> service;
};

Installed& installed() {
    static Installed i;
    return i;
}

} // namespace

std::shared_ptr<Service> service() {
    auto& i = installed();
    std::lock_guard lock(i.m);
    // Made on first demand, and again on the first demand after setService(nullptr).
    if (!i.service) i.service = std::make_shared<SystemService>();
    return i.service;
}

void setService(std::shared_ptr<Service> service) {
    auto& i = installed();
    // Declared before the lock so that it is destroyed after the mutex is released: the destructor
    // of the replaced service may then call service() without deadlock.
    std::shared_ptr<Service> old;
    std::lock_guard lock(i.m);
    old = std::move(i.service);
    i.service = std::move(service);
}

LanguageAvailability::LanguageAvailability() : service_(service()) {}

void LanguageAvailability::status(const Language& source, const Language& target,
                                  StatusCompletion done) const {
    service_->status(source, target, std::move(done));
}

Session::Session(std::shared_ptr<Service> service, Configuration configuration)
    : service_(std::move(service)), configuration_(std::move(configuration)) {}

void Session::prepareTranslation(PrepareCompletion done) {
    service_->prepare(configuration_, std::move(done));
}

void Session::translate(const std::string& text, TranslateCompletion done) {
    service_->translate(configuration_, text, std::move(done));
}

} // namespace platform::translation
